// The language table, its loader, the status texts, the dialog and the shipped language file.

#include <gtest/gtest.h>

#include <QDir>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using kavlo::TLanguage;
using kavlo::TLanguageForm;
using kavlo::testing::TempDir;

namespace {

// --- language file builder ---

QByteArray record(std::uint16_t nr, std::uint8_t lang, const QString& text, const char* location = "") {
    // Value-initialising the entry zeroes it, so a text shorter than 60 units ends in NULs without
    // a terminator being written, and the unused tail of the location is NUL too.
    kavlo::langentry e{};
    e.nr = nr;
    e.lang = lang;
    // strncpy stops one byte before the end of the field. That byte is already zero, so even an
    // overlong location stays terminated.
    std::strncpy(e.location, location, sizeof(e.location) - 1);
    // Up to 60 units are copied, one more than langgen accepts. That lets fullrecord() build a
    // record with no NUL in its text; a longer text is cut here.
    const auto n = std::min<qsizetype>(text.size(), 60);
    std::memcpy(e.text, text.utf16(), static_cast<std::size_t>(n) * 2);
    // The struct's bytes are taken as the file's record, so the tests depend on langentry having
    // exactly the layout that putRecord() in langgen writes: 156 bytes with no stray padding.
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof(e));
}

// A record whose 60 text units are all filled, no NUL among them.
QByteArray fullrecord(std::uint16_t nr, std::uint8_t lang) {
    // The letters repeat every 26 units, so the position of a cut can be read from the last
    // letter: unit 58 is 'g' (58 % 26 = 6) and unit 59 is 'h'.
    QString s;
    for (int i = 0; i < 60; ++i) s += QChar(u'a' + i % 26);
    return record(nr, lang, s);
}

// recordmessage() is installed by address and has no object to write to, so the messages it
// collects go into this global. The fixtures empty it in SetUp, and tests that loop over cases
// empty it again for each case where they count messages.
QStringList g_messages;
void recordmessage(const QString& text) {
    g_messages << text;
}

// Base fixture for tests that write their own language file. TLanguage keeps its state in statics
// shared by the whole process, so the fixture resets it before and after each test and points it
// at a fresh temporary folder.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::reset();
        g_messages.clear();
        // The handler in place before the test is kept for TearDown. Tests that call reset()
        // inside a loop do not install the recorder again and still expect messages in g_messages,
        // so the handler has to survive reset().
        m_previous = TLanguage::setmessagehandler(&recordmessage);
        TLanguage::setdir(m_dir.path());
    }
    void TearDown() override {
        TLanguage::setmessagehandler(m_previous);
        TLanguage::reset();
    }
    // Writes under the name the loader itself uses, in the folder that SetUp passed to setdir(),
    // so a following loadtexts() finds it without further setup.
    void writefile(const QByteArray& bytes) { m_dir.write(QString::fromLatin1(TLanguage::filename), bytes); }

    TempDir m_dir;
    TLanguage::MessageHandler m_previous = nullptr;
};

// --- setlanguage ---

struct CodeCase {
    // An int, not a std::uint8_t, because SCOPED_TRACE streams the value and an 8-bit integer
    // would print as a character.
    int code;
    int entry;          // list entry selected afterwards
    std::uint8_t used;  // code stored and loaded
};

// Each code in the file has its own text for number 1, so gettext(1) shows which code was really
// loaded, independently of what getlanguage() reports.
TEST_F(LanguageTest, SetLanguageSelectsEntryAndLoadsCode) {
    QByteArray file;
    for (int c = 0; c < 32; ++c)
        file += record(1, static_cast<std::uint8_t>(c), QStringLiteral("L%1").arg(c));
    // With a record for 255 in the file, a missing fallback is visible: code 255 used as it stands
    // would give "L255" where "L0" is expected.
    file += record(1, 255, QStringLiteral("L255"));
    writefile(file);

    // The first twelve rows are the codes on the list, in list order; code 11, for example, stands
    // at entry 3. The last six are codes that are not on it. They must fall back to entry 0 and
    // code 0 although the file holds records for them.
    const CodeCase cases[] = {
        {0, 0, 0}, {1, 1, 1},   {2, 2, 2},  {11, 3, 11}, {7, 4, 7},  {6, 5, 6},
        {8, 6, 8}, {10, 7, 10}, {4, 8, 4},  {5, 9, 5},   {9, 10, 9}, {16, 11, 16},
        {3, 0, 0}, {12, 0, 0},  {15, 0, 0}, {17, 0, 0},  {31, 0, 0}, {255, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // There is no reset between the cases. Number 1 exists for each code used, so each load
        // has to overwrite the text the case before left behind.
        TLanguage::setlanguage(static_cast<std::uint8_t>(c.code));
        EXPECT_EQ(TLanguage::getlanguage(), c.used);
        EXPECT_EQ(TLanguage::selectedentry(), c.entry);
        EXPECT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(1), QStringLiteral("L%1").arg(c.used));
    }
    EXPECT_TRUE(g_messages.isEmpty());
}

// Pins the order of the list, because the dialog's combo box index is used as the entry number.
// entryofcode() and codeofentry() must be inverses of each other: code 7 gives entry 4, and entry
// 4 gives code 7.
TEST(LanguageList, NamesAndCodesInListOrder) {
    const std::array<std::pair<const char*, int>, 12> expected = {{
        {"English", 0},
        {"Deutsch", 1},
        {"Français", 2},
        {"Italiano", 11},
        {"Español", 7},
        {"Português", 6},
        {"Nederlands", 8},
        {"Russian русский", 10},
        {"Chinese 中国", 4},
        {"Traditional Chinese 中國的", 5},
        {"Thai", 9},
        {"Korean", 16},
    }};
    for (int i = 0; i < 12; ++i) {
        const auto& e = TLanguage::languagelist[static_cast<std::size_t>(i)];
        // Both names are decoded to QString so that the texts are compared and not the addresses
        // of two character pointers.
        EXPECT_EQ(QString::fromUtf8(e.name), QString::fromUtf8(expected[static_cast<std::size_t>(i)].first));
        EXPECT_EQ(e.code, expected[static_cast<std::size_t>(i)].second);
        EXPECT_EQ(TLanguage::entryofcode(e.code), i);
        EXPECT_EQ(TLanguage::codeofentry(i), e.code);
    }
    // The two directions fail differently: an unknown code gives -1, while an entry outside 0..11
    // gives code 0. The indices -1 and 12 are the nearest ones outside the list.
    EXPECT_EQ(TLanguage::entryofcode(3), -1);
    EXPECT_EQ(TLanguage::codeofentry(-1), 0);
    EXPECT_EQ(TLanguage::codeofentry(12), 0);
}

// --- loader ---

TEST_F(LanguageTest, LaterRecordOfSameLanguageAndNumberWins) {
    struct Case {
        const char* name;
        QByteArray file;
        QString expected;
        // Most rows use number 7. Only the rows about the upper limit name another number, as
        // their last value.
        std::uint16_t nr = 7;
    };
    // The loader goes through the file in order and overwrites, so the last matching record
    // decides, even when its text is empty. Numbers above 2047 are stored at 2047: record 5000
    // replaces the text of 2047, and a real 2047 after 65535 replaces that one in turn.
    const Case cases[] = {
        {"two records", record(7, 0, QStringLiteral("first")) + record(7, 0, QStringLiteral("second")),
         QStringLiteral("second")},
        {"other language between",
         record(7, 0, QStringLiteral("first")) + record(7, 1, QStringLiteral("other")) +
             record(7, 0, QStringLiteral("second")),
         QStringLiteral("second")},
        {"other language last", record(7, 0, QStringLiteral("first")) + record(7, 1, QStringLiteral("other")),
         QStringLiteral("first")},
        {"later empty text empties it", record(7, 0, QStringLiteral("first")) + record(7, 0, QString()),
         QString()},
        {"numbers above 2047 land on 2047",
         record(2047, 0, QStringLiteral("own")) + record(5000, 0, QStringLiteral("moved")),
         QStringLiteral("moved"), 2047},
        {"2047 after a high number",
         record(65535, 0, QStringLiteral("high")) + record(2047, 0, QStringLiteral("own")),
         QStringLiteral("own"), 2047},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Loads lay texts over the ones already there, so without the reset a text from the case
        // before could pass for a loaded one. The folder is set after the reset, as in SetUp.
        TLanguage::reset();
        TLanguage::setdir(m_dir.path());
        writefile(c.file);
        TLanguage::loadtexts(0);
        EXPECT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(c.nr), c.expected);
    }
}

TEST_F(LanguageTest, TextMissingInChosenLanguageKeepsEarlierText) {
    // The numbers cover the four combinations: 500 exists only in code 0, 501 in both codes, 502
    // only in code 1, and 503 in neither.
    writefile(record(500, 0, QStringLiteral("five hundred")) + record(501, 0, QStringLiteral("one")) +
              record(501, 1, QStringLiteral("eins")) + record(502, 1, QStringLiteral("zwei")));
    EXPECT_EQ(TLanguage::gettext(500), QString());  // empty before any load

    // The order matters. Code 1 is laid over code 0, so 500 keeps its English text while 501 is
    // replaced. This is why langgen fills the missing German texts with English ones.
    TLanguage::loadtexts(0);
    TLanguage::loadtexts(1);
    EXPECT_EQ(TLanguage::gettext(500), QStringLiteral("five hundred"));
    EXPECT_EQ(TLanguage::gettext(501), QStringLiteral("eins"));
    EXPECT_EQ(TLanguage::gettext(502), QStringLiteral("zwei"));
    EXPECT_EQ(TLanguage::gettext(503), QString());

    // Back to code 0: 502 has no code-0 record and keeps the German text.
    TLanguage::loadtexts(0);
    EXPECT_EQ(TLanguage::gettext(501), QStringLiteral("one"));
    EXPECT_EQ(TLanguage::gettext(502), QStringLiteral("zwei"));
}

TEST_F(LanguageTest, NumbersFrom2048OnGiveText2047) {
    writefile(record(2046, 0, QStringLiteral("a")) + record(2047, 0, QStringLiteral("last")) +
              record(0, 0, QStringLiteral("zero")));
    TLanguage::loadtexts(0);
    // 2046 and 2047 still give their own texts, which places the limit exactly: from 2048 up to
    // 65535, the largest 16-bit number, the answer is the text of 2047.
    const std::pair<int, const char*> cases[] = {
        {0, "zero"}, {2046, "a"}, {2047, "last"}, {2048, "last"}, {5000, "last"}, {65535, "last"},
    };
    for (const auto& [n, text] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(TLanguage::gettext(static_cast<std::uint16_t>(n)), QString::fromLatin1(text));
    }
}

TEST_F(LanguageTest, TextEndsAtNulOrAfter59Units) {
    // 59 units is the longest text that leaves room for the closing NUL in the 60-unit field. It
    // is also langgen's limit.
    const QString text59 = QString(59, QChar(u'x'));
    QString withNul = QStringLiteral("ab");
    // record() copies by length and not up to a NUL, so "cd" really reaches the file behind the
    // NUL. The expected "ab" then shows that the reader stops there.
    withNul += QChar(0);
    withNul += QStringLiteral("cd");
    writefile(record(1, 0, text59) + fullrecord(2, 0) + record(3, 0, withNul) +
              record(4, 0, QStringLiteral("Grüße 中国 ☺")));
    TLanguage::loadtexts(0);
    EXPECT_EQ(TLanguage::gettext(1), text59);
    // fullrecord() fills the field without a NUL, so the loader must supply the end itself. It
    // keeps 59 units, two alphabets (52) and "abcdefg" (7), and drops the sixtieth, 'h'.
    EXPECT_EQ(TLanguage::gettext(2).size(), 59);
    EXPECT_EQ(TLanguage::gettext(2),
              QStringLiteral("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefg"));
    EXPECT_EQ(TLanguage::gettext(3), QStringLiteral("ab"));
    EXPECT_EQ(TLanguage::gettext(4), QStringLiteral("Grüße 中国 ☺"));
}

TEST_F(LanguageTest, FileSizeGivesWholeRecordsOnly) {
    const QByteArray one = record(9, 0, QStringLiteral("nine"));
    struct Case {
        const char* name;
        QByteArray file;
        QString expected;
    };
    // Sizes on both sides of one record of 156 bytes: 155 gives no record, 157 gives one. In the
    // last row the partial record has 100 bytes, which already contain the whole word "lost" (the
    // text starts at byte 36). If the remainder were read, "lost" would replace "nine".
    const Case cases[] = {
        {"empty file", QByteArray(), QString()},
        {"155 bytes", one.left(155), QString()},
        {"156 bytes", one, QStringLiteral("nine")},
        {"157 bytes", one + QByteArray(1, 'x'), QStringLiteral("nine")},
        {"record and a partial one", one + record(9, 0, QStringLiteral("lost")).left(100),
         QStringLiteral("nine")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLanguage::reset();
        TLanguage::setdir(m_dir.path());
        writefile(c.file);
        TLanguage::loadtexts(0);
        // The loaded flag tells that the file could be read, not that it held a text: it is true
        // even for the empty file.
        EXPECT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(9), c.expected);
    }
    // A file whose size is not a multiple of the record size is accepted without a message; the
    // remainder is simply ignored.
    EXPECT_TRUE(g_messages.isEmpty());
}

TEST_F(LanguageTest, LargeFileReadAcrossBlocks) {
    // More records than one read block, texts spread over all of them.
    QByteArray file;
    // The 3,000 records make 468,000 bytes. The first 2,048 belong to code 0; the other 952 belong
    // to code 1 and cover the numbers 0..951, since 2999 % 2048 = 951.
    for (int i = 0; i < 3000; ++i) {
        file += record(static_cast<std::uint16_t>(i % 2048), static_cast<std::uint8_t>(i < 2048 ? 0 : 1),
                       QStringLiteral("t%1").arg(i));
    }
    writefile(file);
    TLanguage::loadtexts(1);
    // These are the first and the last record of code 1, so records on both sides of a block
    // boundary must be read at the right offsets.
    EXPECT_EQ(TLanguage::gettext(0), QStringLiteral("t2048"));
    EXPECT_EQ(TLanguage::gettext(951), QStringLiteral("t2999"));
    // 952 has only a code 0 record, "t952". Code 0 was never loaded in this test, so the text is
    // empty and not the English one.
    EXPECT_EQ(TLanguage::gettext(952), QString());
}

TEST_F(LanguageTest, MissingFileShowsMessageAndKeepsTexts) {
    // This load succeeds and puts a text into the table, so the cases below can show that a failed
    // load leaves the table as it was.
    writefile(record(5, 0, QStringLiteral("kept")));
    TLanguage::loadtexts(0);
    ASSERT_TRUE(TLanguage::isloaded());

    const QString cases[] = {
        m_dir.path() + QStringLiteral("nowhere/"),  // folder missing
        QStringLiteral("/nonexistent-kavlo-folder/"),
        QString(),  // folder never set: name relative to nothing
    };
    for (const auto& folder : cases) {
        SCOPED_TRACE(folder.toStdString());
        g_messages.clear();
        TLanguage::setdir(folder);
        // Checked before the load as well, since setdir() alone clears the flag. The failed load
        // must then leave it cleared.
        EXPECT_FALSE(TLanguage::isloaded());
        TLanguage::loadtexts(0);
        EXPECT_FALSE(TLanguage::isloaded());
        // Comparing the whole list requires exactly one message for each failed load, not merely
        // that the message occurs.
        EXPECT_EQ(g_messages, QStringList{QStringLiteral("No language-file available!")});
        EXPECT_EQ(TLanguage::gettext(5), QStringLiteral("kept"));
    }
}

// Without an ini folder the folder is empty: a language file in the current folder (or below it)
// is not the installation's and is never read.
TEST_F(LanguageTest, NeverReadsALanguageFileOfTheCurrentFolder) {
    TempDir here;
    here.write(QString::fromLatin1(TLanguage::filename), record(5, 0, QStringLiteral("from here")));
    here.write(QStringLiteral("sub/") + QString::fromLatin1(TLanguage::filename), record(5, 0, QStringLiteral("from below")));
    // The current folder belongs to the whole process, so it has to be restored for the tests that
    // follow.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here.path()));
    // Seen from the current folder, each of these prefixes leads to a file that exists. A failed
    // load therefore shows that a relative folder is refused, not that no file was there.
    for (const QString& folder : {QString(), QStringLiteral("sub/"), QStringLiteral("./")}) {
        SCOPED_TRACE(folder.toStdString());
        g_messages.clear();
        TLanguage::setdir(folder);
        TLanguage::loadtexts(0);
        EXPECT_FALSE(TLanguage::isloaded());
        EXPECT_EQ(g_messages, QStringList{QStringLiteral("No language-file available!")});
        // The two files hold different texts, so a failure here tells which of them was read.
        EXPECT_NE(TLanguage::gettext(5), QStringLiteral("from here"));
        EXPECT_NE(TLanguage::gettext(5), QStringLiteral("from below"));
    }
    // Restored while `here` still exists, so the process is out of the temporary folder before
    // that object is destroyed.
    ASSERT_TRUE(QDir::setCurrent(before));
}

TEST_F(LanguageTest, FolderIsPrefixOfFileName) {
    // The folder text is used as given: without its separator the file is not found.
    TempDir other;
    other.write(QString::fromLatin1(TLanguage::filename), record(1, 0, QStringLiteral("found")));
    // path() ends with the separator, which is what setdir() expects. With the separator cut off,
    // the folder's name and the file name run together into a path that does not exist.
    QString noSeparator = other.path();
    noSeparator.chop(1);
    TLanguage::setdir(noSeparator);
    TLanguage::loadtexts(0);
    EXPECT_FALSE(TLanguage::isloaded());
    // The same folder with its separator loads, so the separator alone made the difference above.
    TLanguage::setdir(other.path());
    EXPECT_EQ(TLanguage::getdir(), other.path());
    TLanguage::loadtexts(0);
    EXPECT_TRUE(TLanguage::isloaded());
    EXPECT_EQ(TLanguage::gettext(1), QStringLiteral("found"));
}

TEST_F(LanguageTest, WrongRecordLayoutIsReportedAndLoadGoesOn) {
    writefile(record(3, 0, QStringLiteral("three")));
    // Each pair is a record size and whether it must be reported. Only 156 is accepted without a
    // message, and 0 is included because it would be fatal as a divisor.
    const std::pair<std::size_t, bool> cases[] = {{155, true}, {157, true}, {0, true}, {156, false}};
    for (const auto& [size, reported] : cases) {
        SCOPED_TRACE(size);
        g_messages.clear();
        TLanguage::reset();
        TLanguage::setdir(m_dir.path());
        // The second argument stands in for the program's own record size; the other tests leave
        // it at its default. It is compared but not used to step through the file: the text is
        // found even with 0, 155 or 157.
        TLanguage::loadtexts(0, size);
        EXPECT_EQ(g_messages.contains(QStringLiteral("Invalid Language-Stucture!")), reported);
        // Together with the check above, this requires that the layout message is the only one and
        // appears once.
        EXPECT_EQ(g_messages.size(), reported ? 1 : 0);
        EXPECT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(3), QStringLiteral("three"));
    }
}

TEST_F(LanguageTest, SetDirClearsLoadedFlag) {
    writefile(record(1, 0, QStringLiteral("x")));
    TLanguage::loadtexts(0);
    EXPECT_TRUE(TLanguage::isloaded());
    // Naming the same folder again is enough to clear the flag; setdir() does not compare the new
    // folder with the old one.
    TLanguage::setdir(m_dir.path());
    EXPECT_FALSE(TLanguage::isloaded());
    EXPECT_EQ(TLanguage::gettext(1), QStringLiteral("x"));  // the texts stay
}

// gettext() may be called from other threads while a load replaces the table. A reader may see the
// old or the new language, but never a mixture of the two or a text of another number.
TEST_F(LanguageTest, ReadersInOtherThreadsSeeWholeTexts) {
    QByteArray a;
    QByteArray b;
    for (int i = 0; i < 2048; ++i) {
        a += record(static_cast<std::uint16_t>(i), 0, QStringLiteral("alpha %1").arg(i));
        b += record(static_cast<std::uint16_t>(i), 1, QStringLiteral("beta %1").arg(i));
    }
    writefile(a + b);
    // The first load happens before the threads start. Otherwise a reader could get an empty text,
    // which would count as bad.
    TLanguage::loadtexts(0);
    // Both variables are shared with the reader threads, so they are atomic; a plain bool or int
    // would be a data race.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop goes on changing it and then ends while the
        // threads run. The other variables are captured by reference and stay alive until after
        // the joins.
        readers.emplace_back([&, t] {
            int n = t;
            while (!stop.load()) {
                // Since 7 and 2048 have no common factor, each reader passes through all 2,048
                // numbers before it repeats one. The different start values keep the readers
                // apart.
                n = (n + 7) % 2048;
                const QString s = TLanguage::gettext(static_cast<std::uint16_t>(n));
                // The text carries its own number, so the check also catches a whole text that
                // belongs to another number. For n = 5 only "alpha 5" and "beta 5" are right.
                if (s != QStringLiteral("alpha %1").arg(n) && s != QStringLiteral("beta %1").arg(n)) ++bad;
            }
        });
    }
    for (int i = 0; i < 50; ++i) TLanguage::loadtexts(static_cast<std::uint8_t>(i % 2));
    // Set before the joins, because the readers run until they see it; in the other order join()
    // would never return.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
}

// --- status texts ---

// Every number n holds "T<n>" except the numbers listed as empty.
class StatusTextTest : public LanguageTest {
protected:
    void SetUp() override {
        // The base fixture comes first: it resets TLanguage and sets the folder in which the file
        // below is written and looked up.
        LanguageTest::SetUp();
        QByteArray file;
        for (int n = 0; n < 2048; ++n) {
            // Fault 26 takes its text from 861. Leaving that number out lets FaultText check what
            // is shown when a text is missing.
            if (n == 861) continue;  // a fault text the installation lacks
            file += record(static_cast<std::uint16_t>(n), 0, QStringLiteral("T%1").arg(n));
        }
        writefile(file);
        TLanguage::loadtexts(0);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a failed load is
        // reported once here and not as many wrong texts.
        ASSERT_TRUE(TLanguage::isloaded());
    }
    // Builds a status record that is zero except for the bytes the text functions look at: 0 the
    // device, 3 the status bits, 4 the error or flag bits, 5 a value that selects between two
    // texts, and 6 the error level.
    static std::array<std::uint8_t, 472> status(std::uint8_t dev, std::uint8_t b3, std::uint8_t b4,
                                                std::uint8_t b5, std::uint8_t b6) {
        std::array<std::uint8_t, 472> r{};
        r[0] = dev;
        r[3] = b3;
        r[4] = b4;
        r[5] = b5;
        r[6] = b6;
        return r;
    }
};

// The values are in the order 0x00BBGGRR, with red in the lowest byte: 0x0000FF is red, and
// 0x00C0FF is full red with some green. They are written out again here, so a changed constant in
// TLanguage is noticed.
constexpr std::uint32_t White = 0xFFFFFF, Red = 0x0000FF, DarkRed = 0x0000D0, Orange = 0x00C0FF,
                        Yellow = 0x00FFFF, Green = 0x00B000, Aqua = 0xFFFF00;

TEST(StatusColours, WindowsValues) {
    EXPECT_EQ(TLanguage::clWhite, White);
    EXPECT_EQ(TLanguage::clRed, Red);
    EXPECT_EQ(TLanguage::clDarkRed, DarkRed);
    EXPECT_EQ(TLanguage::clOrange, Orange);
    EXPECT_EQ(TLanguage::clYellow, Yellow);
    EXPECT_EQ(TLanguage::clGreen, Green);
    EXPECT_EQ(TLanguage::clAqua, Aqua);
}

TEST_F(StatusTextTest, ZoneStateText) {
    struct Case {
        int code;
        const char* text;
        std::uint32_t colour;
    };
    // The codes 0, 1 and 3..9 have texts of their own. The others, here 2, 10 and 255, share text
    // 187 followed by the code itself, so an unknown state remains recognisable on the screen.
    const Case cases[] = {
        {0, "T183", Orange},  {1, "T180", White}, {2, "T187: 2", White},   {3, "T185", DarkRed},
        {4, "T182", Orange},  {5, "T181", Green}, {6, "T184", Orange},     {7, "T186", Orange},
        {8, "T188", DarkRed}, {9, "T194", Aqua},  {10, "T187: 10", White}, {255, "T187: 255", White},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A start value that no row expects, so a branch that forgets to set the colour fails the
        // test.
        std::uint32_t colour = 0x123456;
        EXPECT_EQ(TLanguage::zonestatetext(static_cast<std::uint8_t>(c.code), colour),
                  QString::fromLatin1(c.text));
        EXPECT_EQ(colour, c.colour);
    }
}

TEST_F(StatusTextTest, DeviceStatusText) {
    struct Case {
        const char* name;
        std::uint8_t dev, b3, b5, b6, mask;
        bool result;
        const char* text;
        std::uint32_t cell, end;
    };
    // An error level of 2 or more replaces all the bit texts. Below that, each bit set in both
    // byte 3 and the mask adds its text, from the lowest bit up. "OK" needs bit 0x80 in the mask
    // and none of the asked bits set: with mask 0x80 and byte 3 = 0x01 the AND is 0, so the result
    // is " OK".
    const Case cases[] = {
        {"no device 0", 0, 0xFF, 0, 0, 0xFF, false, " ", White, White},
        {"no device 254", 254, 0xFF, 0, 3, 0xFF, false, " ", White, White},
        {"error level 2", 5, 0xFF, 0, 2, 0x01, true, " T210", DarkRed, Red},
        {"error level 255", 5, 0, 0, 255, 0x80, true, " T210", DarkRed, Red},
        {"error level 1 is not an error", 5, 0, 0, 1, 0x80, true, " OK", Green, White},
        {"all clear on bit 0x80", 5, 0, 0, 0, 0x80, true, " OK", Green, White},
        {"all clear on another bit", 5, 0, 0, 0, 0x01, true, " ", White, White},
        {"bit 0x01", 5, 0x01, 0, 0, 0x01, true, " T205   ", Orange, Yellow},
        {"bit 0x01 not asked", 5, 0x01, 0, 0, 0x02, true, " ", White, White},
        {"bit 0x02", 5, 0x02, 0, 0, 0x02, true, " T206   ", White, White},
        {"bit 0x20", 5, 0x20, 0, 0, 0x20, true, " T207   ", White, White},
        {"bit 0x40 byte 5 zero", 5, 0x40, 0, 0, 0x40, true, " T211   ", White, White},
        {"bit 0x40 byte 5 set", 5, 0x40, 7, 0, 0x40, true, " T208   ", White, White},
        {"bit 0x80", 5, 0x80, 0, 0, 0x80, true, " T209   ", DarkRed, Red},
        {"bits 0x04 0x08 0x10 give nothing", 5, 0x1C, 0, 0, 0x1C, true, " ", White, White},
        {"mask 0x80 with other bits set", 5, 0x01, 0, 0, 0x80, true, " OK", Green, White},
        {"all bits at once", 5, 0xFF, 1, 0, 0xFF, true, " T205   T206   T207   T208   T209   ", DarkRed, Red},
        {"0x01 and 0x02 keep orange", 5, 0x03, 0, 0, 0xFF, true, " T205   T206   ", Orange, Yellow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rec = status(c.dev, c.b3, 0, c.b5, c.b6);
        // The outputs start with values no case expects, because the function has to set all of
        // them, even when it returns false for "no device".
        QString text = QStringLiteral("junk");
        std::uint32_t cell = 1, end = 2;
        EXPECT_EQ(TLanguage::devstatustext(rec, c.mask, text, cell, end), c.result);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_EQ(cell, c.cell);
        EXPECT_EQ(end, c.end);
    }
}

TEST_F(StatusTextTest, DeviceErrorText) {
    struct Case {
        const char* name;
        std::uint8_t dev, b4, mask;
        bool result;
        const char* text;
        std::uint32_t cell, end;
    };
    // The texts follow the bits from 0x01 upwards and each coloured bit overwrites both colours,
    // so the highest one decides and not the gravest: 0x0C sets red for 0x04 and then orange for
    // 0x08. The mask is applied first, so 0xFF with mask 0x03 leaves only T427 and T426.
    const Case cases[] = {
        {"no device", 254, 0xFF, 0xFF, false, " ", White, White},
        {"no error", 3, 0, 0xFF, true, " ", White, White},
        {"0x01", 3, 0x01, 0xFF, true, " T427; ", White, White},
        {"0x02", 3, 0x02, 0xFF, true, " T426; ", White, White},
        {"0x04", 3, 0x04, 0xFF, true, " T421; ", DarkRed, Red},
        {"0x08", 3, 0x08, 0xFF, true, " T422; ", Orange, Yellow},
        {"0x10", 3, 0x10, 0xFF, true, " T423; ", DarkRed, Red},
        {"0x20", 3, 0x20, 0xFF, true, " T424; ", White, White},
        {"0x40", 3, 0x40, 0xFF, true, " T425; ", White, White},
        {"0x80 adds nothing", 3, 0x80, 0xFF, true, " ", White, White},
        {"later colour wins: 0x04 then 0x08", 3, 0x0C, 0xFF, true, " T421; T422; ", Orange, Yellow},
        {"later colour wins: 0x08 then 0x10", 3, 0x18, 0xFF, true, " T422; T423; ", DarkRed, Red},
        {"mask limits", 3, 0xFF, 0x03, true, " T427; T426; ", White, White},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rec = status(c.dev, 0, c.b4, 0, 0);
        QString text;
        std::uint32_t cell = 1, end = 2;
        EXPECT_EQ(TLanguage::deverrortext(rec, c.mask, text, cell, end), c.result);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        EXPECT_EQ(cell, c.cell);
        EXPECT_EQ(end, c.end);
    }
}

TEST_F(StatusTextTest, ShortRecordIsNoDevice) {
    // Six bytes end just before byte 6, the error level. deverrortext() must refuse this record as
    // well, although byte 4, which holds its error bits, is there.
    const std::uint8_t shortrec[] = {5, 0, 0, 0xFF, 0xFF, 0};
    QString text;
    std::uint32_t cell = 0, end = 0;
    EXPECT_FALSE(TLanguage::devstatustext(std::span<const std::uint8_t>(shortrec, 6), 0xFF, text, cell, end));
    EXPECT_EQ(text, QStringLiteral(" "));
    EXPECT_FALSE(TLanguage::deverrortext(std::span<const std::uint8_t>(shortrec, 6), 0xFF, text, cell, end));
    // Here the record ends before byte 3. The missing byte counts as 0 and gives mode 0; the 0xFF
    // that lies behind the span in the array must not be read.
    EXPECT_EQ(TLanguage::zonemodetext(std::span<const std::uint8_t>(shortrec, 3)),
              QStringLiteral("T1020 T820"));
    std::uint32_t colour = 0;
    // The same limit one byte further on: with four bytes the flag byte 4 is missing, and the
    // result is that of a record with no flags set.
    EXPECT_EQ(TLanguage::zoneflagtext(std::span<const std::uint8_t>(shortrec, 4), 0xFF, colour),
              QStringLiteral("T1020  "));
}

TEST_F(StatusTextTest, PartFlagText) {
    struct Case {
        int flags;
        const char* text;
        std::uint32_t cell, end;
    };
    // Flags 0 have a text of their own, T435. Green stays only for 0x00 and 0x01; another bit
    // turns the cell dark red, even 0x20, which adds no text.
    const Case cases[] = {
        {0x00, " T435; ", Green, White}, {0x01, " T436; ", Green, White},
        {0x02, " T437; ", DarkRed, Red}, {0x04, " T438; ", DarkRed, Red},
        {0x08, " T439; ", DarkRed, Red}, {0x10, " T440; ", DarkRed, Red},
        {0x20, " ", DarkRed, Red},       {0x40, " T441; ", DarkRed, Red},
        {0x80, " T442; ", DarkRed, Red}, {0xFF, " T436; T437; T438; T439; T440; T441; T442; ", DarkRed, Red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        std::uint32_t cell = 1, end = 2;
        EXPECT_EQ(TLanguage::partflagtext(static_cast<std::uint8_t>(c.flags), cell, end),
                  QString::fromLatin1(c.text));
        EXPECT_EQ(cell, c.cell);
        EXPECT_EQ(end, c.end);
    }
}

TEST_F(StatusTextTest, ZoneModeText) {
    // The two lowest bits choose the mode, 0 to 2 for T820 to T822, while 3 has no text and leaves
    // a blank. Bit 0x80 appends " - T823" to whatever stands there. The bits between have no
    // effect: 0x7C reads like 0x00.
    const std::pair<int, const char*> cases[] = {
        {0x00, "T1020 T820"},        {0x01, "T1020 T821"},     {0x02, "T1020 T822"}, {0x03, "T1020  "},
        {0x80, "T1020 T820 - T823"}, {0x83, "T1020   - T823"}, {0x7C, "T1020 T820"},
    };
    for (const auto& [b3, text] : cases) {
        SCOPED_TRACE(b3);
        // Device 254 counts as "no device" in devstatustext(), but the zone texts must not depend
        // on byte 0.
        EXPECT_EQ(TLanguage::zonemodetext(status(254, static_cast<std::uint8_t>(b3), 0, 0, 0)),
                  QString::fromLatin1(text));
    }
}

TEST_F(StatusTextTest, ZoneFlagText) {
    struct Case {
        int b4, mask;
        const char* text;
        std::uint32_t colour;
    };
    // Text and colour are assigned separately. For 0x28, bit 0x08 sets T828 and yellow, then 0x20
    // replaces the text with "busy" but sets no colour, so yellow stays. "busy" is a fixed word
    // and not a number in the table.
    const Case cases[] = {
        {0x00, 0xFF, "T1020  ", White},
        {0x01, 0xFF, "T1020 T824", White},
        {0x02, 0xFF, "T1020  ", White},
        {0x04, 0xFF, "T1020  ", White},
        {0x08, 0xFF, "T1020 T828", Yellow},
        {0x10, 0xFF, "T1020 T825", Red},
        {0x20, 0xFF, "T1020 busy", White},
        {0x40, 0xFF, "T1020 T826", White},
        {0x80, 0xFF, "T1020 T829", Red},
        // Only the last matching bit's text stays; its colour is the last one assigned.
        {0x09, 0xFF, "T1020 T828", Yellow},
        {0x18, 0xFF, "T1020 T825", Red},
        {0x28, 0xFF, "T1020 busy", Yellow},
        {0xFF, 0xFF, "T1020 T829", Red},
        {0xFF, 0x01, "T1020 T824", White},
        {0x10, 0x08, "T1020  ", White},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.b4);
        std::uint32_t colour = 0;
        EXPECT_EQ(TLanguage::zoneflagtext(status(254, 0, static_cast<std::uint8_t>(c.b4), 0, 0),
                                          static_cast<std::uint8_t>(c.mask), colour),
                  QString::fromLatin1(c.text));
        EXPECT_EQ(colour, c.colour);
    }
}

TEST_F(StatusTextTest, ResultText) {
    // Several results exist under two codes with the same text, such as 0 and 66 or 4 and 67. The
    // codes 79, 85 and 88 are known but deliberately give an empty text, while an unknown code
    // gives "Error#" with its number.
    const std::pair<int, const char*> cases[] = {
        {-2, "T279"},
        {-1, "T150"},
        {0, "T141"},
        {66, "T141"},
        {1, "T143"},
        {68, "T143"},
        {2, "T144"},
        {69, "T144"},
        {4, "T142"},
        {67, "T142"},
        {65, "T140"},
        {70, "T145"},
        {71, "T153"},
        {72, "T167"},
        {73, "T166"},
        {74, "T161"},
        {75, "T163"},
        {76, "T164"},
        {77, "T165"},
        {78, "T275"},
        {79, ""},
        {85, ""},
        {88, ""},
        {80, "T154"},
        {81, "T146"},
        {82, "T147"},
        {83, "T148"},
        {84, "T149"},
        {86, "T168"},
        {87, "T169"},
        {89, "T162"},
        {90, "T155"},
        {3, "Error# 3"},
        {-3, "Error# -3"},
        {91, "Error# 91"},
        {32767, "Error# 32767"},
        {-32768, "Error# -32768"},
    };
    for (const auto& [code, text] : cases) {
        SCOPED_TRACE(code);
        // The last rows are the limits of std::int16_t; they check that the number is printed with
        // its sign and without being cut.
        EXPECT_EQ(TLanguage::resulttext(static_cast<std::int16_t>(code)), QString::fromLatin1(text));
    }
}

TEST_F(StatusTextTest, JobStatusText) {
    // T879 is the text for each status without one of its own. That includes 133, a gap between
    // known values, as well as negative and very large numbers.
    const std::pair<int, const char*> cases[] = {
        {0, "T870"},   {1, "T883"},  {2, "T884"},   {16, "T871"},  {17, "T872"},     {18, "T873"},
        {19, "T881"},  {20, "T882"}, {129, "T874"}, {130, "T875"}, {131, "T876"},    {132, "T877"},
        {134, "T878"}, {3, "T879"},  {133, "T879"}, {-1, "T879"},  {100000, "T879"},
    };
    for (const auto& [st, text] : cases) {
        SCOPED_TRACE(st);
        EXPECT_EQ(TLanguage::jobstatustext(st), QString::fromLatin1(text));
    }
}

TEST_F(StatusTextTest, FaultText) {
    // Outside 7..31 only the number is shown. Inside, a text follows if the table has one, so 26
    // with its empty text ends after the number, without the colon.
    std::vector<std::pair<int, QString>> cases = {
        {6, QStringLiteral("Error# 6")},           {32, QStringLiteral("Error# 32")},
        {40, QStringLiteral("Error# 40")},         {0, QStringLiteral("Error# 0")},
        {-7, QStringLiteral("Error# -7")},         {21, QStringLiteral("Error# 21:   T849")},
        {22, QStringLiteral("Error# 22:   T858")}, {23, QStringLiteral("Error# 23:   T857")},
        {24, QStringLiteral("Error# 24:   T859")}, {25, QStringLiteral("Error# 25:   T860")},
        {26, QStringLiteral("Error# 26")},  // its text is empty in this installation
    };
    // These faults lie in one run, 836 below their text numbers: 7 gives 843, 13 gives 849 and 20
    // gives 856.
    for (int n = 7; n <= 20; ++n)
        cases.emplace_back(n, QStringLiteral("Error# %1:   T%2").arg(n).arg(n + 836));
    // The last faults share one text, 859, which fault 24 uses too; only the number in front tells
    // them apart.
    for (int n = 27; n <= 31; ++n) cases.emplace_back(n, QStringLiteral("Error# %1:   T859").arg(n));
    for (const auto& [n, text] : cases) {
        SCOPED_TRACE(n);
        EXPECT_EQ(TLanguage::faulttext(static_cast<std::int16_t>(n)), text);
    }
    // Faults 13 and 21 share text 849. "T849" does not contain "13", so replace() changes only the
    // fault number.
    EXPECT_EQ(TLanguage::faulttext(21),
              TLanguage::faulttext(13).replace(QStringLiteral("13"), QStringLiteral("21")));
}

// --- dialog ---

void sendkey(QWidget* w, int key) {
    // The events go straight to the widget with sendEvent(), so the result does not depend on
    // keyboard focus or on the window being active on the test machine.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    // The release is sent even if the press has closed the dialog. That works because closing does
    // not delete the form; TearDown does.
    QCoreApplication::sendEvent(w, &release);
}

// Adds the dialog to the base fixture. Number 0 of each listed code holds the language's own name,
// so gettext(0) shows which language an action in the dialog loaded.
class LanguageFormTest : public LanguageTest {
protected:
    void SetUp() override {
        LanguageTest::SetUp();
        m_form = new TLanguageForm;
        // The fixture sets the global form pointer itself. The form's destructor has to clear it
        // again, which TearDown checks.
        Language = m_form;
        TLanguage::setmessagehandler(&recordmessage);  // the form installed its message box
        QByteArray file;
        for (const auto& e : TLanguage::languagelist) file += record(0, e.code, QString::fromUtf8(e.name));
        writefile(file);
    }
    void TearDown() override {
        // The form goes before the base TearDown puts back the message handler and resets the
        // state the form works on.
        delete m_form;
        EXPECT_EQ(Language, nullptr);
        LanguageTest::TearDown();
    }
    // Runs the dialog modally; `act` runs once it is up. A guard closes it should `act` not.
    int runmodal(const std::function<void()>& act) {
        // A timer of 0 ms fires only once an event loop runs, here the one inside exec(). That is
        // how `act` reaches a dialog that blocks its caller.
        QTimer::singleShot(0, m_form, act);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, m_form, [this] {
            m_timedout = true;
            // 99 is neither Accepted nor Rejected, so a dialog ended by the guard cannot be taken
            // for one closed by a key. The guard is a local object, so it cannot fire after exec()
            // has returned.
            m_form->done(99);
        });
        guard.start(30000);
        return m_form->exec();
    }

    TLanguageForm* m_form = nullptr;
    // Not cleared by runmodal(), so in a test that loops, one timeout also marks the cases after
    // it.
    bool m_timedout = false;
};

TEST_F(LanguageFormTest, ControlsAsDesigned) {
    EXPECT_EQ(m_form->objectName(), QStringLiteral("Language"));
    ASSERT_EQ(m_form->ComboBox1->count(), 12);
    EXPECT_EQ(m_form->ComboBox1->itemText(7), QStringLiteral("Russian русский"));
    EXPECT_EQ(m_form->Button1->text(), QStringLiteral("OK"));
    EXPECT_TRUE(m_form->Button1->font().bold());
    EXPECT_EQ(m_form->Image1->size(), QSize(265, 249));
    EXPECT_TRUE(m_form->windowFlags() & Qt::WindowStaysOnTopHint);
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(m_form->minimumSize(), m_form->maximumSize());
}

TEST_F(LanguageFormTest, ActivationSelectsFirstEntryAndSetsCaptionOnce) {
    // Loaded first, so that the cleared flag at the end can only come from the activation.
    TLanguage::loadtexts(0);
    ASSERT_TRUE(TLanguage::isloaded());
    // Activated twice, because a dialog is activated again each time it regains the focus. The
    // version must not be appended to the caption a second time.
    m_form->FormActivate();
    m_form->FormActivate();
    EXPECT_EQ(m_form->windowTitle(), QStringLiteral("Kavlo  ") + m_form->QZ3xBasic1.version());
    EXPECT_EQ(m_form->ComboBox1->currentIndex(), 0);
    EXPECT_FALSE(TLanguage::isloaded());
}

TEST_F(LanguageFormTest, SetLanguageShowsEntryInList) {
    // The codes 3 and 200 are not on the list and must show entry 0. They follow and precede other
    // selections, so a box that is not updated is noticed.
    const std::pair<int, int> cases[] = {{11, 3}, {3, 0}, {16, 11}, {1, 1}, {200, 0}};
    for (const auto& [code, entry] : cases) {
        SCOPED_TRACE(code);
        m_form->setlanguage(static_cast<std::uint8_t>(code));
        EXPECT_EQ(m_form->ComboBox1->currentIndex(), entry);
        // The default to entry 0 is only for a box without a selection; an activation must not
        // throw away a language already chosen.
        m_form->FormActivate();  // a later showing keeps it
        EXPECT_EQ(m_form->ComboBox1->currentIndex(), entry);
        EXPECT_EQ(TLanguage::getlanguage(), TLanguage::codeofentry(entry));
    }
}

TEST_F(LanguageFormTest, ChoosingEntrySetsCodeWithoutLoading) {
    m_form->FormActivate();
    const std::pair<int, int> cases[] = {{3, 11}, {9, 5}, {0, 0}, {11, 16}};
    for (const auto& [entry, code] : cases) {
        SCOPED_TRACE(entry);
        m_form->ComboBox1->setCurrentIndex(entry);
        // Called directly after the index is set, so the test does not rest on which combo box
        // signal the form is connected to.
        m_form->ComboBox1Change();
        EXPECT_EQ(TLanguage::getlanguage(), code);
        EXPECT_EQ(TLanguage::selectedentry(), entry);
        // Choosing an entry only stores the code. The texts change with OK, which is why Escape
        // can leave them as they were.
        EXPECT_FALSE(TLanguage::isloaded());
    }
    // An empty selection must fall back to English. The last case left code 16 behind, so the
    // return to 0 is a visible change.
    m_form->ComboBox1->setCurrentIndex(-1);
    m_form->ComboBox1Change();
    EXPECT_EQ(m_form->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(TLanguage::getlanguage(), 0);
}

TEST_F(LanguageFormTest, KeysMoveSelectionAndEnterLoads) {
    // Arrow keys on the list change the language; Enter anywhere acts as OK.
    struct Case {
        std::vector<int> keys;
        int entry;
        const char* text0;
    };
    // The box starts without a selection and the activation picks entry 0, so the keys count from
    // there: three times Down gives entry 3, Italiano. The empty list checks Enter with nothing
    // touched.
    const Case cases[] = {
        {{Qt::Key_Down}, 1, "Deutsch"},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, 3, "Italiano"},
        {{Qt::Key_Down, Qt::Key_Up}, 0, "English"},
        {{Qt::Key_End}, 11, "Korean"},
        {{}, 0, "English"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TLanguage::reset();
        TLanguage::setdir(m_dir.path());
        // reset() does not touch the combo box, which still shows the entry of the case before.
        // With -1 the activation chooses the first entry again.
        m_form->ComboBox1->setCurrentIndex(-1);
        const int r = runmodal([&] {
            QWidget* focus = m_form->ComboBox1;
            for (int k : c.keys) sendkey(focus, k);
            sendkey(focus, Qt::Key_Return);
        });
        EXPECT_FALSE(m_timedout);
        EXPECT_EQ(r, QDialog::Accepted);
        EXPECT_EQ(m_form->ComboBox1->currentIndex(), c.entry);
        EXPECT_EQ(TLanguage::getlanguage(), TLanguage::codeofentry(c.entry));
        EXPECT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(0), QString::fromUtf8(c.text0));
    }
}

TEST_F(LanguageFormTest, EnterOnButtonAndClickAlsoLoad) {
    // Three ways to OK: the keypad's Enter on the button, a click, and Return sent to the form
    // itself and not to one of its controls.
    const std::function<void(TLanguageForm*)> actions[] = {
        [](TLanguageForm* f) { sendkey(f->Button1, Qt::Key_Enter); },
        [](TLanguageForm* f) { f->Button1->click(); },
        [](TLanguageForm* f) { sendkey(f, Qt::Key_Return); },
    };
    int i = 0;
    for (const auto& act : actions) {
        SCOPED_TRACE(i++);
        m_form->setlanguage(1);
        // Table and chosen code are made to differ on purpose: "Deutsch" can then only appear if
        // OK loaded the chosen language.
        TLanguage::loadtexts(0);  // English in the table, code 1 chosen
        const int r = runmodal([&] { act(m_form); });
        EXPECT_FALSE(m_timedout);
        EXPECT_EQ(r, QDialog::Accepted);
        EXPECT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(0), QStringLiteral("Deutsch"));
    }
}

TEST_F(LanguageFormTest, EscapeClosesWithoutLoading) {
    m_form->setlanguage(0);
    const int r = runmodal([&] {
        // The selection moves to Deutsch before Escape, so the English text at the end shows that
        // the choice did not load anything.
        sendkey(m_form->ComboBox1, Qt::Key_Down);
        sendkey(m_form->ComboBox1, Qt::Key_Escape);
    });
    EXPECT_FALSE(m_timedout);
    EXPECT_EQ(r, QDialog::Rejected);
    EXPECT_FALSE(TLanguage::isloaded());  // activation cleared it and nothing loaded
    EXPECT_EQ(TLanguage::gettext(0), QStringLiteral("English"));
}

TEST_F(LanguageFormTest, OkClosesAlsoWhenFileIsMissing) {
    TLanguage::setdir(m_dir.path() + QStringLiteral("missing/"));
    const int r = runmodal([&] { sendkey(m_form->ComboBox1, Qt::Key_Return); });
    EXPECT_FALSE(m_timedout);
    // A failed load does not keep the user in the dialog. exec() still returns Accepted, so a
    // caller has to ask isloaded() to learn whether texts were read.
    EXPECT_EQ(r, QDialog::Accepted);
    EXPECT_FALSE(TLanguage::isloaded());
    EXPECT_EQ(g_messages, QStringList{QStringLiteral("No language-file available!")});
}

// The dialog's library shows the loader's messages: after the caller's start is done, over the
// program's window, through the message-box hook like every other box.
TEST_F(LanguageTest, TheLoadersMessageWaitsForTheEventLoopAndTakesTheMessageBoxWay) {
    TLanguageForm form;  // installs its message box in place of the recorder
    QStringList boxes;
    QWidget main;
    main.show();
    // The hook answers as if OK had been pressed, so no real box opens and blocks the test.
    const auto previous = kavlo::ui::setMessageBoxHook([&](const kavlo::ui::MessageBoxRequest& r) {
        boxes << r.text;
        return int(kavlo::ui::IDOK);
    });
    TLanguage::setdir(m_dir.path() + QStringLiteral("nowhere/"));
    // setlanguage() also loads, and the load fails here. The message may only be queued at this
    // point, because a modal box would hold up the caller's start.
    TLanguage::setlanguage(0);
    EXPECT_TRUE(boxes.isEmpty());  // the start goes on
    // These two calls take the place of the program's event loop and deliver what was queued; the
    // box has to come now, and only once.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("No language-file available!")});
    EXPECT_TRUE(g_messages.isEmpty());
    // The hook refers to the local `boxes`, so it must be taken out before the test returns.
    kavlo::ui::setMessageBoxHook(previous);
}

// Without the hook the box is real; closing the program's window ends the event loop with the box
// still open, as a watchdog does.
TEST_F(LanguageTest, ClosingTheProgramsWindowEndsTheLoopWithTheBoxOpen) {
    TLanguageForm form;
    QWidget main;
    main.setAttribute(Qt::WA_QuitOnClose, true);
    main.show();
    TLanguage::setdir(m_dir.path() + QStringLiteral("nowhere/"));
    TLanguage::setlanguage(0);
    bool boxshown = false;
    QTimer watchdog;
    // The test cannot know when the box opens, so it looks every 100 ms and closes the window only
    // when a modal widget is up.
    watchdog.setInterval(100);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() == nullptr) return;
        boxshown = true;
        main.close();
    });
    watchdog.start();
    QTimer guard;
    guard.setSingleShot(true);
    bool timedout = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedout = true;
        // If closing the window does not end the loop, this does after 30 seconds, and `timedout`
        // turns the hang into an ordinary failure.
        QCoreApplication::exit(1);
    });
    guard.start(30000);
    // The setting belongs to the whole application, so its old value is put back after the loop
    // for the tests that follow.
    const bool quits = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
    QApplication::setQuitOnLastWindowClosed(quits);
    // Both checks are needed: the loop must have ended by itself, and not before the box was
    // really open.
    EXPECT_TRUE(boxshown);
    EXPECT_FALSE(timedout);
}

// --- the shipped file ---

QString shippedfile() {
    return kavlo::testing::programDir() + QString::fromLatin1(TLanguage::filename);
}

TEST(ShippedLanguageFile, ExactLayout) {
    QFile f(shippedfile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << shippedfile().toStdString();
    const QByteArray bytes = f.readAll();
    // 32 codes × 2,048 numbers × 156 bytes = 10,223,616. This is an ASSERT because the loop below
    // reads 65,536 records and would run past the end of a shorter file.
    ASSERT_EQ(bytes.size(), 10223616);
    for (int i = 0; i < 65536; ++i) {
        kavlo::langentry e;
        // Copied into a local object, since a record inside the byte array need not be aligned for
        // langentry.
        std::memcpy(&e, bytes.constData() + static_cast<qsizetype>(i) * 156, sizeof e);
        // The position alone fixes code and number: record 2049 must be number 1 of code 1.
        ASSERT_EQ(e.nr, i % 2048) << i;
        ASSERT_EQ(e.lang, i / 2048) << i;
        // The last unit has to be NUL, which follows from langgen's limit of 59 units.
        ASSERT_EQ(e.text[59], 0) << i;
        // The location must end within its first 31 bytes, 30 characters and the NUL. The next
        // line depends on this, because it reads the location as a terminated string.
        ASSERT_EQ(std::memchr(e.location, 0, 31) != nullptr, true) << i;
        for (char c : std::string(e.location)) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << i;
    }
}

class ShippedTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::reset();
        m_previous = TLanguage::setmessagehandler(&recordmessage);
        g_messages.clear();
        // Unlike in LanguageTest, the folder is the one the built program is in, so these tests
        // read the file the build produced and write nothing.
        TLanguage::setdir(kavlo::testing::programDir());
    }
    void TearDown() override {
        TLanguage::setmessagehandler(m_previous);
        TLanguage::reset();
    }
    TLanguage::MessageHandler m_previous = nullptr;
};

TEST_F(ShippedTextsTest, LoadsWithEnglishAndGermanTexts) {
    struct Case {
        std::uint8_t code;
        int nr;
        const char* text;
    };
    // The shipped file has a record for each number in each code, so a load replaces the whole
    // table: code 2 after German gives "English" again. loadtexts() takes the code as it is; 31 is
    // not on the list and still loads.
    const Case cases[] = {
        {0, 0, "English"}, {1, 0, "Deutsch"},     {0, 9, "Save"},    {1, 9, "Speichern"}, {0, 10, "Cancel"},
        {0, 11, "OK"},     {1, 4, "Überschrift"}, {2, 0, "English"},  // languages without their own texts
                                                                      // carry the English ones
        {11, 9, "Save"},   {31, 10, "Cancel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nr);
        TLanguage::loadtexts(c.code);
        ASSERT_TRUE(TLanguage::isloaded());
        EXPECT_EQ(TLanguage::gettext(static_cast<std::uint16_t>(c.nr)), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(g_messages.isEmpty());
}

TEST_F(ShippedTextsTest, EveryUsedNumberHasTextInEnglishAndGerman) {
    // Numbers the program asks for. A number newly used in the program belongs here too, otherwise
    // a missing text would not be noticed until it is shown.
    std::vector<int> used = {
        // dialogs: settings, message window
        0, 2, 4, 9, 10, 11, 15, 16, 17, 18, 19, 24, 25, 26, 30, 49, 50, 53, 54, 55, 56, 57, 58, 64, 66, 67,
        68, 278, 807, 808, 809, 810, 811, 812, 813, 814, 815, 816, 817, 818, 819, 833, 890, 1000, 1001, 1003,
        1005, 1006, 1007, 1030, 1031, 1032, 1033, 1034, 1035,
        // zone state, device status and errors, part flags, zone mode and flags
        180, 181, 182, 183, 184, 185, 186, 187, 188, 194, 205, 206, 207, 208, 209, 210, 211, 421, 422, 423,
        424, 425, 426, 427, 435, 436, 437, 438, 439, 440, 441, 442, 820, 821, 822, 823, 824, 825, 826, 828,
        829, 1020,
        // results and job status
        140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 153, 154, 155, 161, 162, 163, 164, 165, 166,
        167, 168, 169, 275, 279, 870, 871, 872, 873, 874, 875, 876, 877, 878, 879, 881, 882, 883, 884};
    for (int n = 843; n <= 861; ++n) used.push_back(n);  // device faults
    for (std::uint8_t code : {std::uint8_t{0}, std::uint8_t{1}}) {
        TLanguage::loadtexts(code);
        ASSERT_TRUE(TLanguage::isloaded());
        for (int n : used) {
            const QString s = TLanguage::gettext(static_cast<std::uint16_t>(n));
            // Trimmed, so a text of spaces alone also counts as missing.
            EXPECT_FALSE(s.trimmed().isEmpty()) << "code " << int(code) << " text " << n;
            EXPECT_LE(s.size(), 59);
        }
    }
    // The loop ends with German loaded, so English is loaded again. Fault 13 must then take its
    // text from 849 in the shipped table too.
    TLanguage::loadtexts(0);
    EXPECT_EQ(TLanguage::faulttext(13), QStringLiteral("Error# 13:   ") + TLanguage::gettext(849));
}

// --- the build tool behind the shipped file ---

struct GenCase {
    // `table` holds the raw bytes of the input, so a case can contain malformed UTF-8; `ok` stands
    // for both exit code 0 and an output file.
    const char* name;
    QByteArray table;
    bool ok;
};

TEST(LanguageFileGenerator, RejectsBadTables) {
    // 58 letters plus one character outside the 16-bit range make 60 units, since such a character
    // takes a surrogate pair. That is one too many although it is only 59 characters.
    const QByteArray u58 = QByteArray(58, 'a');
    // The limit counts UTF-16 units and not bytes: the umlaut row has 61 bytes but 59 units and
    // passes. "\xc0\xaf" is refused because it spells 0x2F in two bytes, below the minimum of 0x80
    // for that length. "-1" fails because only digits are allowed.
    const GenCase cases[] = {
        {"good", "# comment\n\n1\tA.B\tYes\tJa\n2\tA.C\tNo\t\n", true},
        {"59 units", "1\tx\t" + QByteArray(59, 'a') + "\t\n", true},
        {"60 units", "1\tx\t" + QByteArray(60, 'a') + "\t\n", false},
        {"60 units in German", "1\tx\ta\t" + QByteArray(60, 'b') + "\n", false},
        {"surrogate pair counts two", "1\tx\t" + u58 + "\xf0\x9f\x98\x80\t\n", false},
        {"59 units with umlauts", "1\tx\t" + QByteArray(57, 'a') + "\xc3\xa4\xc3\xb6\t\n", true},
        {"duplicate number", "5\tx\ta\tb\n5\ty\tc\td\n", false},
        {"number 2048", "2048\tx\ta\tb\n", false},
        {"negative number", "-1\tx\ta\tb\n", false},
        {"three columns", "1\tx\ta\n", false},
        {"five columns", "1\tx\ta\tb\tc\n", false},
        {"bad UTF-8", "1\tx\t\xc3\t\n", false},
        {"overlong UTF-8", "1\tx\t\xc0\xaf\t\n", false},
        {"empty English", "1\tx\t\tb\n", false},
        {"location 31 characters", "1\t" + QByteArray(31, 'l') + "\ta\tb\n", false},
        {"location not ASCII", "1\tOrt\xc3\xa4\ta\tb\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so an output file left by an earlier case cannot satisfy or
        // spoil the check for existence.
        TempDir dir;
        const QString table = dir.write(QStringLiteral("texts.tsv"), c.table);
        const QString out = dir.file(QStringLiteral("out.qzw"));
        QProcess p;
        p.start(QStringLiteral(KAVLO_LANGGEN), {table, out});
        ASSERT_TRUE(p.waitForFinished(30000));
        // The exit code means something only after a normal exit, so a crash counts as a rejection
        // here and does not match a case that should succeed.
        EXPECT_EQ(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, c.ok)
            << p.readAllStandardError().toStdString();
        // langgen reads the whole table before it writes, so a rejected table must leave no output
        // at all.
        EXPECT_EQ(QFile::exists(out), c.ok);
        if (c.ok) {
            // The size does not depend on the table: the good case with two lines still gives all
            // 65,536 records, most of them without text.
            EXPECT_EQ(QFile(out).size(), 10223616);
        }
    }
}

TEST(LanguageFileGenerator, GermanFallsBackToEnglish) {
    TempDir dir;
    const QString table = dir.write(QStringLiteral("texts.tsv"), "1\tA\tYes\tJa\n2\tB\tNo\t\n");
    QProcess p;
    // The output gets the loader's file name, so the same file can be read back through TLanguage
    // and checked from generator to gettext().
    p.start(QStringLiteral(KAVLO_LANGGEN), {table, dir.file(QString::fromLatin1(TLanguage::filename))});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0);
    TLanguage::reset();
    TLanguage::setdir(dir.path());
    // Number 2 has an empty German column and gives "No" for code 1. Code 5 has no column and gets
    // English. Number 3 is not in the table, so its record is empty.
    const std::tuple<std::uint8_t, int, const char*> cases[] = {
        {0, 1, "Yes"}, {1, 1, "Ja"}, {1, 2, "No"}, {5, 1, "Yes"}, {1, 3, ""},
    };
    for (const auto& [code, nr, text] : cases) {
        TLanguage::loadtexts(code);
        EXPECT_EQ(TLanguage::gettext(static_cast<std::uint16_t>(nr)), QString::fromLatin1(text));
    }
    // This test has no fixture to clean up after it, so it resets the shared state itself;
    // otherwise TLanguage would keep these texts and a folder that is about to go.
    TLanguage::reset();
}

}  // namespace
