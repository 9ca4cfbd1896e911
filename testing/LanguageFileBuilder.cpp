/*
 * Builds language file content in memory. languageRecord fills one raw record by hand, while
 * sampleDisplayLanguageFile leaves the layout to the language tool's own writer and only supplies
 * the texts through a callback.
 */
#include "testing/LanguageFileBuilder.h"

#include <cstring>

#include "platform/Codepage.h"
#include "shared/QZ30Language.h"
#include "utilities/LangTool30File.h"

namespace kavlo::testing {

QByteArray languageRecord(std::uint16_t nr, std::uint8_t lang, const QString& location, const QString& text) {
    langentry e;
    // Clears padding and unused tails too, since the struct's raw bytes are returned and must be
    // the same on every run.
    std::memset(&e, 0, sizeof e);
    e.nr = nr;
    e.lang = lang;
    // Cut before the conversion in characters and again after it in bytes, so the copy never
    // exceeds 30 bytes.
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
    // The doubled backslash puts a backslash and an "n" into the text, an escape and not a line
    // break.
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
    // Written as the language tool writes it: every code with every number, untranslated texts
    // carrying the English one. Loaded over another file, it leaves nothing of that one behind.
    return languagetool::writelangbytes([](int nr, int lang) {
        for (const Text& t : texts) {
            if (t.nr != nr) continue;
            // Text 2 in language 2 has an empty text of its own, as does every language from 3 on;
            // saverecord gets the English text beside it.
            const char16_t* own = lang == 0 ? t.en : lang == 1 ? t.de : lang == 2 ? t.fr : u"";
            return languagetool::saverecord(nr, lang, QString::fromLatin1(t.location), QString::fromUtf16(t.en),
                                            QString::fromUtf16(own));
        }
        return languagetool::saverecord(nr, lang, {}, {}, {});
    });
}

}  // namespace kavlo::testing
