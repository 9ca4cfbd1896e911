#pragma once
// The send window's 50 templates: their ini form (40 hex digits per slot in [MSG] of the tool's
// ini file), the grid cells they are typed in, and the send-queue record each one becomes.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "package/QZ3xCAN.h"
#include "tools/Tracix30MsgEdTable.h"

namespace kavlo {
class IniFile;
}

namespace kavlo::tracix {

inline constexpr int kSlots = 50;
inline constexpr unsigned kMaxGroup = 50;

struct sendslot {
    std::uint16_t sender = 0x0100;  // zone × 256 + device
    std::uint16_t receiver = 0;
    std::uint8_t cmd = 0;
    std::uint16_t len = 26;  // data length + 26
    std::uint8_t prio = 0;
    std::uint8_t flags = 0;  // bit 0 long frame
    std::uint8_t data[10] = {};
    std::uint8_t aux[3] = {};  // message bytes 5 to 7
    TDateTime time = 0.0;
    unsigned group = 0;

    std::uint8_t zone() const { return std::uint8_t(sender >> 8); }
    int datalength() const { return int(len) - 26; }
    bool operator==(const sendslot&) const = default;
};

using slotarray = std::array<sendslot, kSlots>;

// The stored value of a slot, and a slot from one (missing or bad digits read as 0).
QString slotvalue(const sendslot& s);
sendslot parseslot(const QString& value);
// What a missing key stands for.
QString defaultslotvalue(int slot);
QString slotkey(int slot);

// Every slot from [MSG] of `ini`.
void loadslots(const IniFile& ini, slotarray& slots);
// Writes every slot into the ini file at `path`, read anew first so that other sections and another
// instance's form positions stay; false when it could not be written.
bool saveslots(const QString& path, const slotarray& slots);

// A hex cell: "#" + decimal, else the text as hex digits; 0 when that is no number.
int hexcell(const QString& text);
// A plain number cell: decimal, 0 when the text is none.
int deccell(const QString& text);

// The cells of columns 0 to 18 of a slot's row (column 4, the message text, is left empty).
QStringList slotcells(const sendslot& s);
// The slot typed into a row's cells (columns 0 to 18); time and bytes 5 to 7 from `old`.
sendslot cellstoslot(const QStringList& cells, const sendslot& old);

// The send-queue record: data length capped at 10, data bytes at and past it 0.
canmsg20 slottorecord(const sendslot& s);
inline lookupkey keyof(const sendslot& s) { return makekey(s.cmd, s.data, s.prio, s.sender, s.receiver); }

}  // namespace kavlo::tracix
