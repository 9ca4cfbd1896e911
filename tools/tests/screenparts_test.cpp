// The CC screen viewer's non-visual parts: screen files as the main program's writer leaves them,
// their change key, the coloured runs of a line and the controller items.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QFile>

#include "shared/QZ30QZFEStatus.h"
#include "testing/TempDir.h"
#include "tools/FCCDisp30MainScreens.h"

using namespace kavlo;
using namespace kavlo::fccdisplay;
using kavlo::testing::TempDir;

namespace {

const QChar kBlack(char16_t(0x11));
const QChar kGreen(char16_t(0x12));
const QChar kRed(char16_t(0x13));
const QChar kOrange(char16_t(0x14));

TEST(ScreenFiles, NamesAndWriterBytes) {
    EXPECT_EQ(screenfile(QStringLiteral("/d/"), 7, 2), QStringLiteral("/d/FCCScreen_A_CC007-2.qzw"));
    EXPECT_EQ(screenfile(QStringLiteral("/d/"), 254, 0), QStringLiteral("/d/FCCScreen_A_CC254-0.qzw"));

    TempDir dir;
    // Windows-1252: 0xE4 is "ä", 0x80 the euro sign; lines end with CR LF, the last one still open.
    const QString path = dir.write(QStringLiteral("FCCScreen_A_CC001-0.qzw"),
                                   QByteArray("12:00:00 - \x12gr\xe4n \x80\r\n12:00:01 - \x13rot\r\n\r\n"));
    const auto lines = readfccscreen(path);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3);
    EXPECT_EQ((*lines)[0], QStringLiteral("12:00:00 - ") + kGreen + QStringLiteral("gr\u00e4n \u20ac"));
    EXPECT_EQ((*lines)[2], QString());
    EXPECT_FALSE(readfccscreen(dir.file(QStringLiteral("missing.qzw"))));
    // A bare LF is no line end.
    const auto lf = readfccscreen(dir.write(QStringLiteral("lf.qzw"), QByteArray("a\nb\r\nc")));
    ASSERT_TRUE(lf);
    EXPECT_EQ(*lf, (QStringList{QStringLiteral("a\nb"), QStringLiteral("c")}));
}

TEST(ScreenFiles, OnlyTheNewestLinesTheFormatHoldsAreRead) {
    TempDir dir;
    QByteArray many;
    for (int i = 0; i < 1500; ++i) many += "12:00:00 - \x11line " + QByteArray::number(i) + "\r\n";
    many += "\r\n";  // as the writer ends a file: the open line is empty
    const auto kept = readfccscreen(dir.write(QStringLiteral("many.qzw"), many));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 1000);
    EXPECT_EQ(kept->front(), QStringLiteral("12:00:00 - ") + kBlack + QStringLiteral("line 501"));
    EXPECT_EQ(kept->back(), QString());  // the open line after the last CR LF

    // 3 GB of nothing and then a screen: its tail is read, from the first whole line on (the line
    // of zeros began before the tail).
    const QString giant = dir.file(QStringLiteral("giant.qzw"));
    {
        QFile f(giant);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(3LL << 30));
        ASSERT_TRUE(f.seek(3LL << 30));
        ASSERT_GT(f.write("\r\n12:00:01 - \x13last\r\n\r\n"), 0);
    }
    const auto tail = readfccscreen(giant);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->size(), 2);
    EXPECT_EQ(tail->front(), QStringLiteral("12:00:01 - ") + kRed + QStringLiteral("last"));
    // A pipe in the file's place is a screen that cannot be read, not a wait.
    const QString pipe = dir.file(QStringLiteral("pipe.qzw"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    EXPECT_FALSE(readfccscreen(pipe));
}

TEST(ScreenFiles, ChangeKey) {
    struct Case {
        QStringList lines;
        QString key;
    };
    const Case cases[] = {
        {{QStringLiteral("a"), QStringLiteral("b"), QString()}, QStringLiteral("b")},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("half")}, QStringLiteral("half")},
        {{QStringLiteral("a"), QString(), QString()}, QStringLiteral("a")},
        {{QStringLiteral("only")}, QStringLiteral("only")},
        {{QString(), QString()}, QString()},
        // The writer never leaves a file without a line; an empty one gives an empty key.
        {{}, QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(changekey(c.lines), c.key) << c.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(initialkey(), changekey({QString()}));
    EXPECT_NE(initialkey(), changekey({}));
}

TEST(ScreenFiles, ColourPieces) {
    struct Case {
        QString line;
        std::vector<ColourPiece> pieces;
    };
    const Case cases[] = {
        // The time before the first colour character takes that colour.
        {QStringLiteral("12:00 - ") + kGreen + QStringLiteral("text"),
         {{QStringLiteral("12:00 - "), 1}, {QStringLiteral("text\n"), 1}}},
        {QStringLiteral("t - ") + kRed + QStringLiteral("red ") + kOrange + QStringLiteral("orange"),
         {{QStringLiteral("t - "), 2}, {QStringLiteral("red "), 2}, {QStringLiteral("orange\n"), 3}}},
        {QStringLiteral("no colour"), {{QStringLiteral("no colour\n"), 0}}},
        {QString(), {{QStringLiteral("\n"), 0}}},
        {QString(kOrange) + kBlack, {{QStringLiteral("\n"), 0}}},
        {QStringLiteral("x") + kBlack + QStringLiteral("y"), {{QStringLiteral("x"), 0}, {QStringLiteral("y\n"), 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(colourpieces(c.line), c.pieces) << c.line.toStdString();
    EXPECT_EQ(kColours[1], (Rgb{0, 176, 0}));
    EXPECT_EQ(kColours[2], (Rgb{219, 33, 76}));
    EXPECT_EQ(kColours[3], (Rgb{255, 144, 0}));
}

TEST(ScreenFiles, ControllerItems) {
    EXPECT_EQ(ccitem(1), QStringLiteral("CC-001"));
    EXPECT_EQ(ccitem(12), QStringLiteral("CC-012"));
    EXPECT_EQ(ccofitem(QStringLiteral("CC-012")), 12);
    EXPECT_EQ(ccofitem(QStringLiteral("CC-254")), 254);
    for (const char* bad : {"", "CC-", "CC-x1", "garbage"}) EXPECT_EQ(ccofitem(QString::fromLatin1(bad)), 0) << bad;
}

}  // namespace
