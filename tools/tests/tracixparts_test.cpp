// The debugging tool without its windows: the frame viewer's decoders, the message table and its
// file, the send templates and their records, the command line, and the browser's page over real
// hourly files (runs, filters, the search by time, timeouts, the trace of a request).

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QProcess>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/FileSizeLimit.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "tools/Tracix30ExtFrameRows.h"
#include "tools/Tracix30MainPage.h"
#include "tools/Tracix30MsgEdTable.h"
#include "tools/Tracix30SendMsgSlots.h"
#include "tools/tests/TracixMessages.h"

using namespace kavlo;
using namespace kavlo::tracix;
namespace kt = kavlo::testing;
using kavlo::testing::Can3FileBuilder;
using kavlo::testing::EnvGuard;
using kavlo::testing::NowGuard;
using kavlo::testing::TempDir;
using kavlo::testing::TzGuard;
using kavlo::testing::at;
using kavlo::testing::kSecond;
using kavlo::testing::message;

namespace {



// ---- the frame viewer ----

struct FrameCase {
    const char* name;
    // The count of data bytes, and in every case below `data` holds exactly that many. The viewer
    // must give n + 6 rows: five above the data, one per byte and a blank one at the end, so data
    // byte i stands in row 5 + i.
    int n;
    std::uint8_t cmd;
    std::vector<int> data;
    // Whether the frame can be traced does not depend on its fields having been decoded: command
    // 14 with 7 bytes and command 115 one byte short show plain rows and are still traceable,
    // while command 201 is not traceable at any of the lengths tried.
    bool traceable;
    // row, column, text
    std::vector<std::tuple<int, int, const char*>> cells;
};

// Walks the decoders to both sides of their limits. A decoded field puts its name and value into
// the row of its first byte; a byte outside a field shows its index, two hex digits and its
// decimal value. With command 14 the three bytes 01 02 03 read low byte first as 030102, which is
// 196866, and row 7 inside that field still shows its plain index 2.
TEST(TracixFrame, Decoders) {
    // Seventy zero bytes whose first one is the character '1' (0x31). The cases cut this one frame
    // at 59, 60, 62, 64 and 70 bytes: nothing is decoded at 59, the basic fields from 60, a
    // three-byte field at byte 60 when there are 64, and a two-byte field at byte 63 when there
    // are 70. Bytes left over stay plain rows.
    std::vector<int> fdat(70, 0);
    fdat[0] = '1';
    // The length has to fit the entry count: 24 bytes come before the entries and each entry takes
    // 6, so two entries need 24 + 2 * 6 = 36 bytes. With 35 bytes, or with another version in byte
    // 22, the frame falls back to plain rows.
    std::vector<int> st5(36, 0);
    st5[6] = 2;    // two entries
    st5[22] = 5;   // version 5
    // Bytes 2 and 3 carry the TR-ID with the high byte first: 0x07 and 0x21 show as 0721 and as Z7
    // #33.
    st5[2] = 0x07;
    st5[3] = 0x21;
    st5[24] = 0x04;
    st5[25] = 0x09;
    // The last two bytes are the second entry's run time, low byte first this time: 0x10, 0x01 is
    // 0x0110, shown as 272.
    st5[34] = 0x10;
    st5[35] = 0x01;
    std::vector<int> st6 = st5;
    st6[22] = 6;
    std::vector<int> fd4 = fdat;
    fd4[0] = '4';
    // Copies the first n elements. n must not be greater than the vector's size, as the iterator
    // would then run past its end.
    const auto prefix = [](const std::vector<int>& v, int n) { return std::vector<int>(v.begin(), v.begin() + n); };
    const FrameCase cases[] = {
        {"n = 0", 0, 3, {}, false, {{1, 0, "Count"}, {1, 2, "12"}, {2, 0, "Sender"}, {2, 1, "0301"}, {2, 2, "Z3 S1"},
                                     {3, 2, "Z3 PC"}, {4, 1, "03"}, {5, 0, ""}, {5, 3, ""}}},
        {"command 14", 6, 14, {0x07, 0x01, 0x02, 0x03, 0x45, 0x10}, true,
         {{5, 0, "[2]TR-ID"}, {5, 1, "0307"}, {5, 2, "Z3 #7"}, {6, 1, "030102"}, {6, 2, "196866"}, {7, 0, "2"},
          {9, 2, "SP:4 Prio:5"}, {10, 0, "[1]AnfraTyp"}, {11, 0, ""}}},
        {"command 14 of 7 bytes", 7, 14, {0x07, 1, 2, 3, 0x45, 0x10, 9}, true, {{5, 0, "0"}, {5, 1, "07"}, {11, 2, "9"}}},
        {"command 14 without 0x10", 6, 14, {0x07, 1, 2, 3, 0x45, 0x11}, true, {{10, 0, "5"}, {10, 1, "11"}}},
        {"201 '4'", 70, 201, fd4, false, {{5, 0, "0"}, {5, 1, "34"}}},
        {"201 of 59", 59, 201, prefix(fdat, 59), false, {{5, 0, "0"}, {5, 2, "49"}}},
        {"201 of 60", 60, 201, prefix(fdat, 60), false,
         {{5, 0, "[1] FDat-Typ"}, {5, 1, "0031"}, {6, 0, "[1] TAN"}, {7, 0, "2"}, {61, 0, "[4] CID1"}, {64, 0, "59"},
          {65, 0, ""}}},
        {"201 of 62", 62, 201, prefix(fdat, 62), false, {{65, 0, "60"}, {66, 0, "61"}, {66, 1, "00"}, {67, 0, ""}}},
        {"201 of 64", 64, 201, prefix(fdat, 64), false, {{65, 0, "[3] Dest1M"}, {67, 0, "62"}, {68, 0, "63"}, {68, 1, "00"}}},
        {"201 of 70", 70, 201, fdat, false, {{68, 0, "[2] Distance"}, {69, 0, "64"}, {70, 0, "65"}, {74, 0, "69"}, {75, 0, ""}}},
        {"115 version 5, two entries in 36 bytes", 36, 115, st5, true,
         {{5, 0, "[2] Better"}, {7, 0, "[2] TR-ID"}, {7, 1, "0721"}, {7, 2, "Z7 #33"}, {29, 0, "[2] TrcZoneDev 0"},
          {29, 2, "Z4 D9"}, {31, 0, "[1] Metrik 0"}, {35, 0, "[2] TrcZoneDev 1"}, {39, 0, "[2] TrRunTime 1"},
          {39, 1, "0110"}, {39, 2, "272"}, {28, 0, "[1] DestGrp"}, {41, 0, ""}}},
        {"115 version 5, one byte short", 35, 115, prefix(st5, 35), true, {{5, 0, "0"}, {7, 1, "07"}}},
        {"115 version 6", 36, 115, st6, true, {{5, 0, "0"}, {27, 0, "22"}}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = message(c.n, at(10, 0, 0), c.cmd, {});
        for (std::size_t i = 0; i < c.data.size(); ++i) m->data[i] = std::uint8_t(c.data[i]);
        // Command 14 carries only the low byte of its TR-ID, in data byte 0. The high byte is the
        // low byte of the receiver, so receiver 0x0203 and data byte 0x07 give 0307.
        if (c.cmd == 14) m->receiver = 0x0203;
        FrameRows rows;
        ASSERT_TRUE(rows.showframe(*m, 12));
        // This has to be an assertion that stops the test, because the cell checks below index the
        // rows directly and would read out of range in a table that is too short.
        ASSERT_EQ(int(rows.rows().size()), c.n + 6);
        EXPECT_EQ(rows.traceable(), c.traceable);
        for (const auto& [r, col, text] : c.cells)
            EXPECT_EQ(rows.rows()[std::size_t(r)][std::size_t(col)], QString::fromUtf8(text)) << "row " << r << " col " << col;
        // The last row is blank in all four columns, and every data row has its raw byte.
        for (const QString& cell : rows.rows().back()) EXPECT_TRUE(cell.isEmpty());
        // The raw byte is in column 3 and takes two characters for small values too, whether or
        // not a decoder has named the row.
        for (int i = 0; i < c.n; ++i) EXPECT_EQ(rows.rows()[std::size_t(5 + i)][3].size(), 2);
    }
}

// One FrameRows object is used for several frames in turn, as the viewer does when another frame
// is picked. The rows belong to the latest accepted frame, but the TR-ID and the position stay
// those of the last traceable one.
TEST(TracixFrame, LengthsAndStoredState) {
    FrameRows rows;
    auto req = message(6, at(10, 0, 5, 250), 14, {0x21, 1, 2, 3, 0x45, 0x10}, 0x0101, 0x0207);
    ASSERT_TRUE(rows.showframe(*req, 1000));
    // The receiver's low byte 0x07 and data byte 0x21 make 0x0721, which the command line below
    // writes in decimal as 1825.
    EXPECT_EQ(rows.trid(), 0x0721);
    // The second argument of showframe counts in units of 40 bytes, so 1000 becomes position
    // 40000.
    EXPECT_EQ(rows.position(), 40000);
    EXPECT_EQ(rows.tracecommand(),
              QStringLiteral("QZ3xTracix.exe tranalyse 1825 ") + timeargument(req->rxtime) + QStringLiteral(" 40000"));
    // A longer message, then a short other one: exactly n + 6 rows, the request's state kept.
    auto big = message(300, at(10, 1, 0), 201, {'2'});
    ASSERT_TRUE(rows.showframe(*big, 5));
    auto small = message(2, at(10, 2, 0), 9, {1, 2});
    ASSERT_TRUE(rows.showframe(*small, 6));
    // Two data bytes give 2 + 6 = 8 rows. None of the 306 rows of the 300-byte frame before may be
    // left behind.
    EXPECT_EQ(rows.rows().size(), 8u);
    EXPECT_FALSE(rows.traceable());
    EXPECT_EQ(rows.trid(), 0x0721);
    EXPECT_EQ(rows.position(), 40000);
    // Over 65,000 data bytes, or a length below the header: ignored.
    auto huge = message(65001, at(10, 3, 0), 9);
    EXPECT_FALSE(rows.showframe(*huge, 7));
    huge->len = 20;
    EXPECT_FALSE(rows.showframe(*huge, 7));
    // A refused frame must leave the table as it was: these are still the eight rows of the
    // two-byte frame.
    EXPECT_EQ(rows.rows().size(), 8u);
    auto most = message(65000, at(10, 3, 0), 9);
    EXPECT_TRUE(rows.showframe(*most, 7));
    // 65,000 data bytes is the greatest length accepted, one less than the frame refused above.
    EXPECT_EQ(rows.rows().size(), 65006u);
}

// The time goes to a second instance as text on its command line, where it is used to find a
// message again. A rounding in the last bit would make it a different time, so the text has to
// give back the identical double.
TEST(TracixFrame, TimeArgumentReadsBackBitForBit) {
    const TDateTime values[] = {at(10, 0, 5, 250), at(23, 59, 59, 999), 45000.0, 45000.1, 39083.041666666664, 0.0,
                                46095.123456789012};
    for (const TDateTime t : values) {
        const QString text = timeargument(t);
        // Neither a comma nor an exponent may appear, whatever the value: 0.0 and the long
        // fractions are the ones likely to bring them out.
        EXPECT_FALSE(text.contains(u',')) << text.toStdString();
        EXPECT_FALSE(text.contains(u'e')) << text.toStdString();
        TDateTime back = -1;
        ASSERT_TRUE(readtimeargument(text, back)) << text.toStdString();
        // Comparing the bytes is stricter than ==, which would also take -0.0 for 0.0.
        EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0) << text.toStdString();
    }
    TDateTime t = 0;
    EXPECT_FALSE(readtimeargument(QStringLiteral("abc"), t));
    EXPECT_FALSE(readtimeargument(QString(), t));
    // A thousands separator is refused rather than skipped, so the text cannot be read as 1000.5.
    EXPECT_FALSE(readtimeargument(QStringLiteral("1,000.5"), t));
}

// ---- the message table ----

msgentry entry(int cmd, int dat0 = 0, int f0 = 0, int prio = 255, int ccf = 0, int display = 1, const char* text = "E") {
    // Starts from the default entry, so that the fields not given here have the values an unused
    // table entry has. With the default arguments the entry takes the command whatever its data,
    // priority and devices are: mask 0 looks at no bit of data byte 0, and priority 255 stands for
    // any.
    msgentry e = TQZFE::defaultmsgentry();
    e.CMD = std::uint8_t(cmd);
    e.dat0 = std::uint8_t(dat0);
    e.Filter0 = std::uint8_t(f0);
    e.Prio = std::uint8_t(prio);
    e.CCFilter = std::uint8_t(ccf);
    e.Display = std::uint8_t(display);
    setentrytext(e, QString::fromUtf8(text));
    return e;
}

// The lookup goes through the table from entry 0 and takes the first entry that fits, so the order
// of the entries is part of their meaning. If nothing fits before the end entry, the name is made
// from the command number, as in "CMD 0x0E/d14".
TEST(TracixTable, Lookup) {
    MsgTable t;
    // Only the bits set in the mask 0xF0 are compared: 0x2F & 0xF0 is 0x20 and fits, 0x30 & 0xF0
    // is 0x30 and does not.
    t.setentry(0, entry(14, 0x20, 0xF0, 255, 0, 1, "request 2x"));
    // The three entries for command 9 go from narrow to wide. This one needs a sender whose low
    // byte is 0, the next one priority 7, and the last one takes the rest; placed first, that last
    // entry would hide the other two.
    t.setentry(1, entry(9, 0, 0, 255, 1, 1, "from CC"));
    t.setentry(2, entry(9, 0, 0, 7, 0, 1, "prio 7"));
    t.setentry(3, entry(9, 0, 0, 255, 0, 1, "any 9"));
    // Display 0 marks a message as hidden, yet the lookup still finds and names it. Leaving it out
    // is up to the caller.
    t.setentry(4, entry(40, 0, 0, 255, 0, 0, "hidden"));
    // The end entry stops the search, so the entry for command 77 behind it is never reached.
    t.setentry(5, entry(255, 0, 0, 255, 0, 255, "end"));
    t.setentry(6, entry(77, 0, 0, 255, 0, 1, "after the end"));
    struct Case {
        const char* name;
        std::uint8_t cmd;
        int d0;
        std::uint8_t prio;
        std::uint16_t sender;
        const char* text;
        int display;
    } cases[] = {
        {"14 with 0x20", 14, 0x20, 5, 0x0303, "request 2x", 1},
        {"14 with 0x2F", 14, 0x2F, 5, 0x0303, "request 2x", 1},
        {"14 with 0x30", 14, 0x30, 5, 0x0303, "CMD 0x0E/d14", 1},
        {"9 from device 0", 9, 0, 5, 0x0300, "from CC", 1},
        {"9 from device 3 at prio 7", 9, 0, 7, 0x0303, "prio 7", 1},
        {"9 from device 3", 9, 0, 5, 0x0303, "any 9", 1},
        {"hidden", 40, 0, 5, 0x0303, "hidden", 0},
        {"past the end entry", 77, 0, 5, 0x0303, "CMD 0x4D/d77", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = message(3, at(10, 0, 0), c.cmd, {c.d0}, c.sender, 0x03FC);
        m->prio = c.prio;
        const msgentry e = t.lookup(*m);
        EXPECT_EQ(entrytext(e), QString::fromUtf8(c.text));
        EXPECT_EQ(e.Display, c.display);
    }
    // The lookup's default.
    const msgentry d = MsgTable::lookupdefault(14);
    EXPECT_EQ(d.BC, 0x00FFFFFFu);
    EXPECT_EQ(d.FC, 0u);
    // The entry made up for an unknown command has priority 0, unlike the default table entry,
    // whose 255 fits any priority.
    EXPECT_EQ(d.Prio, 0);
    // Without a file every entry is the default entry: command 0 is named by entry 0's blank.
    MsgTable fresh;
    auto zero = message(0, at(10, 0, 0), 0);
    EXPECT_EQ(entrytext(fresh.lookup(*zero)), QStringLiteral(" "));
}

// The shipped table: every entry of the table in the repository reads back from the program
// folder's MSGTable.qzw with its name and colours, a message made to match it is named by it, and
// every command the controllers and the programs exchange has a name of its own.
TEST(TracixTable, TheShippedTableNamesItsMessages) {
    const QByteArray bytes = kt::readFile(kt::programDir() + QStringLiteral("MSGTable.qzw"));
    // Checked before loading, because loadbytes fills up a short table with default entries and a
    // cut file would then fail further on with misleading differences.
    ASSERT_EQ(bytes.size(), kTableBytes);
    MsgTable t;
    t.loadbytes(bytes);
    QFile tsv(QStringLiteral(KAVLO_MESSAGES_TSV));
    ASSERT_TRUE(tsv.open(QIODevice::ReadOnly));
    // Counts table entries, not lines of the text file: comments and blank lines take no entry.
    int i = 0;
    for (const QByteArray& raw : tsv.readAll().split('\n')) {
        if (raw.isEmpty() || raw.startsWith('#')) continue;
        const QStringList f = QString::fromUtf8(raw).split(u'\t');
        // The columns up to index 12 are read directly below, so a line with another count has to
        // end the test here.
        ASSERT_EQ(f.size(), 13) << raw.toStdString();
        SCOPED_TRACE(f[10].toStdString());
        // Reads a cell with the editor's own number reader, so decimal and 0x values may be mixed
        // in the text file.
        const auto n = [&](int c) { return MsgTable::cellnumber(f[c]); };
        const msgentry e = t.getentry(i++);
        EXPECT_EQ(entrytext(e), f[10]);
        EXPECT_EQ(e.CMD, n(0));
        EXPECT_EQ(e.Prio, n(7));
        EXPECT_EQ(e.CCFilter, n(8));
        EXPECT_EQ(e.Display, n(9));
        EXPECT_EQ(entrycolor(e.BC), QColor(QStringLiteral("#") + f[11]));
        EXPECT_EQ(entrycolor(e.FC), QColor(QStringLiteral("#") + f[12]));
        // A byte the entry does not look at takes a value no sub-code entry before it names.
        const auto d = [&](int c) { return n(c + 1) ? n(c) : 0xEE; };
        // Builds a message this entry should fit. Columns 1, 3 and 5 hold the data values and the
        // column after each its mask. Bit 0 of column 8 asks for low byte 0 in the sender, bit 1
        // for the same in the receiver; without the bit, an address with another low byte is used,
        // so that an entry wanting low byte 0 does not take the message first.
        auto m = message(3, at(10, 0, 0), std::uint8_t(n(0)), {d(1), d(3), d(5)}, (n(8) & 1) ? 0x0300 : 0x0301,
                         (n(8) & 2) ? 0x0300 : 0x03FC);
        // An entry with 255 takes any priority, so the message gets an ordinary 5; otherwise it
        // needs exactly the entry's own.
        m->prio = n(7) == 255 ? 5 : std::uint8_t(n(7));
        // This checks the order of the table as well as its content: a wider entry standing too
        // early would name the message instead.
        EXPECT_EQ(entrytext(t.lookup(*m)), f[10]);
    }
    // Every entry behind the last one of the text file must be an end entry, with 255 in both
    // fields.
    for (int k = i; k < kEntries; ++k) {
        EXPECT_EQ(t.getentry(k).CMD, 255) << k;
        EXPECT_EQ(t.getentry(k).Display, 255) << k;
    }
    for (const int cmd : {2,   3,   5,   8,   10,  14,  15,  16,  20,  29,  50,  55,  61,  63,  64,  66,  67,
                          68,  69,  70,  71,  73,  81,  115, 140, 150, 151, 152, 153, 154, 155, 164, 165, 168,
                          169, 200, 201, 202, 206, 208, 254}) {
        // The data byte 0x40 is the same for all commands, so each one listed needs an entry that
        // takes this value or does not look at it. A name equal to the made-up "CMD 0x..." text
        // means that no entry fitted.
        auto m = message(1, at(10, 0, 0), std::uint8_t(cmd), {0x40});
        EXPECT_NE(entrytext(t.lookup(*m)), entrytext(MsgTable::lookupdefault(std::uint8_t(cmd)))) << cmd;
    }
}

// The build tool that writes the shipped table refuses a table line it cannot store as it stands.
TEST(TracixTable, TheTableToolRefusesWhatItCannotStore) {
    const QByteArray good = "14\t0x00\t0x00\t0\t0\t0\t0\t255\t0x04\t1\tTransport request\tFFE0B0\t000000\n";
    // Repeats the valid line n times. Equal lines are allowed, so only the count decides the two
    // cases at the limit: of 1,024 entries one has to remain for the end.
    const auto lines = [&](int n) {
        QByteArray t;
        for (int i = 0; i < n; ++i) t += good;
        return t;
    };
    const struct {
        const char* name;
        QByteArray table;
        bool ok;
    } cases[] = {
        {"one entry and comments", "# a comment\n\n" + good, true},
        {"1,023 entries and the end", lines(1023), true},
        {"1,024 entries leave no room for the end", lines(1024), false},
        {"twelve columns", "14\t0\t0\t0\t0\t0\t0\t255\t0\t1\tName\tFFFFFF\n", false},
        {"a byte above 255", "256\t0\t0\t0\t0\t0\t0\t255\t0\t1\tName\tFFFFFF\t000000\n", false},
        {"not a number", "1x\t0\t0\t0\t0\t0\t0\t255\t0\t1\tName\tFFFFFF\t000000\n", false},
        {"21 characters", "14\t0\t0\t0\t0\t0\t0\t255\t0\t1\tTwenty-one characters\tFFFFFF\t000000\n", false},
        {"an empty name", "14\t0\t0\t0\t0\t0\t0\t255\t0\t1\t\tFFFFFF\t000000\n", false},
        {"a colour of three digits", "14\t0\t0\t0\t0\t0\t0\t255\t0\t1\tName\tFFF\t000000\n", false},
        {"an end entry of its own", "255\t0\t0\t0\t0\t0\t0\t255\t0\t255\tEnd\tFFFFFF\t000000\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString table = dir.write(QStringLiteral("messages.tsv"), c.table);
        const QString out = dir.file(QStringLiteral("MSGTable.qzw"));
        QProcess p;
        p.start(QStringLiteral(KAVLO_MSGTABLEGEN), {table, out});
        ASSERT_TRUE(p.waitForFinished(30000));
        // Success needs a normal exit as well as code 0. A crash of the tool therefore counts as a
        // refusal here, and its error output is shown when the result is not the expected one.
        EXPECT_EQ(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, c.ok) << p.readAllStandardError().toStdString();
        // A refused table must leave no output behind; a missing file counts as size 0. An
        // accepted one always has the full size, even with a single entry, as the rest is filled
        // up.
        EXPECT_EQ(files::fileSize(out).value_or(0), c.ok ? kTableBytes : 0);
    }
}

// The editor accepts whatever is typed and makes it fit, where the table tool refuses: numbers
// keep their low 8 bits, so 300 becomes 300 - 256 = 44 and -1 becomes 255, and text that is no
// number becomes 0.
TEST(TracixTable, EditorCells) {
    struct Case {
        const char* name;
        int col;
        const char* text;
        // The command stands in two cells, in decimal in column 0 and as 0x value in column 14.
        // This tells cellstoentry which of the two was edited; the other still holds the old
        // value.
        int cmdcol;
        // A pointer to the member to check, so one loop can compare a different field in each
        // case.
        std::uint8_t msgentry::*field;
        int want;
    } cases[] = {
        {"Prio 300 keeps 44", 7, "300", 0, &msgentry::Prio, 44},
        {"not a number", 8, "abc", 0, &msgentry::CCFilter, 0},
        {"hex data", 1, "0x1F", 0, &msgentry::dat0, 0x1F},
        {"command in decimal", 0, "200", 0, &msgentry::CMD, 200},
        {"command in the 0x column", 14, "0x0E", 14, &msgentry::CMD, 14},
        {"negative", 9, "-1", 0, &msgentry::Display, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the cells of a default entry and changes a single one, so the result depends
        // on that cell alone.
        QStringList cells = MsgTable::entrycells(TQZFE::defaultmsgentry());
        cells[c.col] = QString::fromUtf8(c.text);
        const msgentry e = MsgTable::cellstoentry(cells, c.cmdcol, 0x123456, 0x654321);
        EXPECT_EQ(int(e.*(c.field)), c.want);
        // The colours do not come from the cells but from the last two arguments.
        EXPECT_EQ(e.BC, 0x123456u);
    }
    QStringList cells = MsgTable::entrycells(TQZFE::defaultmsgentry());
    cells[10] = QStringLiteral("a text of more than twenty characters");
    // An entry keeps 20 characters, here including the space at the end; the rest is cut off
    // without an error.
    EXPECT_EQ(entrytext(MsgTable::cellstoentry(cells, 0, 0, 0)), QStringLiteral("a text of more than "));
    EXPECT_EQ(MsgTable::entrycells(entry(14, 0x2A))[14], QStringLiteral("0x0E"));
    EXPECT_EQ(MsgTable::entrycells(entry(14, 0x2A))[1], QStringLiteral("0x2A"));
}

TEST(TracixTable, InsertAndDelete) {
    MsgTable t;
    // The remainder by 250 keeps neighbouring entries distinguishable and stays below 255, the
    // command of the end entry.
    for (int i = 0; i < kEntries; ++i) t.setentry(i, entry(i % 250, 0, 0, 255, 0, 1, "x"));
    t.insertentry(kEntries - 1);  // the last row: nothing changes
    EXPECT_EQ(t.getentry(kEntries - 1).CMD, (kEntries - 1) % 250);
    // Inserting doubles the row: entry 3 now also stands at 4, the old entry 4 moves to 5, and the
    // table's last entry drops out because the size is fixed.
    t.insertentry(3);
    EXPECT_EQ(t.getentry(3).CMD, 3);
    EXPECT_EQ(t.getentry(4).CMD, 3);
    EXPECT_EQ(t.getentry(5).CMD, 4);
    // Deleting moves the following entries up by one. Nothing comes in from behind, so the last
    // entry stays and is there twice.
    t.deleteentry(3);
    EXPECT_EQ(t.getentry(3).CMD, 3);
    EXPECT_EQ(t.getentry(4).CMD, 4);
    EXPECT_EQ(t.getentry(kEntries - 2).CMD, t.getentry(kEntries - 1).CMD);
    // An index outside the table, on either side, reads entry 0.
    EXPECT_EQ(t.getentry(-1).CMD, t.getentry(0).CMD);
    EXPECT_EQ(t.getentry(kEntries).CMD, t.getentry(0).CMD);
}

// A private folder tree for tests that need the program's settings folder and data folder. The
// variables are guarded before the constructor changes PUBLIC, and the temporary folder, declared
// first, is destroyed last.
struct IniRig {
    TempDir dir;
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TQZFE fe;
    QString data;
    QString table;
    IniRig() {
        // The settings folder is found through PUBLIC, so this must come before any call of
        // inidir(). The last character of the path, its separator, is cut off.
        EnvGuard::set("PUBLIC", dir.path().chopped(1));
        data = dir.mkdir(QStringLiteral("data"));
        // The folder for CAN files. The test of the send queue puts its file in here.
        dir.mkdir(QStringLiteral("data/CAN-Data"));
        fe.init(data, 0);
        TQZ3xBasic b;
        table = b.inidir() + QStringLiteral("MSGTable.qzw");
    }
};

TEST(TracixTable, FileRoundTripShortFileAndFullDisk) {
    IniRig rig;
    MsgTable t;
    t.setentry(0, entry(14, 0x20, 0xF0, 255, 0x24, 1, "request"));
    // An entry at the far end as well, so the comparison of all bytes below covers the table's
    // whole range.
    t.setentry(1023, entry(99));
    ASSERT_TRUE(t.savetable(rig.fe));
    EXPECT_EQ(files::fileSize(rig.table).value_or(0), kTableBytes);
    MsgTable back;
    back.loadtable(rig.fe);
    EXPECT_EQ(back.tablebytes(), t.tablebytes());
    // A short file: the entries past its end are the default entry.
    QFile f(rig.table);
    // Entries take 60 bytes, so this leaves two whole ones and half of the third. The half entry
    // must not be read in part: entry 2 comes back as a complete default entry.
    ASSERT_TRUE(f.resize(60 * 2 + 30));
    back.loadtable(rig.fe);
    EXPECT_EQ(entrytext(back.getentry(0)), QStringLiteral("request"));
    EXPECT_EQ(back.getentry(2).Prio, 255);
    EXPECT_EQ(entrytext(back.getentry(2)), QStringLiteral(" "));
    MsgTable frombytes;
    // The same cut at 2 * 60 + 30 = 150 bytes, given as bytes in memory. Both ways of loading have
    // to fill up the table alike.
    frombytes.loadbytes(QByteArrayView(back.tablebytes()).first(150));
    EXPECT_EQ(frombytes.tablebytes(), back.tablebytes());
    // A full disk keeps the old file whole.
    ASSERT_TRUE(t.savetable(rig.fe));
    const QByteArray before = rig.dir.read(QStringLiteral("Kavlo/Kavlo3x/MSGTable.qzw"));
    MsgTable changed;
    {
        // Limits the file size to 4,096 bytes, less than the table needs, so the save fails
        // partway. The block ends the limit before the file is read again.
        kt::FileSizeLimit limit(4096);
        EXPECT_FALSE(changed.savetable(rig.fe));
    }
    // A failed save must not touch the existing table, so the new content may only take its place
    // once it has been written completely.
    EXPECT_EQ(rig.dir.read(QStringLiteral("Kavlo/Kavlo3x/MSGTable.qzw")), before);
}

// ---- the send templates ----

TEST(TracixSlots, IniValuesAndCells) {
    // Without stored values every slot gets the same start: sender 0x0100 and 0 in the other
    // fields checked here.
    IniFile empty;
    slotarray slots;
    loadslots(empty, slots);
    for (int i = 0; i < kSlots; ++i) {
        const sendslot& s = slots[std::size_t(i)];
        EXPECT_EQ(s.sender, 0x0100);
        EXPECT_EQ(s.receiver, 0);
        EXPECT_EQ(s.cmd, 0);
        EXPECT_EQ(s.datalength(), 0);
        EXPECT_EQ(s.group, 0u);
    }
    // A stored slot is 20 bytes in hex: sender 0100, receiver 0200, command 0E, then among others
    // length 06 and priority 05, ten data bytes, and the group in the last byte. Writing the slot
    // again must give the same text.
    const sendslot ex = parseslot(QStringLiteral("010002000E000605000102030405060000000002"));
    EXPECT_EQ(ex.sender, 0x0100);
    EXPECT_EQ(ex.receiver, 0x0200);
    EXPECT_EQ(ex.cmd, 0x0E);
    EXPECT_EQ(ex.datalength(), 6);
    EXPECT_EQ(ex.prio, 5);
    EXPECT_EQ(ex.flags, 0);
    const std::uint8_t want[10] = {1, 2, 3, 4, 5, 6, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(ex.data, want, 10), 0);
    EXPECT_EQ(ex.group, 2u);
    EXPECT_EQ(slotvalue(ex), QStringLiteral("010002000E000605000102030405060000000002"));
    // Bad digits read as 0, the rest of the value still counts.
    const sendslot bad = parseslot(QStringLiteral("01XX02000E"));
    // The whole field is lost, not just the bad digits: 01XX gives 0 and not 0x0100. The text also
    // ends early, and the fields it still holds are read.
    EXPECT_EQ(bad.sender, 0);
    EXPECT_EQ(bad.receiver, 0x0200);

    struct Case {
        const char* name;
        int col;
        const char* text;
        // A check of its own per case, as the cases look at different fields and some at two
        // things together.
        std::function<bool(const sendslot&)> check;
    } cases[] = {
        {"#202 in CMD", 3, "#202", [](const sendslot& s) { return s.cmd == 0xCA; }},
        {"0xCA in CMD stores 0", 3, "0xCA", [](const sendslot& s) { return s.cmd == 0; }},
        {"hex data", 5, "fe", [](const sendslot& s) { return s.data[0] == 0xFE; }},
        {"group 77 is 50", 18, "77", [](const sendslot& s) { return s.group == 50 && slotvalue(s).endsWith(QStringLiteral("32")); }},
        {"zone and sender", 1, "7", [](const sendslot& s) { return s.sender == 0x0107 && s.receiver == 0x0100; }},
        {"length", 15, "12", [](const sendslot& s) { return s.len == 38; }},
        {"text in a number cell", 17, "x", [](const sendslot& s) { return s.prio == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList cells = slotcells(slots[0]);
        // As in the message table's editor test, one changed cell in an otherwise consistent row.
        // Column 3 reads plain hex, or decimal after a '#': #202 is 0xCA, while the prefix in 0xCA
        // makes it unreadable and gives 0. The length cell counts data bytes and len includes 26
        // more, so 12 is stored as 38.
        cells[c.col] = QString::fromUtf8(c.text);
        EXPECT_TRUE(c.check(cellstoslot(cells, slots[0])));
    }
    // The cell shows plain hex without 0x, the form that it also accepts as input.
    EXPECT_EQ(slotcells(ex)[3], QStringLiteral("0E"));
}

// Several instances share one ini file. Saving must therefore start from the file as it is now and
// change only the slots, not write back what this instance read earlier.
TEST(TracixSlots, SaveReadsTheFileAnew) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("t.ini"), "[Main]\r\nTop=5\r\n");
    slotarray slots;
    IniFile none;
    loadslots(none, slots);
    slots[3] = parseslot(QStringLiteral("010002000E000605000102030405060000000002"));
    // Another instance wrote its positions meanwhile: they stay.
    dir.write(QStringLiteral("t.ini"), "[Main]\r\nTop=9\r\n[SendMsg]\r\nLeft=3\r\n");
    // Between loading and saving, the file on disk has changed: Top went from 5 to 9 and a section
    // was added.
    ASSERT_TRUE(saveslots(path, slots));
    IniFile ini(path);
    EXPECT_EQ(ini.readInteger(QStringLiteral("Main"), QStringLiteral("Top"), 0), 9);
    EXPECT_EQ(ini.readInteger(QStringLiteral("SendMsg"), QStringLiteral("Left"), 0), 3);
    EXPECT_EQ(ini.readString(QStringLiteral("MSG"), QStringLiteral("msg3")), QStringLiteral("010002000E000605000102030405060000000002"));
    // Untouched slots are written too, each with its default value: sender 0100 and zeros.
    EXPECT_EQ(ini.readString(QStringLiteral("MSG"), QStringLiteral("msg49")), QStringLiteral("0100000000000000000000000000000000000000"));
}

TEST(TracixSlots, RecordsAndTheQueue) {
    IniRig rig;
    // The empty queue file has to exist before the first record is written; its size at the end
    // tells how many records got in.
    const QString queue = rig.dir.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202603140000.CAN"), {});
    sendslot s = parseslot(QStringLiteral("010002000E000605000102030405060000000002"));
    // len counts 26 bytes more than the data, so this asks for 12 data bytes. The record takes at
    // most 10 and its length is cut to that.
    s.len = 26 + 12;
    s.flags = 1;
    s.prio = 9;
    canmsg20 r = slottorecord(s);
    EXPECT_EQ(r.len, 10);
    EXPECT_EQ(rig.fe.writesendcan(r, true), 0);
    s.prio = 8;
    // With priority 8 in place of 9 the same record is refused with code 5 and nothing is added to
    // the queue.
    EXPECT_EQ(rig.fe.writesendcan(slottorecord(s), true), 5);
    // Bytes at and past the data length are 0; a negative length counts as above 10.
    s = parseslot(QStringLiteral("010002000E000205000102030405060000000002"));
    r = slottorecord(s);
    EXPECT_EQ(r.len, 2);
    EXPECT_EQ(r.data[1], 2);
    // The template still holds 3 in this byte. With a length of 2 it must not go out.
    EXPECT_EQ(r.data[2], 0);
    // 20 is less than the 26 bytes before the data and so gives a length of -6, which is treated
    // like a length above 10.
    s.len = 20;
    EXPECT_EQ(slottorecord(s).len, 10);
    // 32 bytes is a single record: only the first of the two writes reached the file.
    EXPECT_EQ(files::fileSize(queue).value_or(0), 32);
}

// ---- the command line ----

TEST(TracixParams, CommandLine) {
    // The expected result for each command line. Words are matched exactly, with upper and lower
    // case. A bad argument does not reject the line: a zone that is no number or is above 255
    // becomes 1, a bad position becomes 0, and a bad time clears timeok. A zone is read from at
    // most three digits, so Z2549 is 254.
    struct Case {
        const char* name;
        QStringList args;
        params::Kind kind;
        bool timeok;
        TDateTime time;
        int zone;
        // Only the low 16 bits are kept: 65537 is 0x10001 and becomes 1.
        int trid;
        std::int64_t pos;
    } cases[] = {
        {"none", {}, params::Kind::None, false, 0, 1, 0, 0},
        {"online", {QStringLiteral("online")}, params::Kind::Online, false, 0, 1, 0, 0},
        {"Online is no word", {QStringLiteral("Online")}, params::Kind::None, false, 0, 1, 0, 0},
        {"time empty", {QStringLiteral("time"), QString(), QStringLiteral("Z12")}, params::Kind::None, false, 0, 1, 0, 0},
        {"time alone", {QStringLiteral("time")}, params::Kind::None, false, 0, 1, 0, 0},
        {"time", {QStringLiteral("time"), QStringLiteral("45000.5"), QStringLiteral("Z12")}, params::Kind::Time, true, 45000.5, 12, 0, 0},
        {"time with three digits", {QStringLiteral("time"), QStringLiteral("45000.5"), QStringLiteral("Z2549")}, params::Kind::Time, true, 45000.5, 254, 0, 0},
        {"zone above 255", {QStringLiteral("time"), QStringLiteral("45000.5"), QStringLiteral("Z300")}, params::Kind::Time, true, 45000.5, 1, 0, 0},
        {"zone no number", {QStringLiteral("time"), QStringLiteral("45000.5"), QStringLiteral("Zab")}, params::Kind::Time, true, 45000.5, 1, 0, 0},
        {"time not a number", {QStringLiteral("time"), QStringLiteral("x1"), QStringLiteral("Z3")}, params::Kind::Time, false, 0, 3, 0, 0},
        {"tranalyse", {QStringLiteral("tranalyse"), QStringLiteral("1825"), QStringLiteral("46095.4"), QStringLiteral("400")}, params::Kind::Trace, true, 46095.4, 1, 1825, 400},
        {"tranalyse low 16 bits", {QStringLiteral("tranalyse"), QStringLiteral("65537"), QStringLiteral("46095.4"), QStringLiteral("x")}, params::Kind::Trace, true, 46095.4, 1, 1, 0},
        {"tranalyse TR-ID 0", {QStringLiteral("tranalyse"), QStringLiteral("0"), QStringLiteral("46095.4"), QStringLiteral("40")}, params::Kind::Trace, true, 46095.4, 1, 0, 40},
        {"tranalyse no time", {QStringLiteral("tranalyse"), QStringLiteral("5"), QStringLiteral("t")}, params::Kind::Trace, false, 0, 1, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const params p = parseparams(c.args);
        EXPECT_EQ(p.kind, c.kind);
        // Without a known command the other fields mean nothing and are not compared.
        if (c.kind == params::Kind::None) continue;
        EXPECT_EQ(p.timeok, c.timeok);
        // The time is only compared when it could be read; a caller has to look at timeok first in
        // the same way.
        if (c.timeok) {
            EXPECT_EQ(p.time, c.time);
        }
        if (c.kind == params::Kind::Time) {
            EXPECT_EQ(p.zone, c.zone);
        }
        if (c.kind == params::Kind::Trace) {
            EXPECT_EQ(p.trid, c.trid);
            EXPECT_EQ(p.position, c.pos);
        }
    }
    EXPECT_EQ(parseparams({QStringLiteral("online")}).first, QStringLiteral("online"));
}

// ---- the browser's page ----

struct PageRig {
    TempDir dir;
    NowGuard now{encodeDateTime(2026, 3, 15, 12, 0, 0)};
    QString data;
    QString can;
    BrowserPage page;
    MsgTable table;
    QStringList messages;
    explicit PageRig(int rows = 8) {
        data = dir.mkdir(QStringLiteral("data"));
        can = dir.mkdir(QStringLiteral("data/CAN-Data"));
        page.init(data);
        // The page gets the address of the rig's table, so entries that a test sets later take
        // effect at the next load.
        page.settable(&table);
        page.setrowcount(rows);
        // Collects the messages the page would show to the user. The function holds this rig's
        // address, so the rig must not be copied or moved.
        page.message = [this](const QString& m) { messages << m; };
    }
    // Writes one hourly file and returns the position of each message in it, in the order given.
    // The tests compare these with the positions the page reports. `hour` only chooses the file
    // name; the times come from the messages.
    std::vector<std::int64_t> write(TDateTime hour, const std::vector<std::unique_ptr<canmsg3x>>& msgs) {
        Can3FileBuilder b;
        std::vector<std::int64_t> heads;
        for (const auto& m : msgs) heads.push_back(b.add(*m));
        EXPECT_TRUE(b.write(can + kt::can3FileName(hour)));
        return heads;
    }
    // The column comes first, then the row. Row 0 holds no message, so a page of 8 rows shows at
    // most 7, from row 1 on.
    QString cell(int col, int row) const { return page.row(row).text[std::size_t(col)]; }
};

// Equal messages following one another share a row with a count. The five of command 9 become one
// row that shows 5 and the time of the last, 10:00:05; the next one differs in a data byte and
// opens a new row with count 1.
TEST(TracixPage, RunsAndTheStartRow) {
    PageRig rig;
    std::vector<std::unique_ptr<canmsg3x>> msgs;
    msgs.push_back(message(2, at(10, 0, 0), 40, {1, 2}, 0x0901));  // the start row, zone 9
    // Five messages with the same content, one second apart: only the time differs, which does not
    // break the run.
    for (int i = 0; i < 5; ++i) msgs.push_back(message(2, at(10, 0, 1 + i), 9, {1, 2}));
    msgs.push_back(message(2, at(10, 0, 10), 9, {1, 3}));
    rig.write(at(10, 0, 0), msgs);
    rig.table.setentry(0, entry(40, 0, 0, 255, 0, 0, "hidden"));
    // Only zone 3 ticked: the zone 9 message still shows in the start row, hidden or not.
    rig.page.setzone(3, true);
    rig.page.filteractive(true);
    ASSERT_TRUE(rig.page.loadpage(0, true, at(10, 0, 0)));
    EXPECT_EQ(rig.cell(0, 1), QStringLiteral("9"));
    // The start row is not counted as a run and shows 0.
    EXPECT_EQ(rig.cell(20, 1), QStringLiteral("0"));
    EXPECT_EQ(rig.cell(7, 1), QStringLiteral("hidden"));
    EXPECT_EQ(rig.cell(20, 2), QStringLiteral("5"));
    EXPECT_EQ(rig.page.row(2).bg[20], QColor(255, 255, 0));
    EXPECT_EQ(rig.page.row(2).fg[20], QColor(255, 0, 0));
    EXPECT_EQ(rig.cell(21, 2), datetimetostr(at(10, 0, 5)));
    EXPECT_EQ(rig.cell(20, 3), QStringLiteral("1"));
    EXPECT_EQ(rig.cell(9, 3), QStringLiteral("03"));
    EXPECT_TRUE(rig.page.row(4).empty);
    EXPECT_TRUE(rig.page.row(7).empty);
    // The filter found enough to show, so the page did not switch to showing everything.
    EXPECT_FALSE(rig.page.all());
}

// A message passes if its zone or its CC is ticked. With strd set, a CC entry stands for ten
// numbers, so CC 23 belongs to entry 23 / 10 = 2 and CC 5 to entry 0; without it, each number has
// its own entry.
TEST(TracixPage, Filters) {
    struct Case {
        const char* name;
        bool strd;
        std::vector<int> zones;
        std::vector<int> ccentries;
        int zone, cc;
        bool passes;
    } cases[] = {
        {"zone ticked", true, {3}, {}, 3, 1, true},
        {"zone not ticked", true, {4}, {}, 3, 1, false},
        {"strd CC 23 on entry 20", true, {}, {2}, 3, 23, true},
        {"strd CC 5 on entry 0", true, {}, {0}, 3, 5, true},
        {"strd CC 5 not on entry 5", true, {}, {5}, 3, 5, false},
        {"without strd CC 5 on entry 5", false, {}, {5}, 3, 5, true},
        {"without strd CC 23 not on entry 20", false, {}, {20}, 3, 23, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserPage p;
        p.setstrd(c.strd);
        for (const int z : c.zones) p.setzone(z, true);
        for (const int e : c.ccentries) p.setcc(e, true);
        EXPECT_EQ(p.zonefilter(c.zone, c.cc), c.passes);
        // Every case ticks something, which is enough to make the filter active, also where the
        // message itself does not pass.
        EXPECT_TRUE(p.filteractive(true));
    }
    // An installation with CC 5: the activation ticks entry 5 / 10, which lets CC 5 through.
    BrowserPage p;
    p.setcc(p.ccentry(5), true);
    EXPECT_TRUE(p.zonefilter(7, 5));
    // strd both ways keeps the ticks.
    p.setcc(p.ccentry(23), true);
    // Going from tens to single numbers, a ticked entry passes its tick to the first number of its
    // ten: entries 0 and 2 become CC 0 and CC 20. That 23 was the number ticked is no longer
    // known.
    p.setstrd(false);
    EXPECT_EQ(p.ccentries(), 256);
    EXPECT_TRUE(p.ccticked(0));
    EXPECT_TRUE(p.ccticked(20));
    EXPECT_FALSE(p.ccticked(23));
    p.setcc(23, true);
    p.setstrd(true);
    // The way back gathers the ticks by tens: 20 and 23 both end up in entry 2. The numbers 0 to
    // 255 need 26 entries, as 255 / 10 is 25.
    EXPECT_EQ(p.ccentries(), 26);
    EXPECT_TRUE(p.ccticked(0));
    EXPECT_TRUE(p.ccticked(2));
    EXPECT_FALSE(p.ccticked(1));
    p.uncheckccs();
    // No zone was ever ticked on this page, so clearing the CC entries leaves no filter at all.
    EXPECT_FALSE(p.filteractive(true));
    EXPECT_EQ(BrowserPage::rowsfor(10), 3);
    // A row takes 22 units and a remainder adds none: 445 / 22 gives 20. Small sizes still get 3
    // rows, as the line above shows.
    EXPECT_EQ(BrowserPage::rowsfor(22 * 20 + 5), 20);
}

// Follows one page through the moves of the browser: the first page, one row on, a page forward
// and back from the end. The rows keep the positions of their messages, and each move starts from
// one of those.
TEST(TracixPage, NoFilterTicksAllAndThrottle) {
    PageRig rig;
    std::vector<std::unique_ptr<canmsg3x>> msgs;
    // Ten messages that differ in zone, command and data, so none are joined into a run and each
    // row's zone, 1 to 10, tells which message it holds.
    for (int i = 0; i < 10; ++i) msgs.push_back(message(1, at(10, 0, i), std::uint8_t(i), {i}, std::uint16_t(0x0100 * (i + 1) + 1)));
    const auto heads = rig.write(at(10, 0, 0), msgs);
    // Nothing is ticked, so no filter is active. The load below then ticks "All " itself, and
    // reports it once through the callback.
    rig.page.filteractive(true);
    int ticked = 0;
    rig.page.allticked = [&] { ++ticked; };
    ASSERT_TRUE(rig.page.loadpage(0, true, at(10, 0, 0)));
    EXPECT_TRUE(rig.page.all());
    EXPECT_EQ(ticked, 1);
    EXPECT_EQ(rig.cell(0, 7), QStringLiteral("7"));
    // The seven visible rows hold messages 1 to 7, so the last row is index 6.
    EXPECT_EQ(rig.page.lastrow().pos, heads[6]);
    EXPECT_EQ(rig.page.row2().pos, heads[1]);
    // Within the refresh delay a second load is dropped; the load flag lets one through.
    clock::setNow(clock::now() + 50.0 / 86400000.0);
    EXPECT_FALSE(rig.page.loadpage(rig.page.row2().pos, true, rig.page.row2().time));
    // The dropped load must leave the page as it was, still starting with message 1.
    EXPECT_EQ(rig.cell(0, 1), QStringLiteral("1"));
    rig.page.setloadflag();
    EXPECT_TRUE(rig.page.loadpage(rig.page.row2().pos, true, rig.page.row2().time));
    EXPECT_EQ(rig.cell(0, 1), QStringLiteral("2"));
    // Times count in days, hence the division by the milliseconds of a day. After 81 ms a load
    // gets through again without the flag.
    clock::setNow(clock::now() + 81.0 / 86400000.0);
    // PG+: the last row becomes the first.
    EXPECT_TRUE(rig.page.loadpage(rig.page.lastrow().pos, true, rig.page.lastrow().time));
    EXPECT_EQ(rig.cell(0, 1), QStringLiteral("8"));
    // From message 8 only three are left, so the rows from 4 on are blank.
    EXPECT_TRUE(rig.page.row(4).empty);
    // Backward from the newest: it fills the last row.
    rig.page.setloadflag();
    // Puts the newest message into the search buffer and its position into searchpos(), from which
    // the backward load starts.
    ASSERT_TRUE(rig.page.readnewest());
    EXPECT_TRUE(rig.page.loadpage(rig.page.searchpos(), false, rig.page.searchbuffer().rxtime));
    EXPECT_EQ(rig.cell(0, 7), QStringLiteral("10"));
    // Filled from the bottom up, the seven rows hold messages 10 down to 4.
    EXPECT_EQ(rig.cell(0, 1), QStringLiteral("4"));
    EXPECT_EQ(rig.page.beforelast().pos, heads[8]);
}

// One message with unusual values in most fields, so that a single row shows the special texts,
// colours and marks together.
TEST(TracixPage, RowLooks) {
    PageRig rig(4);
    std::vector<std::unique_ptr<canmsg3x>> msgs;
    msgs.push_back(message(3, at(10, 0, 0), 12, {0xAB, 1, 2}, 0x0300, 0x03FC, 7));
    msgs[0]->flags = 0x83;
    msgs[0]->extra[0] = 255;
    msgs[0]->extra[1] = 4;
    msgs[0]->chclass = 9;
    msgs[0]->chnum = 201;
    msgs[0]->prio = 6;
    // These three bytes share column 22, joined with colons and filled up to at least two digits:
    // 05:123:00.
    msgs[0]->aux[0] = 5;
    msgs[0]->aux[1] = 123;
    msgs[0]->aux[2] = 0;
    // The checksum has to be computed last, as the fields changed above were not part of the one
    // the message was built with.
    msgs[0]->chksum = kt::messageChecksum(*msgs[0]);
    rig.write(at(10, 0, 0), msgs);
    rig.table.setentry(0, entry(12, 0, 0, 255, 0x24 | 0x08, 1, "marked"));
    rig.page.setall(true);
    ASSERT_TRUE(rig.page.loadpage(0, true, at(10, 0, 0)));
    const rowview& v = rig.page.row(1);
    EXPECT_EQ(v.rowcolor, QColor(255, 0, 0));
    EXPECT_EQ(v.text[18], QStringLiteral("Y"));
    EXPECT_EQ(v.bg[18], QColor(0, 255, 0));
    EXPECT_EQ(v.text[5], QStringLiteral("4"));
    EXPECT_EQ(v.text[6], QStringLiteral("--"));
    EXPECT_EQ(v.bg[10], QColor(255, 255, 0));      // data byte 2, marked by bits 4 to 6
    EXPECT_EQ(v.bg[8], QColor(0x83, 0xD5, 0xFF));  // data byte 0, marked by bits 6 and 7
    // The data bytes start at column 8, so column 11 is the fourth, which this three-byte message
    // does not have.
    EXPECT_TRUE(v.face[11]);
    EXPECT_EQ(v.text[11], QString());
    EXPECT_EQ(v.text[24], QStringLiteral("??"));
    EXPECT_EQ(v.text[26], QStringLiteral("7"));
    EXPECT_EQ(v.text[1], QStringLiteral("CC"));
    EXPECT_EQ(v.text[4], QStringLiteral("PC"));
    // The other cells, as the row's fields give them (the start row counts 0).
    const char* const cells[][2] = {{"0", "3"}, {"3", "3"},  {"7", "marked"}, {"8", "AB"},        {"9", "01"},
                                    {"10", "02"}, {"19", "6"}, {"20", "0"},     {"22", "05:123:00"}, {"23", "0"},
                                    {"25", "201"}};
    // The column number is kept as text beside the expected cell, so one plain table of strings
    // serves for both.
    for (const auto& c : cells) EXPECT_EQ(v.text[std::size_t(std::atoi(c[0]))], QLatin1String(c[1])) << c[0];
    EXPECT_EQ(v.text[21], datetimetostr(at(10, 0, 0)));
    EXPECT_EQ(channelclassname(3), QStringLiteral("QZW"));
}

// Inside a file the search takes the last message at or before the time, however close the next
// one is. Before the first message of a file it compares with the end of the earlier file and
// takes the nearer: 10:00:01 is 1.1 s after 9:59:59.900 and 9 s before 10:00:10, while 10:00:08 is
// only 2 s before it.
TEST(TracixPage, SearchTime) {
    PageRig rig;
    std::vector<std::unique_ptr<canmsg3x>> nine, ten;
    nine.push_back(message(1, at(9, 10, 0), 1));
    nine.push_back(message(1, at(9, 59, 59, 900), 2));
    // Messages every 10 s from 10:00:10 to 10:06:40, with 1, 21 or 41 data bytes in turn, so the
    // records differ in size and a position cannot be worked out from a message's number.
    for (int i = 0; i < 40; ++i) ten.push_back(message(1 + i % 3 * 20, at(10, 0, 10 + i * 10), std::uint8_t(10 + i)));
    const auto h9 = rig.write(at(9, 0, 0), nine);
    const auto h10 = rig.write(at(10, 0, 0), ten);
    struct Case {
        const char* name;
        TDateTime t;
        bool fails;
        std::uint8_t cmd;
    } cases[] = {
        {"exactly a message", at(10, 2, 0), false, 10 + 11},
        {"between two: the one before", at(10, 2, 5), false, 10 + 11},
        {"just before the next", at(10, 2, 9, 990), false, 10 + 11},
        {"before the first, the earlier file nearer", at(10, 0, 1), false, 2},
        {"before the first, the first nearer", at(10, 0, 8), false, 10},
        {"after the last of the file", at(10, 59, 0), false, 10 + 39},
        {"an hour without a file", at(11, 30, 0), true, 0},
        {"at the file's first", at(9, 10, 0), false, 1},
        {"between the two of an earlier file", at(9, 54, 0), false, 1},
    };
    (void)h9;
    (void)h10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The search buffer is both input and output: the wanted time goes in through rxtime, and
        // the message found replaces it. It must be set anew for each search.
        rig.page.searchbuffer().rxtime = c.t;
        // searchtime() returns true when it fails, the opposite of most calls on the page. An hour
        // without a file fails even though earlier hours have messages.
        EXPECT_EQ(rig.page.searchtime(), c.fails);
        if (!c.fails) {
            EXPECT_EQ(rig.page.searchbuffer().cmd, c.cmd);
        }
    }
}

TEST(TracixPage, NoFileAndOtherFiles) {
    PageRig rig;
    // Position 0 with time 0.0 asks for the oldest page there is. With an empty folder the load
    // fails and tells the user.
    ASSERT_FALSE(rig.page.loadpage(0, true, 0.0));
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("No CAN-file found!")});
    // Old-form, send-queue and older-form files, and a zeroed stretch.
    kt::OldFormFileBuilder old;
    old.add(kt::sampleOldRecord(at(9, 0, 1)));
    ASSERT_TRUE(old.write(rig.can + kt::oldFormFileName(at(9, 0, 0))));
    // A send queue lies in the same folder as the hourly files. Its 64 bytes must not be taken for
    // messages.
    rig.dir.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202603140000.CAN"), QByteArray(64, '\1'));
    Can3FileBuilder b;
    b.addOldForm(*message(2, at(10, 0, 0), 31, {5, 6}));
    b.add(*message(2, at(10, 0, 1), 32, {5, 6}));
    // Keeps the position of the third record so that just this one can be overwritten with zeros.
    const std::int64_t z = b.add(*message(2, at(10, 0, 2), 33, {5, 6}));
    b.zeroRecords(z, 1);
    b.add(*message(2, at(10, 0, 3), 34, {5, 6}));
    ASSERT_TRUE(b.write(rig.can + kt::can3FileName(at(10, 0, 0))));
    rig.page.setall(true);
    // The clock stands still in this rig, so without the flag this load could fall into the
    // refresh delay.
    rig.page.setloadflag();
    ASSERT_TRUE(rig.page.loadpage(0, true, 0.0));
    // The first row comes from the 10 o'clock file, although the older-form file is an hour
    // earlier: the page passes over that one. The old-form record inside the newer file is shown.
    EXPECT_EQ(rig.cell(7, 1), QStringLiteral("CMD 0x1F/d31"));
    EXPECT_EQ(rig.cell(7, 2), QStringLiteral("CMD 0x20/d32"));
    // The zeroed record ends what the page can read.
    EXPECT_TRUE(rig.page.row(3).empty);
}

// Old hourly files emptied by hand before the current one, and an hour just begun after it: the
// first page and "NOW" pass over them to the messages (a torn record at the edge does not count as
// empty: follow mode keeps the last whole message then).
TEST(TracixPage, EmptyFilesAtTheEdgesArePassedOver) {
    PageRig rig;
    // Empty, or less than one record.
    for (const int hour : {7, 8, 11})
        rig.dir.write(QStringLiteral("data/CAN-Data/") + kt::can3FileName(at(hour, 0, 0)), QByteArray(hour == 8 ? 10 : 0, '\0'));
    // With nothing but empty files the page behaves as with no file at all, including the message
    // to the user.
    ASSERT_FALSE(rig.page.loadpage(0, true, 0.0));
    EXPECT_EQ(rig.messages, QStringList{QStringLiteral("No CAN-file found!")});
    EXPECT_FALSE(rig.page.readnewest());
    rig.messages.clear();
    std::vector<std::unique_ptr<canmsg3x>> msgs;
    msgs.push_back(message(2, at(10, 0, 0), 41, {1}));
    msgs.push_back(message(2, at(10, 0, 1), 42, {2}));
    msgs.push_back(message(2, at(10, 0, 2), 43, {3}));
    // The only file with messages lies between the empty ones, at 7 and 8 before it and at 11
    // after it.
    const std::vector<std::int64_t> heads = rig.write(at(10, 0, 0), msgs);
    rig.page.setall(true);
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "first page" : "backward");
        rig.page.setloadflag();
        ASSERT_TRUE(rig.page.loadpage(0, forward, 0.0));
        // Row 1 is the start when loading forward, the last row when loading backward.
        const int start = forward ? 1 : rig.page.rowcount() - 1;
        EXPECT_EQ(rig.cell(7, start), forward ? QStringLiteral("CMD 0x29/d41") : QStringLiteral("CMD 0x2B/d43"));
        // After a load the current position is that of the message read last: the newest one going
        // forward, the oldest one going backward.
        EXPECT_EQ(rig.page.currentpos(), forward ? heads.back() : heads.front());
    }
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(u'|').toStdString();
    ASSERT_TRUE(rig.page.readnewest());
    EXPECT_EQ(rig.page.searchbuffer().cmd, 43);
    EXPECT_EQ(rig.page.searchpos(), heads.back());
}

TEST(TracixPage, Timeouts) {
    PageRig rig(4);
    std::vector<std::unique_ptr<canmsg3x>> msgs;
    msgs.push_back(message(1, at(10, 0, 0), 1, {}, 0x0301));
    // The data byte counts up, so these messages do not form a run and each would need its own
    // row.
    for (int i = 0; i < 30; ++i) msgs.push_back(message(1, at(10, 0, 1 + i), 2, {i}, 0x0401));
    rig.write(at(10, 0, 0), msgs);
    // Every look at the clock moves it on by 5 s: a search that finds nothing runs into its timeouts.
    TDateTime stepped = encodeDateTime(2026, 3, 15, 12, 0, 0);
    // Replaces the page's clock with one that moves by itself, so the timeouts come after a few
    // looks at it and the test does not have to wait. The function changes the local variable,
    // which must live as long as the page uses it.
    rig.page.now = [&] { return stepped += 5 * kSecond; };
    QStringList status;
    rig.page.status = [&](const QString& s) { status << s; };
    // Only zone 3 ticked: the first timeout ticks "All " and the zone 4 messages pass from then on.
    rig.page.setzone(3, true);
    rig.page.filteractive(true);
    ASSERT_TRUE(rig.page.loadpage(0, true, at(10, 0, 0)));
    EXPECT_TRUE(rig.page.all());
    // A single timeout: once everything is let through, the next messages fill the rows at once.
    EXPECT_EQ(status, QStringList{QStringLiteral("Timeout")});
    EXPECT_EQ(rig.cell(0, 2), QStringLiteral("4"));
    EXPECT_EQ(rig.cell(0, 3), QStringLiteral("4"));
    // In trace mode "All " does not help: the third timeout ends the row's search and the page.
    status.clear();
    // Trace mode selects by TR-ID, and no message in this file belongs to 0x0721, so each search
    // goes on until its timeouts end it.
    rig.page.settracemode(0x0721);
    ASSERT_TRUE(rig.page.findtrstart(0, at(10, 0, 0)));
    rig.page.setloadflag();
    ASSERT_TRUE(rig.page.loadpage(0, true, at(10, 0, 0)));
    EXPECT_EQ(status.size(), 3);
    EXPECT_TRUE(rig.page.row(2).empty);
    EXPECT_TRUE(rig.page.row(3).empty);
}

// Goes from one frame back to the request that started it, and from there forward through
// everything with the same TR-ID. The request at 5.1 s is 4.9 s before the given frame and is
// found; the one at 4 s is 6 s before it and too old.
TEST(TracixPage, Trace) {
    PageRig rig;
    std::vector<std::unique_ptr<canmsg3x>> msgs;
    msgs.push_back(message(6, at(12, 0, 4), 14, {0x21, 1, 2, 3, 0x45, 0x10}, 0x0101, 0x0207));        // 6 s early
    msgs.push_back(message(6, at(12, 0, 5, 100), 14, {0x21, 1, 2, 3, 0x45, 0x10}, 0x0101, 0x0207));   // found
    msgs.push_back(message(2, at(12, 0, 6), 9, {1, 2}));                                                // other command
    msgs.push_back(message(6, at(12, 0, 7), 14, {0x22, 1, 2, 3, 0x45, 0x10}, 0x0101, 0x0207));        // other request
    msgs.push_back(message(24, at(12, 0, 10), 115, {0, 0, 0x07, 0x21}));                                // the given frame
    // Command 15 carries the TR-ID in its first two bytes, command 115 in bytes 2 and 3. The trace
    // has to look in the right place for each command.
    msgs.push_back(message(24, at(12, 0, 30), 15, {0x07, 0x21, 1}));
    msgs.push_back(message(24, at(12, 1, 1), 15, {0x07, 0x21, 2}));                                     // 51 s later
    msgs.push_back(message(24, at(12, 1, 2), 15, {0x07, 0x21, 3}));
    const auto heads = rig.write(at(12, 0, 0), msgs);
    rig.page.settracemode(0x0721);
    rig.page.setall(true);
    // Needs the position and the time of the given frame. On success startpos() and requesttime()
    // describe the request, and the page is loaded from these.
    ASSERT_TRUE(rig.page.findtrstart(heads[4], at(12, 0, 10)));
    EXPECT_EQ(rig.page.startpos(), heads[1]);
    EXPECT_EQ(rig.page.requesttime(), at(12, 0, 5, 100));
    ASSERT_TRUE(rig.page.loadpage(rig.page.startpos(), true, rig.page.requesttime()));
    EXPECT_EQ(rig.cell(21, 1), datetimetostr(at(12, 0, 5, 100)));
    // Command 9 and the request for 0x0722 lie between the two in the file and are left out.
    EXPECT_EQ(rig.cell(7, 2), QStringLiteral("CMD 0x73/d115"));
    EXPECT_EQ(rig.cell(7, 3), QStringLiteral("CMD 0x0F/d15"));
    // The trace ends at the gap in time: the messages from 12:01:01 on have the right TR-ID but
    // come too late.
    EXPECT_TRUE(rig.page.row(4).empty);
    // A position that names no frame.
    bool closed = false;
    rig.page.closeprogram = [&] { closed = true; };
    // There is no file for 15:00. A trace that cannot find its frame has nothing to show, so it
    // reports this and asks for the program to be closed.
    EXPECT_FALSE(rig.page.findtrstart(40, at(15, 0, 0)));
    EXPECT_TRUE(closed);
    EXPECT_EQ(rig.messages.back(), QStringLiteral("TR-Message not found! -> Close"));
}

// ---- texts in the system's locale ----
// The suite TracixLocale runs here in the locale ctest gives, and again in child processes of this
// executable started with LC_ALL set to other locales (Qt takes the system locale from it).

// The locale a child run was started for; empty in the run ctest starts.
QString childlocale() { return qEnvironmentVariable("KAVLO_TRACIX_LOCALE"); }

TEST(TracixLocale, TimeArgumentWithTheLocaleSeparator) {
    // The separator Qt takes from the environment of this process; it decides which texts are
    // readable below.
    const QString point = QLocale::system().decimalPoint();
    // Makes sure that the child run really got its locale. Otherwise the comma would go untested
    // and the run would still pass.
    if (childlocale() == QStringLiteral("de_DE")) {
        ASSERT_EQ(point, QStringLiteral(","));
    }
    const TDateTime values[] = {at(10, 0, 5, 250), at(23, 59, 59, 999), 46095.123456789012, 39083.041666666664, 45000.0};
    for (const TDateTime t : values) {
        SCOPED_TRACE(t);
        // As the history viewer writes it: the system's separator, and the plain point.
        QString system = QString::number(t, 'g', QLocale::FloatingPointShortest);
        const QString dot = system;
        system.replace(u'.', point);
        // Both spellings must give the same time in every locale, as the sender may write either
        // of them.
        for (const QString& text : {system, dot}) {
            const params p = parseparams({QStringLiteral("time"), text, QStringLiteral("Z12")});
            EXPECT_EQ(p.kind, params::Kind::Time);
            ASSERT_TRUE(p.timeok) << text.toStdString();
            EXPECT_EQ(std::memcmp(&p.time, &t, sizeof t), 0) << text.toStdString();
            EXPECT_EQ(p.zone, 12);
        }
        // The frame viewer's "TR-Trace" line, as the second instance reads it.
        FrameRows rows;
        rows.showframe(*message(24, t, 115, {0, 0, 0x07, 0x21}), 9);
        // Splits the line at spaces and drops the program's name, which leaves the arguments as
        // the started instance gets them. This works because none of them contains a space.
        const params p = parseparams(rows.tracecommand().split(u' ').mid(1));
        EXPECT_EQ(p.kind, params::Kind::Trace);
        ASSERT_TRUE(p.timeok) << rows.tracecommand().toStdString();
        EXPECT_EQ(std::memcmp(&p.time, &t, sizeof t), 0) << rows.tracecommand().toStdString();
        EXPECT_EQ(p.trid, 0x0721);
        // The viewer's number 9 becomes the position 9 * 40 = 360.
        EXPECT_EQ(p.position, 9 * 40);
    }
    // A comma is no separator where the locale's is the point.
    const params comma = parseparams({QStringLiteral("time"), QStringLiteral("45000,5"), QStringLiteral("Z3")});
    // The expected result follows from the locale: with a comma as its separator 45000,5 is
    // 45000.5, elsewhere it is no number.
    EXPECT_EQ(comma.timeok, point == QStringLiteral(","));
    if (comma.timeok) {
        EXPECT_EQ(comma.time, 45000.5);
    }
}

// The suite's name differs from TracixLocale by its last letter, so the filter "TracixLocale.*"
// given to the children does not select this test and they do not start children of their own.
TEST(TracixLocales, InChildProcesses) {
    // A second stop for a child that is run without the filter.
    if (!childlocale().isEmpty()) GTEST_SKIP() << "a child run";
    for (const char* name : {"de_DE", "en_US", "fr_CA", "ar_EG", "ko_KR"}) {
        SCOPED_TRACE(name);
        QProcess child;
        // Starts from the full environment and changes two variables, so the child still finds its
        // libraries and folders.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QLatin1String(name) + QStringLiteral(".UTF-8"));
        env.insert(QStringLiteral("KAVLO_TRACIX_LOCALE"), QLatin1String(name));
        child.setProcessEnvironment(env);
        // Joins both output streams, so a failure in the child appears complete in this test's
        // message.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(executablePath(), {QStringLiteral("--gtest_filter=TracixLocale.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // Exit code 0 is not enough: GoogleTest also returns it when the filter selects nothing.
        // The text proves that the one test did run.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
    }
}

}  // namespace
