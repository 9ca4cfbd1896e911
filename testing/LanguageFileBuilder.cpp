#include "testing/LanguageFileBuilder.h"

#include <cstring>

#include "platform/Codepage.h"
#include "shared/QZ30Language.h"

namespace kavlo::testing {

QByteArray languageRecord(std::uint16_t nr, std::uint8_t lang, const QString& location, const QString& text) {
    langentry e;
    std::memset(&e, 0, sizeof e);
    e.nr = nr;
    e.lang = lang;
    const QByteArray loc = codepage::fromUnicode(location.left(30)).left(30);
    if (!loc.isEmpty()) std::memcpy(e.location, loc.constData(), std::size_t(loc.size()));
    const QString t = text.left(59);
    if (!t.isEmpty()) std::memcpy(e.text, t.utf16(), std::size_t(t.size()) * 2);
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

QByteArray sampleDisplayLanguageFile() {
    struct Text {
        std::uint16_t nr;
        const char* location;
        const char16_t* en;
        const char16_t* de;
        const char16_t* fr;
    };
    static const Text texts[] = {
        {0, "", u"English", u"Deutsch", u"Francais"},
        {1, "CStrWelcome", u"Welcome", u"Willkommen", u"Bienvenue"},
        {2, "CStrSend", u"Send carrier", u"B\u00fcchse senden", u""},
        {3, "CStrTwoLines", u"Line 1\\nLine 2", u"Zeile 1\\nZeile 2", u"Ligne 1\\nLigne 2"},
        {4, "CStrAccent", u"Cafe\u0301", u"Cafe\u0301", u"Caf\u00e9"},
        {10, "Lg_Settings", u"Settings", u"Einstellungen", u"R\u00e9glages"},
        {11, "Lg_Service", u"Service", u"Service", u""},
        {20, "Debug.Info", u"Not compiled", u"Nicht \u00fcbersetzt", u""},
    };
    QByteArray out;
    for (std::uint8_t lang = 0; lang < 3; ++lang)
        for (const Text& t : texts) {
            const char16_t* s = lang == 0 ? t.en : lang == 1 ? t.de : t.fr;
            out += languageRecord(t.nr, lang, QString::fromLatin1(t.location), QString::fromUtf16(s));
        }
    return out;
}

}  // namespace kavlo::testing
