// The viewer's ini file from arbitrary bytes: every column width lands within 0..4000, the panel
// is never 0 pixels wide, and what is saved reads back the same.

#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzCheck.h"
#include "history/Hist30Layout.h"
#include "platform/IniFile.h"

using namespace kavlo;
using namespace kavlo::history;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IniFile ini;
    ini.loadFromBytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    HistColumns columns;
    const HistLayout layout = loadlayout(ini, columns);
    for (int c = 0; c < ColumnCount; ++c) FUZZ_CHECK(columns.width(c) >= 0 && columns.width(c) <= HistColumns::MaxWidth);
    FUZZ_CHECK(layout.panelwidth != 0);
    IniFile out;
    savelayout(out, columns, layout);
    IniFile back;
    back.loadFromBytes(out.toBytes());
    HistColumns again;
    const HistLayout l2 = loadlayout(back, again);
    for (int c = 0; c < ColumnCount; ++c) {
        FUZZ_CHECK(again.width(c) == columns.width(c));
        FUZZ_CHECK(again.visible(c) == columns.visible(c));
    }
    FUZZ_CHECK(l2.autoupdate == layout.autoupdate && l2.filter == layout.filter && l2.longevent == layout.longevent);
    return 0;
}
