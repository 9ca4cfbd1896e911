// Arbitrary bytes through the ini object: load, read everything listed, edit, write, reload.
// Invariants: a written file reloads to the same content and rewrites to the same bytes; every listed
// section and key can be read back, also with other letter case; edits read back as documented.

#include "platform/Codepage.h"
#include "platform/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using kavlo::IniFile;

#define CHECK(cond)                                                                          \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "ini_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace {

const QString kMissing = QStringLiteral("\x01missing\x01");

QString asciiUpper(QString s) {
    for (QChar& c : s)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return s;
}

// What a written value reads back as: line breaks become blanks, blanks at the ends go.
QString cleaned(QString v) {
    for (QChar& c : v)
        if (c == u'\r' || c == u'\n') c = u' ';
    qsizetype b = 0, e = v.size();
    while (b < e && v[b].unicode() <= 0x20) ++b;
    while (e > b && v[e - 1].unicode() <= 0x20) --e;
    return v.mid(b, e - b);
}

void checkReadable(const IniFile& ini) {
    const QStringList sections = ini.sections();
    for (const QString& s : sections) {
        CHECK(ini.sectionExists(s));
        CHECK(ini.sectionExists(asciiUpper(s)));
        for (const QString& k : ini.keys(s)) {
            CHECK(ini.valueExists(s, k));
            const QString v = ini.readString(s, k, kMissing);
            CHECK(v != kMissing);
            CHECK(ini.readString(asciiUpper(s), asciiUpper(k), kMissing) == v);
            int n = 0;
            if (IniFile::parseInteger(v, n)) CHECK(ini.readInteger(s, k, n ^ 1) == n);
            double f = 0;
            IniFile::parseFloat(v, f);
        }
    }
}

void checkSame(const IniFile& a, const IniFile& b) {
    const QStringList sections = a.sections();
    CHECK(sections == b.sections());
    for (const QString& s : sections) {
        const QStringList keys = a.keys(s);
        CHECK(keys == b.keys(s));
        for (const QString& k : keys) CHECK(a.readString(s, k) == b.readString(s, k));
    }
}

void checkReload(const IniFile& ini) {
    const QByteArray bytes = ini.toBytes();
    IniFile again;
    again.loadFromBytes(bytes);
    CHECK(again.isUtf8() == ini.isUtf8());
    CHECK(again.toBytes() == bytes);
    checkSame(ini, again);
    checkReadable(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView in(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini;
    ini.loadFromBytes(in);
    checkReadable(ini);
    checkReload(ini);
    if (size == 0) return 0;

    // Names and values for the edits come from the input itself, so they often hit existing ones.
    const QString text = kavlo::codepage::toUnicode(in);
    auto byteAt = [&](size_t i) { return data[i % size]; };
    auto slice = [&](size_t i) { return text.mid(byteAt(i) % text.size(), byteAt(i + 1) % 12); };

    for (size_t round = 0; round < 4; ++round) {
        const size_t p = round * 5;
        const QStringList sections = ini.sections();
        const QString section =
            !sections.isEmpty() && byteAt(p) & 1 ? sections[byteAt(p + 1) % sections.size()] : slice(p + 1);
        const QStringList keys = ini.keys(section);
        const QString key =
            !keys.isEmpty() && byteAt(p) & 2 ? keys[byteAt(p + 2) % keys.size()] : slice(p + 2);
        const QString value = slice(p + 3);
        switch (byteAt(p + 4) % 5) {
            case 0:
            case 1: {
                const QByteArray before = ini.toBytes();
                if (ini.writeString(section, key, value)) {
                    CHECK(ini.readString(section, key, kMissing) == cleaned(value));
                    CHECK(ini.valueExists(section, key));
                } else {
                    CHECK(ini.toBytes() == before);
                }
                break;
            }
            case 2: {
                const int n =
                    int(uint32_t(byteAt(p + 3)) << 24 | uint32_t(byteAt(p + 2)) << 8 | byteAt(p + 1));
                if (ini.writeInteger(section, key, n)) CHECK(ini.readInteger(section, key, n ^ 1) == n);
                break;
            }
            case 3:
                ini.deleteKey(section, key);
                CHECK(!ini.valueExists(section, key));
                break;
            case 4: {
                const bool existed = ini.sectionExists(section);
                ini.eraseSection(section);
                CHECK(!ini.sectionExists(section));
                CHECK(ini.sections().size() == sections.size() - (existed ? 1 : 0));
                break;
            }
        }
        checkReadable(ini);
    }
    checkReload(ini);
    return 0;
}
