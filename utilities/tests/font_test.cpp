// The display font: reading hex font files of our own and drawing texts into the 960 x 16 strip.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <functional>

#include "testing/TempDir.h"
#include "utilities/LangTool30Font.h"

using namespace kavlo::languagetool;

namespace {

// Rows as hex digits: `digits` per row, 16 rows.
QByteArray glyph(const char* code, const std::vector<unsigned>& rows, int digits, const char* end = "\n") {
    QByteArray line(code);
    line += ':';
    for (int r = 0; r < 16; ++r)
        line += QByteArray::number(r < int(rows.size()) ? rows[std::size_t(r)] : 0u, 16)
                    .rightJustified(digits, '0')
                    .toUpper();
    return line + end;
}

// Glyph 0: a frame of its first and last columns; 8: an empty 8-pixel glyph (a back step);
// 'A': leftmost pixel in row 0, rightmost in row 1; U+0301: its rightmost pixel in row 2;
// U+4E00: 16 pixels, leftmost in row 0, rightmost in row 15.
QByteArray fixture(bool withBackspace = true, const char* end = "\n") {
    QByteArray f = glyph("0000", std::vector<unsigned>(16, 0x81), 2, end);
    if (withBackspace) f += glyph("0008", {}, 2, end);
    f += glyph("0041", {0x80, 0x01}, 2, end);
    f += glyph("0301", {0, 0, 0x01}, 2, end);
    f += glyph("4E00", {0x8000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0001}, 4, end);
    return f;
}

std::vector<QPoint> black(const QImage& strip) {
    std::vector<QPoint> out;
    for (int y = 0; y < strip.height(); ++y)
        for (int x = 0; x < strip.width(); ++x)
            if (strip.pixelIndex(x, y) == 1) out.emplace_back(x, y);
    return out;
}

int rightmost(const QImage& strip) {
    int m = -1;
    for (const QPoint& p : black(strip)) m = std::max(m, p.x());
    return m;
}

TEST(DisplayFont, ReadsWidthsAndRows) {
    TDisplayFont font;
    ASSERT_EQ(font.loadbytes(fixture()), TDisplayFont::LoadResult::Ok);
    EXPECT_EQ(font.width(u'A'), 8);
    EXPECT_EQ(font.width(0x4E00), 16);
    EXPECT_EQ(font.width(u'B'), 0);
    EXPECT_EQ(font.row(u'A', 0), 0x80);
    EXPECT_EQ(font.row(0x4E00, 15), 0x0001);
    // The last line without LF is not used.
    ASSERT_EQ(font.loadbytes(glyph("0042", {0xFF}, 2, "")), TDisplayFont::LoadResult::Ok);
    EXPECT_EQ(font.width(u'B'), 0);
}

TEST(DisplayFont, StripsOfTheEdgeCases) {
    TDisplayFont font;
    ASSERT_EQ(font.loadbytes(fixture()), TDisplayFont::LoadResult::Ok);
    QImage strip = TDisplayFont::newstrip();
    ASSERT_EQ(strip.format(), QImage::Format_Mono);
    ASSERT_EQ(strip.size(), QSize(960, 16));

    font.renderstrip(QString(59, QLatin1Char('A')), strip);
    EXPECT_EQ(rightmost(strip), 472);
    EXPECT_EQ(strip.pixelIndex(1, 0), 1);
    EXPECT_EQ(strip.pixelIndex(465, 0), 1);
    font.renderstrip(QString(70, QLatin1Char('A')), strip);  // only the first 59 characters
    EXPECT_EQ(rightmost(strip), 472);

    font.renderstrip(QString(59, QChar(0x4E00)), strip);
    EXPECT_EQ(rightmost(strip), 944);
    EXPECT_EQ(strip.pixelIndex(944, 15), 1);

    // The accent goes over its letter, not after it.
    font.renderstrip(QStringLiteral("A\u0301"), strip);
    EXPECT_EQ(black(strip), (std::vector<QPoint>{{1, 0}, {8, 1}, {8, 2}}));

    // No glyph: glyph 0 with its width.
    font.renderstrip(QStringLiteral("B"), strip);
    EXPECT_EQ(rightmost(strip), 8);
    EXPECT_EQ(strip.pixelIndex(1, 5), 1);

    // Two back steps after the first letter reach left of the strip: of the second letter only the
    // column on the strip is drawn.
    font.renderstrip(QStringLiteral("A\b\bA"), strip);
    EXPECT_EQ(black(strip), (std::vector<QPoint>{{1, 0}, {0, 1}, {8, 1}}));

    // A text beyond the end of the strip.
    font.renderstrip(QString(59, QChar(0x4E00)) + QString(10, QChar(0x4E00)), strip);
    EXPECT_EQ(rightmost(strip), 944);

    // A surrogate pair is reported and drawn as two glyphs 0.
    EXPECT_TRUE(font.renderstrip(QStringLiteral("\U0001F600"), strip));
    EXPECT_EQ(rightmost(strip), 16);
    EXPECT_FALSE(font.renderstrip(QStringLiteral("A"), strip));
}

TEST(DisplayFont, BackspaceWithoutItsGlyphIsDrawnAsGlyphZero) {
    TDisplayFont font;
    ASSERT_EQ(font.loadbytes(fixture(false)), TDisplayFont::LoadResult::Ok);
    QImage strip = TDisplayFont::newstrip();
    font.renderstrip(QStringLiteral("A\bA"), strip);
    EXPECT_EQ(rightmost(strip), 24);
    EXPECT_EQ(strip.pixelIndex(9, 3), 1);  // glyph 0's left column
}

TEST(DisplayFont, CrLfLinesGarbleNarrowGlyphsOnly) {
    TDisplayFont font;
    ASSERT_EQ(font.loadbytes(fixture(true, "\r\n")), TDisplayFont::LoadResult::Ok);
    EXPECT_EQ(font.width(u'A'), 16);
    EXPECT_EQ(font.row(u'A', 0), 0x8001);  // the digits of two rows make one
    EXPECT_EQ(font.row(u'A', 8), 0);
    EXPECT_EQ(font.width(0x4E00), 16);
    EXPECT_EQ(font.row(0x4E00, 0), 0x8000);
    EXPECT_EQ(font.row(0x4E00, 15), 0x0001);
}

TEST(DisplayFont, ABadLineStopsReadingAndKeepsWhatWasRead) {
    TDisplayFont font;
    const QByteArray file = glyph("0041", {0x80}, 2) + glyph("10000", {0xFF}, 2) + glyph("0042", {0x80}, 2);
    EXPECT_EQ(font.loadbytes(file), TDisplayFont::LoadResult::DecodingProblem);
    EXPECT_EQ(font.width(u'A'), 8);
    EXPECT_EQ(font.width(u'B'), 0);
    EXPECT_EQ(font.loadbytes(QByteArray("\n")), TDisplayFont::LoadResult::DecodingProblem);
    EXPECT_EQ(TDisplayFont().loadfont(QStringLiteral("/nonexistent/unifont.hex")),
              TDisplayFont::LoadResult::NoFile);
}

TEST(DisplayFont, AnOverlongLineReadsAsItsFirstSixtyNineCharacters) {
    TDisplayFont a, b;
    const QByteArray line = glyph("4E00", {0x8000, 0x1234}, 4, "");
    ASSERT_EQ(a.loadbytes(line + "\n"), TDisplayFont::LoadResult::Ok);
    ASSERT_EQ(b.loadbytes(line + QByteArray(100000, '7') + "\n"), TDisplayFont::LoadResult::Ok);
    EXPECT_EQ(b.width(0x4E00), 16);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(a.row(0x4E00, r), b.row(0x4E00, r)) << r;
    // A file without any LF is read to its end and gives nothing.
    TDisplayFont c;
    EXPECT_EQ(c.loadbytes(QByteArray(1 << 20, 'F')), TDisplayFont::LoadResult::Ok);
    EXPECT_EQ(c.width(0xFFFF), 0);
}

// What may lie in the font's place: only a regular file up to the bound is read; a FIFO or a link
// to /dev/zero must not hold the tool at its start.
TEST(DisplayFont, OnlyARegularFileUpToTheBoundIsRead) {
    kavlo::testing::TempDir dir;
    const QByteArray font = glyph("0041", {0x80}, 2);
    const QString regular = dir.write(QStringLiteral("regular.hex"), font);
    struct Case {
        const char* name;
        std::function<bool(const QByteArray& path)> make;
        TDisplayFont::LoadResult result;
    };
    const Case cases[] = {
        {"regular file", [&](const QByteArray& p) { return QFile::copy(regular, QFile::decodeName(p)); },
         TDisplayFont::LoadResult::Ok},
        {"link to a regular file", [&](const QByteArray& p) { return ::symlink(QFile::encodeName(regular), p) == 0; },
         TDisplayFont::LoadResult::Ok},
        {"FIFO", [](const QByteArray& p) { return ::mkfifo(p, 0600) == 0; }, TDisplayFont::LoadResult::NoFile},
        {"link to /dev/zero", [](const QByteArray& p) { return ::symlink("/dev/zero", p) == 0; },
         TDisplayFont::LoadResult::NoFile},
        {"folder", [](const QByteArray& p) { return ::mkdir(p, 0700) == 0; }, TDisplayFont::LoadResult::NoFile},
        {"one byte over the bound",
         [](const QByteArray& p) {
             QFile f(QFile::decodeName(p));
             return f.open(QIODevice::WriteOnly) && f.resize(TDisplayFont::filelimit + 1);
         },
         TDisplayFont::LoadResult::NoFile},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QStringLiteral("font%1.hex").arg(i++));
        ASSERT_TRUE(c.make(QFile::encodeName(path)));
        TDisplayFont f;
        EXPECT_EQ(f.loadfont(path), c.result);
        EXPECT_EQ(f.width(u'A'), c.result == TDisplayFont::LoadResult::Ok ? 8 : 0);
    }
}

}  // namespace
