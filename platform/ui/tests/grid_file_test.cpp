/*
 * Checks how grid content becomes bytes and how bytes become a grid again. CSV output is compared
 * byte for byte with literals, from single fields up to whole exports in two encodings, while the
 * grid's own format is tested by a round trip and with hand-made input. Loading is strict about
 * the header, where an error must leave the grid untouched, and lenient about the records that
 * follow it.
 */
#include <gtest/gtest.h>

#include "platform/ui/Grid.h"
#include "platform/ui/GridFile.h"
#include "platform/ui/GridStore.h"
#include "testing/TempDir.h"

using kavlo::ui::appendCsvField;
using kavlo::ui::Grid;
using kavlo::ui::GridStore;

// A field is quoted when it holds the separator in use, a double quote, CR or LF, and inner quotes
// are doubled. The text a;b therefore needs quotes with ';' but not with a tab, while spaces and
// the comma in 12,5 leave a field bare.
TEST(GridCsv, QuotesOnlyFieldsThatNeedIt) {
    struct Case {
        QString text;
        QChar sep;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("plain"), u';', QStringLiteral("plain")},
        {QString(), u';', QString()},
        {QStringLiteral("a;b"), u';', QStringLiteral("\"a;b\"")},
        {QStringLiteral("a;b"), u'\t', QStringLiteral("a;b")},
        {QStringLiteral("a\tb"), u'\t', QStringLiteral("\"a\tb\"")},
        {QStringLiteral("say \"hi\""), u';', QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("two\nlines"), u';', QStringLiteral("\"two\nlines\"")},
        {QStringLiteral("cr\r"), u';', QStringLiteral("\"cr\r\"")},
        {QStringLiteral(" spaces kept "), u';', QStringLiteral(" spaces kept ")},
        {QStringLiteral("12,5"), u';', QStringLiteral("12,5")},
    };
    for (const Case& c : cases) {
        // appendCsvField() adds to the end of the line, so each case needs a fresh one.
        QString line;
        appendCsvField(line, c.text, c.sep);
        EXPECT_EQ(line, c.expected) << c.text.toStdString();
    }
}

TEST(GridCsv, WritesEveryRowWithCrLfInTheChosenEncoding) {
    kavlo::testing::TempDir dir;
    Grid grid;
    grid.setColCount(3);
    grid.setRowCount(3);
    grid.setColWidth(1, 0);  // hidden columns are written too
    grid.setCell(0, 0, QStringLiteral("Nr"));
    grid.setCell(1, 0, QStringLiteral("Größe"));
    grid.setCell(2, 0, QStringLiteral("€"));
    grid.setCell(0, 1, QStringLiteral("1"));
    grid.setCell(2, 1, QStringLiteral("a;b"));
    // Cells (1, 1), (0, 2) and (2, 2) stay unset; their separators must still be written, as in
    // 1;;"a;b" for row 1.
    grid.setCell(1, 2, QStringLiteral("日本"));

    struct Case {
        bool unicode;
        QChar sep;
        QByteArray expected;
    };
    // The literals are split before "e" because it is a hex digit and would be taken into the
    // escape in front of it. The Unicode output starts with a UTF-8 byte order mark, the 8-bit
    // output has none.
    const Case cases[] = {
        {true, u';',
         QByteArray("\xEF\xBB\xBFNr;Gr\xC3\xB6\xC3\x9F"
                    "e;\xE2\x82\xAC\r\n1;;\"a;b\"\r\n;\xE6\x97\xA5\xE6\x9C\xAC;\r\n")},
        {true, u'\t',
         QByteArray("\xEF\xBB\xBFNr\tGr\xC3\xB6\xC3\x9F"
                    "e\t\xE2\x82\xAC\r\n1\t\ta;b\r\n\t\xE6\x97\xA5\xE6\x9C\xAC\t\r\n")},
        // The 8-bit code page writes a character it lacks as "?".
        {false, u';',
         QByteArray("Nr;Gr\xF6\xDF"
                    "e;\x80\r\n1;;\"a;b\"\r\n;??;\r\n")},
    };
    for (const Case& c : cases) {
        // The same name is used in each pass, so a save must replace the whole former content; the
        // last result is shorter than the ones before it.
        const QString path = dir.file(QStringLiteral("out.csv"));
        ASSERT_TRUE(grid.saveToCSV(path, c.sep, c.unicode));
        EXPECT_EQ(dir.read(QStringLiteral("out.csv")), c.expected) << "unicode " << c.unicode;
    }
}

// The parent folders do not exist, and saving is expected to return false instead of creating
// them.
TEST(GridCsv, AFileThatCannotBeWrittenIsReported) {
    kavlo::testing::TempDir dir;
    Grid grid;
    EXPECT_FALSE(grid.saveToCSV(dir.file(QStringLiteral("missing/folder/out.csv"))));
    EXPECT_FALSE(grid.saveToFile(dir.file(QStringLiteral("missing/folder/out.dat"))));
}

TEST(GridFile, SaveAndLoadKeepSizeAndEveryText) {
    kavlo::testing::TempDir dir;
    Grid saved;
    saved.setColCount(4);
    saved.setRowCount(257);
    // Every third row gets one text, in column r % 4. It contains the separator, quotes and a line
    // break, so reading it back works only if record splitting respects quotes.
    for (int r = 0; r < 257; r += 3) saved.setCell(r % 4, r, QStringLiteral("v%1;\"q\"\nline").arg(r));
    // 256 is not a multiple of 3, so the loop leaves the last row empty and this text alone marks
    // the far corner.
    saved.setCell(3, 256, QStringLiteral("last"));
    const QString path = dir.file(QStringLiteral("grid.dat"));
    ASSERT_TRUE(saved.saveToFile(path));

    Grid loaded;
    loaded.setColCount(2);
    loaded.setRowCount(2);
    // Cell (1, 1) is empty in the saved grid, so the comparison below fails if loading leaves old
    // text behind.
    loaded.setCell(1, 1, QStringLiteral("stale"));
    ASSERT_TRUE(loaded.loadFromFile(path));
    ASSERT_EQ(loaded.colCount(), 4);
    ASSERT_EQ(loaded.rowCount(), 257);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 257; ++r) ASSERT_EQ(loaded.cell(c, r), saved.cell(c, r)) << c << "," << r;
}

TEST(GridFile, DamagedFilesAreRefusedAndLeaveTheGridAlone) {
    kavlo::testing::TempDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // An accepted header reads KavloGrid;1;columns;rows. The counts must be refused when negative,
    // far too large or only partly numeric: "4x" may not pass as 4.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"other file", QByteArray("hello;world\r\n")},
        {"wrong version", QByteArray("KavloGrid;2;1;1\r\nx\r\n")},
        {"negative rows", QByteArray("KavloGrid;1;2;-1\r\n")},
        {"too many rows", QByteArray("KavloGrid;1;2;2147483647\r\n")},
        {"too many columns", QByteArray("KavloGrid;1;99999999;1\r\n")},
        {"count not a number", QByteArray("KavloGrid;1;4x;2\r\n")},
        {"missing count", QByteArray("KavloGrid;1;4\r\n")},
    };
    for (const Case& c : cases) {
        // A small grid with one text shows whether the header is checked before anything is
        // resized or cleared.
        Grid grid;
        grid.setColCount(2);
        grid.setRowCount(2);
        grid.setCell(1, 1, QStringLiteral("kept"));
        const QString path = dir.write(QStringLiteral("bad.dat"), c.bytes);
        EXPECT_FALSE(grid.loadFromFile(path)) << c.name;
        EXPECT_EQ(grid.colCount(), 2) << c.name;
        EXPECT_EQ(grid.rowCount(), 2) << c.name;
        EXPECT_EQ(grid.cell(1, 1), QStringLiteral("kept")) << c.name;
    }
    Grid grid;
    EXPECT_FALSE(grid.loadFromFile(dir.file(QStringLiteral("nothing.dat"))));
}

TEST(GridFile, ShortOrLongRecordsFillWhatTheyHave) {
    // Fewer lines than rows, fewer or more fields than columns, an unterminated quote at the end.
    GridStore s;
    ASSERT_TRUE(kavlo::ui::gridFromBytes(s, QByteArray("KavloGrid;1;2;4\r\na\r\nb;c;d;e\r\n\"open;")));
    // Row 0 has only "a", so its second cell stays empty. Row 1 fills both columns from its first
    // two fields. The open quote runs to the end of the input, which makes its ';' part of the
    // text, and row 3 has no line at all.
    EXPECT_EQ(s.rowCount(), 4);
    EXPECT_EQ(s.text(0, 0), QStringLiteral("a"));
    EXPECT_TRUE(s.text(1, 0).isEmpty());
    EXPECT_EQ(s.text(1, 1), QStringLiteral("c"));
    EXPECT_EQ(s.text(0, 2), QStringLiteral("open;"));
    EXPECT_TRUE(s.text(0, 3).isEmpty());
}
