// The viewer's ini file: defaults, the shift of a layout without a version, widths out of range.

#include <gtest/gtest.h>

#include "history/Hist30Layout.h"
#include "platform/IniFile.h"

namespace kavlo::history {
namespace {

// The text is parsed from memory, so a test's whole ini input stands in its own lines; it ends at
// the first zero byte.
IniFile ini(const char* text) {
    IniFile f;
    f.loadFromBytes(QByteArray(text));
    return f;
}

TEST(Layout, WithoutSavedLayout) {
    HistColumns c;
    // The stored width 99 must be ignored: without the exists flag column 0 keeps its default 60.
    const HistLayout l = loadlayout(ini("[Grid1]\r\ncolumn_w0=99\r\n"), c);
    EXPECT_FALSE(l.exists);
    EXPECT_EQ(l.panelwidth, -1);
    EXPECT_FALSE(l.autoupdate || l.longevent || l.filter);
    EXPECT_EQ(c.width(0), 60);
    EXPECT_EQ(c.width(36), 45);
    for (int i = 0; i < ColumnCount; ++i) EXPECT_TRUE(c.visible(i));
}

TEST(Layout, WithoutVersionKeysFrom14AreTwoColumnsOn) {
    HistColumns c;
    const HistLayout l = loadlayout(ini("[exists]\r\nexists=1\r\n[Grid1]\r\ncolumn_w13=11\r\ncolumn_w14=33\r\n"
                                        "column_en15=0\r\ncolumn_w38=44\r\nWidth=0\r\n[Settings]\r\nAutoupdate=1\r\n"),
                                    c);
    EXPECT_TRUE(l.exists);
    // The stored Width=0 comes back as 1.
    EXPECT_EQ(l.panelwidth, 1);
    EXPECT_TRUE(l.autoupdate);
    EXPECT_EQ(c.width(13), 11);
    // Columns 14 and 15 have no keys in a layout without a version, so they keep their default
    // widths and stay visible.
    EXPECT_EQ(c.width(14), 60);
    EXPECT_EQ(c.width(15), 130);
    EXPECT_TRUE(c.visible(14) && c.visible(15));
    // Keys from 14 move up by two: column_w14 sets column 16, column_en15 hides column 17 and
    // column_w38 sets column 40.
    EXPECT_EQ(c.width(16), 33);
    EXPECT_FALSE(c.visible(17));
    EXPECT_EQ(c.width(40), 44);
}

TEST(Layout, VersionedKeysAndWidthRange) {
    HistColumns c;
    const HistLayout l = loadlayout(ini("[exists]\r\nexists=1\r\n[Grid1]\r\nVersion=21\r\ncolumn_w14=33\r\n"
                                        "column_w1=-5\r\ncolumn_w2=4001\r\ncolumn_w3=abc\r\ncolumn_w4=4000\r\n"),
                                    c);
    EXPECT_EQ(l.panelwidth, 1000);
    EXPECT_EQ(c.width(14), 33);
    // Column 0 has no key here, and in a saved layout that gives 20, not the default 60.
    EXPECT_EQ(c.width(0), 20);
    EXPECT_EQ(c.width(1), 20);
    EXPECT_EQ(c.width(2), 20);
    EXPECT_EQ(c.width(3), 20);
    // 4000 is the largest width taken as it stands; 4001 already falls back to 20.
    EXPECT_EQ(c.width(4), 4000);

    // What is saved reads back as it was.
    IniFile out;
    c.setvisible(7, false);
    HistLayout saved = l;
    saved.filter = true;
    saved.grid2height = 77;
    savelayout(out, c, saved);
    // Without the version, the next load would shift the keys and column 14's width 33 would land
    // in column 16.
    EXPECT_EQ(out.readInteger(QStringLiteral("Grid1"), QStringLiteral("Version"), 0), 21);
    HistColumns back;
    const HistLayout again = loadlayout(out, back);
    EXPECT_TRUE(again.filter);
    EXPECT_EQ(again.grid2height, 77);
    for (int i = 0; i < ColumnCount; ++i) {
        EXPECT_EQ(back.width(i), c.width(i));
        EXPECT_EQ(back.visible(i), c.visible(i));
    }
}

}  // namespace
}  // namespace kavlo::history
