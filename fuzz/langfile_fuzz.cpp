// Arbitrary bytes as a language file through the language tool's reader; every record it gives is
// within the tool's limits, and writing it back gives a record that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "utilities/LangTool30File.h"

#define CHECK(cond)                                                                               \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "langfile_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

using namespace kavlo::languagetool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto records = readlangbytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    CHECK(records.size() == size / sizeof(kavlo::langentry));
    for (const langtext& t : records) {
        CHECK(t.nr < textcount);
        CHECK(t.lang < languagecount);
        CHECK(t.text.size() <= maxtext);
        CHECK(t.location.size() <= 31);
        CHECK(!t.text.contains(QChar(0)));
        const langtext again = decoderecord(encoderecord(t.nr, t.lang, t.location, t.text));
        CHECK(again.nr == t.nr && again.lang == t.lang && again.text == t.text);
        CHECK(again.location == t.location.left(maxlocation));
    }
    return 0;
}
