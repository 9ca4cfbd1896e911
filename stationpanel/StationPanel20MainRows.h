#pragma once
// What one row of the panel's grids shows for a transport record, and the command record each of
// its buttons queues. No widgets: the main form copies a RowCells into its grid.

#include <QColor>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

#include "package/QZ3xCAN.h"
#include "package/QZ3xFahrt.h"
#include "package/QZ3xRecords.h"

namespace kavlo::panel {

struct RowContext {
    bool ExtConfirm = false;
    TDateTime now = 0;
    // Name of a destination number.
    std::function<QString(std::uint32_t)> destname;
    // The status record of the address in its first field: 0 when read.
    std::function<int(qzstatus&)> readstatus;
};

struct RowCells {
    static constexpr int columns = 27;
    std::array<QString, columns> text;
    QColor top, bottom;            // the row's gradient; bottom equal to top: plain
    bool errorcell = false;        // cell 17 orange to yellow
    int statusimage = 0;           // ImageList1, column 18
    bool statusorange = false;     // cell 18 orange to yellow, else white
    int typeimage = 0;             // ImageList2, column 20
    bool button22 = false;         // the circular arrow
    bool button23 = false;         // "X"
    bool button24 = false;         // the confirm box
    bool ticked = false;           // its glyph
};

class PanelRows {
public:
    static QString errortext(const transport& rec);
    static int typeicon(std::uint8_t status);
    // Image of column 18; `orange` when its cell goes orange to yellow.
    static int statusicon(const transport& rec, bool& orange);
    // A time relative to the start day: the time alone, "(+d) " and the time, or date and time.
    static QString relativetime(TDateTime t, TDateTime start);
    // "nn:ss" below an hour, else "hh'h':nn'min'", with the whole days and "d" first above a day.
    static QString durationtext(TDateTime d);
    static QString countdowntext(std::uint16_t seconds);
    // Whether the "X" stays although the error is a device error: the device's status record
    // says it was seen at the place later than 4.32 s after the start.
    static bool statuslater(const transport& rec, const RowContext& ctx);
    static RowCells makerow(const transport& rec, const RowContext& ctx);
    // The command of a click on `column`: false when the column or the record gives none.
    static bool rowcommand(const transport& rec, int column, canmsg20& cmd);
};

}  // namespace kavlo::panel
