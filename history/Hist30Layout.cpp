/*
 * Moves the column settings, panel sizes and check-box states between an ini object and memory.
 * Loading looks for a marker key first: with it each value is read with a fallback, without it the
 * columns get built-in widths and the struct keeps its defaults. Saving writes the current version
 * and the marker, so the next load reads the column keys unshifted.
 */
#include "history/Hist30Layout.h"

#include "platform/IniFile.h"

namespace kavlo::history {

// toInt fails on empty, fractional and overflowing text, so " 80 " gives 80 while "" and "80px"
// give the default.
int HistColumns::parsewidth(const QString& text) {
    bool ok = false;
    const int w = text.trimmed().toInt(&ok);
    return ok ? checkwidth(w) : DefaultWidth;
}

HistLayout loadlayout(const IniFile& ini, HistColumns& columns) {
    HistLayout l;
    const QString grid1 = QStringLiteral("Grid1");
    l.exists = ini.readBool(QStringLiteral("exists"), QStringLiteral("exists"), false);
    if (l.exists) {
        const int version = ini.readInteger(grid1, QStringLiteral("Version"), 0);
        int shift = 0;
        // i counts keys in the file and i + shift the column filled. With the older layout key 13
        // still fills column 13, key 14 fills column 16, and the bound on the sum ends the loop at
        // the last column.
        for (int i = 0; i + shift < ColumnCount; ++i) {
            const QString n = QString::number(i);
            const QString w = ini.readString(grid1, QStringLiteral("column_w") + n, QStringLiteral("20"));
            columns.setwidth(i + shift, HistColumns::parsewidth(w));
            columns.setvisible(i + shift, ini.readBool(grid1, QStringLiteral("column_en") + n, true));
            // A layout without a version predates columns 14 and 15: its keys from 14 on are 16 on.
            if (version == 0 && i == 13 && shift == 0) {
                shift = 2;
                columns.setwidth(14, 60);
                columns.setwidth(15, 130);
                columns.setvisible(14, true);
                columns.setvisible(15, true);
            }
        }
        const int width = ini.readInteger(grid1, QStringLiteral("Width"), 1000);
        // The main window gives this width to a panel that may not be narrower than one pixel.
        l.panelwidth = width == 0 ? 1 : width;
        l.grid2height = ini.readInteger(QStringLiteral("Grid2"), QStringLiteral("Height"), 200);
        l.grid3height = ini.readInteger(QStringLiteral("Grid3"), QStringLiteral("Height"), 200);
        l.autoupdate = ini.readBool(QStringLiteral("Settings"), QStringLiteral("Autoupdate"), false);
        l.longevent = ini.readBool(QStringLiteral("Settings"), QStringLiteral("longevent"), false);
        l.filter = ini.readBool(QStringLiteral("Settings"), QStringLiteral("filter"), false);
    } else {
        for (int c = 0; c < ColumnCount; ++c) {
            columns.setwidth(c, c < DrawnColumns ? defaultcolumnwidth(c) : HistColumns::DefaultWidth);
            columns.setvisible(c, true);
        }
    }
    return l;
}

void savelayout(IniFile& ini, const HistColumns& columns, const HistLayout& l) {
    const QString grid1 = QStringLiteral("Grid1");
    ini.writeInteger(grid1, QStringLiteral("Version"), LayoutVersion);
    for (int c = 0; c < ColumnCount; ++c) {
        ini.writeInteger(grid1, QStringLiteral("column_w") + QString::number(c), columns.width(c));
        ini.writeBool(grid1, QStringLiteral("column_en") + QString::number(c), columns.visible(c));
    }
    ini.writeInteger(grid1, QStringLiteral("Width"), l.panelwidth);
    ini.writeInteger(QStringLiteral("Grid2"), QStringLiteral("Height"), l.grid2height);
    ini.writeInteger(QStringLiteral("Grid3"), QStringLiteral("Height"), l.grid3height);
    ini.writeBool(QStringLiteral("Settings"), QStringLiteral("Autoupdate"), l.autoupdate);
    ini.writeBool(QStringLiteral("Settings"), QStringLiteral("longevent"), l.longevent);
    ini.writeBool(QStringLiteral("Settings"), QStringLiteral("filter"), l.filter);
    // Without this marker the next load would ignore what was written above and take the built-in
    // values.
    ini.writeBool(QStringLiteral("exists"), QStringLiteral("exists"), true);
}

}  // namespace kavlo::history
