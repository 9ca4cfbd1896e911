// Arbitrary bytes as a language file through the loader. The texts afterwards must match a plain
// model of the file: for the chosen language, the last record of each number (above 2047 folded onto
// 2047), cut at the first NUL and after 59 units; numbers without a record stay empty.

#include <unistd.h>

#include <QFile>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/QZ30Language.h"

using kavlo::TLanguage;

#define CHECK(cond)                                                                               \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "language_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace {

void quiet(const QString&) {}

const QString& folder() {
    static const QString dir = [] {
        char templ[] = "/tmp/kavlo-language-fuzz-XXXXXX";
        const char* made = mkdtemp(templ);
        CHECK(made != nullptr);
        return QString::fromLocal8Bit(made) + QLatin1Char('/');
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TLanguage::setmessagehandler(&quiet);
    const QString path = folder() + QLatin1String(TLanguage::filename);
    {
        std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
        CHECK(f != nullptr);
        CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
        CHECK(std::fclose(f) == 0);
    }
    // Ask for the language of the first record, so that some records are taken.
    const std::uint8_t code = size > 2 ? data[2] : 0;

    TLanguage::reset();
    TLanguage::setdir(folder());
    TLanguage::loadtexts(code);
    CHECK(TLanguage::isloaded());

    std::array<int, TLanguage::textcount> last;  // index of the record that wins, -1 none
    last.fill(-1);
    const std::size_t n = size / sizeof(kavlo::langentry);
    for (std::size_t i = 0; i < n; ++i) {
        kavlo::langentry e;
        std::memcpy(&e, data + i * sizeof e, sizeof e);
        if (e.lang == code) last[e.nr > 2047 ? 2047 : e.nr] = static_cast<int>(i);
    }
    for (int nr = 0; nr < TLanguage::textcount; ++nr) {
        const QString got = TLanguage::gettext(static_cast<std::uint16_t>(nr));
        CHECK(got.size() <= TLanguage::maxtextlength);
        CHECK(!got.contains(QChar(0)));
        QString want;
        if (last[static_cast<std::size_t>(nr)] >= 0) {
            kavlo::langentry e;
            std::memcpy(&e, data + static_cast<std::size_t>(last[static_cast<std::size_t>(nr)]) * sizeof e,
                        sizeof e);
            qsizetype len = 0;
            while (len < 59 && e.text[len] != 0) ++len;
            want = QString(reinterpret_cast<const QChar*>(e.text), len);
        }
        // A number of the programs' own that the file leaves empty reads the shipped English.
        if (want.isEmpty())
            for (const TLanguage::owntext& o : TLanguage::owntexts())
                if (o.nr == nr) want = QString::fromUtf16(o.english);
        CHECK(got == want);
    }
    CHECK(TLanguage::gettext(65535) == TLanguage::gettext(2047));
    return 0;
}
