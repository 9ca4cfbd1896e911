// The language tool's reader and writer of the language file: the clamps of the reader, the
// complete files of the writer, and the shipped file read and written again unchanged.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <cstring>
#include <map>

#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "utilities/LangTool30File.h"

using namespace kavlo;
using namespace kavlo::languagetool;

namespace {

// The record's memory is its file form, so tests build a file by joining these copies, 156 bytes
// for each record.
QByteArray bytesof(const langentry& e) {
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

// Zeroes the whole record first, so texts end where a test stops filling them and unset bytes
// compare equal. The number and code are stored as given, even beyond the valid range.
langentry raw(std::uint16_t nr, std::uint8_t lang) {
    langentry e;
    std::memset(&e, 0, sizeof e);
    e.nr = nr;
    e.lang = lang;
    return e;
}

TEST(LanguageFileReader, ClampsNumbersCodesAndTextsAsTheToolReadsThem) {
    struct Case {
        const char* name;
        langentry entry;
        int nr, lang;
        QString location, text;
        int reference;
    };
    std::vector<Case> cases;
    {
        // Numbers end at 2047 and codes at 31; values above are pulled down to these limits and
        // the record is kept.
        langentry e = raw(3000, 40);
        std::memcpy(e.location, "Main.Label1", 11);
        e.text[0] = u'H';
        e.text[1] = u'i';
        cases.push_back(
            {"number 3000 and code 40", e, 2047, 31, QStringLiteral("Main.Label1"), QStringLiteral("Hi"), 0});
    }
    {
        langentry e = raw(5, 3);
        // The reader takes at most 59 of the 60 units, so a text without a terminator still ends
        // inside its field.
        for (auto& c : e.text) c = u'x';  // no terminating zero at all
        e.reference = 77;
        cases.push_back({"60 units without zero", e, 5, 3, {}, QString(59, QLatin1Char('x')), 77});
    }
    {
        langentry e = raw(6, 0);
        // The reader accepts all 31 characters of a location, one more than the writer stores.
        std::memset(e.location, 'L', sizeof e.location);  // 31 characters, no zero
        cases.push_back({"31-character location", e, 6, 0, QString(31, QLatin1Char('L')), {}, 0});
    }
    {
        langentry e = raw(7, 1);
        // The ten bytes are K, 0xE4, s, e, a zero, "junk" and the closing zero. Only the four
        // before the first zero may come back, with 0xE4 decoded as a-umlaut.
        std::memcpy(e.location, "K\xe4se\0junk", 10);
        e.text[0] = u'a';
        e.text[2] = u'b';  // after the first zero
        cases.push_back({"Windows-1252 location, text to its zero", e, 7, 1, QStringLiteral("K\u00e4se"),
                         QStringLiteral("a"), 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const langtext t = decoderecord(c.entry);
        EXPECT_EQ(t.nr, c.nr);
        EXPECT_EQ(t.lang, c.lang);
        EXPECT_EQ(t.location, c.location);
        EXPECT_EQ(t.text, c.text);
        EXPECT_EQ(t.reference, c.reference);
    }
}

TEST(LanguageFileReader, TrailingPartialRecordIsIgnored) {
    QByteArray file = bytesof(raw(1, 0)) + bytesof(raw(2, 0));
    EXPECT_EQ(readlangbytes(file).size(), 2u);
    // One byte short of a whole record: the two before it must still be read, and the rest must
    // not become a third.
    file += bytesof(raw(3, 0)).left(155);
    const auto records = readlangbytes(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].nr, 2);
    EXPECT_TRUE(readlangbytes(QByteArray(155, 'x')).empty());
}

TEST(LanguageFileReader, ReadsNoMoreThanACompleteFileAndNoPipe) {
    kavlo::testing::TempDir dir;
    const qint64 complete = qint64(recordcount) * qint64(sizeof(langentry));
    // A 3 GB file whose first record is English text 7: what a complete file holds is read.
    const QString giant = dir.file(QStringLiteral("giant.qzw"));
    {
        QFile f(giant);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytesof(raw(7, 0))), qint64(sizeof(langentry)));
        // The long literal matters: 3 shifted by 30 does not fit into an int.
        ASSERT_TRUE(f.resize(3LL << 30));
    }
    const auto bytes = readlangfile(giant);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), complete);
    EXPECT_EQ(readlangbytes(*bytes).front().nr, 7);
    const QString small = dir.write(QStringLiteral("small.qzw"), bytesof(raw(1, 0)));
    EXPECT_EQ(readlangfile(small), bytesof(raw(1, 0)));
    const QString pipe = dir.file(QStringLiteral("pipe.qzw"));
    // Opening a pipe that nobody writes to blocks by default, so a reader that simply opened it
    // would hang here instead of returning nothing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    EXPECT_FALSE(readlangfile(pipe));
    EXPECT_FALSE(readlangfile(dir.file(QStringLiteral("missing.qzw"))));
}

TEST(LanguageFileWriter, RecordsKeepTheFieldLimitsAndZeroEveryOtherByte) {
    // Both inputs are too long: 32 characters become 30 and a zero, 70 units become 59 and a zero.
    const langentry e = encoderecord(9, 2, QString(31, QLatin1Char('a')) + QStringLiteral("b"),
                                     QString(70, QLatin1Char('t')));
    EXPECT_EQ(QByteArray(e.location, 31), QByteArray(30, 'a') + QByteArray(1, '\0'));
    EXPECT_EQ(e.text[58], u't');
    EXPECT_EQ(e.text[59], 0);
    EXPECT_EQ(e.reference, 0);
    const langentry f = encoderecord(1, 0, QStringLiteral("\u20ac\u0142"), QStringLiteral("x"));
    EXPECT_EQ(QByteArray(f.location), QByteArray("\x80?"));  // the euro sign has a byte, l-stroke not
    // Everything behind the zeros is zero.
    const QByteArray b = bytesof(f);
    // The location starts at byte 3 and holds two characters, so bytes 5 to 35 must be zero. The
    // text starts at byte 36 and "x" takes two bytes, which leaves 38 to 155.
    for (int i = 3 + 2; i < 36; ++i) EXPECT_EQ(b[i], '\0') << i;
    for (int i = 38; i < 156; ++i) EXPECT_EQ(b[i], '\0') << i;
}

TEST(LanguageFileWriter, WritesEveryCodeWithEveryNumberInOrder) {
    const QByteArray file = writelangbytes(
        [](int nr, int lang) { return encoderecord(std::uint16_t(nr), std::uint8_t(lang), {}, {}); });
    ASSERT_EQ(file.size(), 10223616);
    const auto records = readlangbytes(file);
    ASSERT_EQ(records.size(), 65536u);
    // A file is 32 blocks of 2048 records, one block for each code. The odd step lands on a
    // different number each time: index 2931 is code 1, number 883.
    for (std::size_t i = 0; i < records.size(); i += 977) {
        EXPECT_EQ(records[i].lang, i / 2048);
        EXPECT_EQ(records[i].nr, i % 2048);
    }
    EXPECT_EQ(records.back().lang, 31);
    EXPECT_EQ(records.back().nr, 2047);
}

TEST(LanguageFileWriter, TheShippedFileComesBackByteForByte) {
    const QByteArray shipped =
        kavlo::testing::readFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"));
    ASSERT_EQ(shipped.size(), 10223616);
    std::map<std::pair<int, int>, langtext> table;
    for (const langtext& t : readlangbytes(shipped)) table[{t.nr, t.lang}] = t;
    // The reference is not handed on and encoderecord writes 0 for it, so equality also requires
    // that the shipped records hold 0 there.
    const QByteArray again = writelangbytes([&](int nr, int lang) {
        const langtext& t = table.at({nr, lang});
        return encoderecord(t.nr, t.lang, t.location, t.text);
    });
    EXPECT_TRUE(again == shipped);
}

TEST(LanguageList, ThirtyOneNamesAndNoneForCode31) {
    EXPECT_EQ(languagename(0), QStringLiteral("English"));
    EXPECT_EQ(languagename(1), QStringLiteral("Deutsch"));
    EXPECT_EQ(languagename(20), QStringLiteral("*D\u00e4nisch"));
    EXPECT_EQ(languagename(30), QStringLiteral("*Hebr\u00e4isch"));
    // Code 31 has records in the file but no name, so an empty name has to be expected by callers.
    EXPECT_TRUE(languagename(31).isEmpty());
}

}  // namespace
