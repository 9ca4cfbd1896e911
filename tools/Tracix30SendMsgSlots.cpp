/*
 * Converts a message template between its forms: the hex string kept in the ini file, the texts of
 * a grid row and the record for the send queue. The sendslot struct stands in the middle.
 * slotvalue pairs with parseslot and slotcells with cellstoslot, so a changed position on one side
 * of a pair needs the same change on the other.
 */
#include "tools/Tracix30SendMsgSlots.h"

#include <cstring>

#include "package/QZ3xBasic.h"
#include "platform/IniFile.h"

namespace kavlo::tracix {

namespace {

const QString kSection = QStringLiteral("MSG");

QString hexdigits(unsigned v, int width) {
    // right() keeps the low digits of a value that is too wide, so field positions do not shift:
    // 0x1A3 at width 2 gives A3.
    return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')).toUpper().right(width);
}

int hexfield(const QString& value, int from, int width) {
    TQZ3xBasic basic;
    return basic.hextoint(value.mid(from, width));
}

}  // namespace

QString slotkey(int slot) { return QStringLiteral("msg") + QString::number(slot); }

QString defaultslotvalue(int slot) {
    return QStringLiteral("010000000000000000000000000000000000000000000000") + hexdigits(unsigned(slot), 2);
}

// The length is stored without its offset of 26, so len 29 becomes 0003. A len of 25 becomes FFFF,
// and in parseslot 65535 + 26 wraps in 16 bits back to 25. Time and aux bytes are not stored.
QString slotvalue(const sendslot& s) {
    QString v = hexdigits(s.sender, 4) + hexdigits(s.receiver, 4) + hexdigits(s.cmd, 2) +
                hexdigits(unsigned(s.len - 26) & 0xFFFF, 4) + hexdigits(s.prio, 2) + hexdigits(s.flags, 2);
    for (const std::uint8_t d : s.data) v += hexdigits(d, 2);
    return v + hexdigits(s.group, 2);
}

sendslot parseslot(const QString& value) {
    const QString v = value.left(40);
    sendslot s;
    s.sender = std::uint16_t(hexfield(v, 0, 4));
    s.receiver = std::uint16_t(hexfield(v, 4, 4));
    s.cmd = std::uint8_t(hexfield(v, 8, 2));
    s.len = std::uint16_t(hexfield(v, 10, 4) + 26);
    s.prio = std::uint8_t(hexfield(v, 14, 2));
    s.flags = std::uint8_t(hexfield(v, 16, 2));
    for (int i = 0; i < 10; ++i) s.data[i] = std::uint8_t(hexfield(v, 18 + 2 * i, 2));
    s.group = unsigned(hexfield(v, 38, 2));
    return s;
}

void loadslots(const IniFile& ini, slotarray& slots) {
    for (int n = 0; n < kSlots; ++n)
        slots[std::size_t(n)] = parseslot(ini.readString(kSection, slotkey(n), defaultslotvalue(n)));
}

bool saveslots(const QString& path, const slotarray& slots) {
    IniFile ini;
    // Giving up here keeps an unreadable file from being replaced by one that holds only the MSG
    // section.
    if (ini.load(path) == IniFile::LoadStatus::Unreadable) return false;
    for (int n = 0; n < kSlots; ++n) ini.writeString(kSection, slotkey(n), slotvalue(slots[std::size_t(n)]));
    return ini.save();
}

int deccell(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

int hexcell(const QString& text) {
    // The entry #202 gives the same value as the hex text CA, and slotcells shows it as CA
    // afterwards.
    if (text.startsWith(u'#')) return deccell(text.mid(1));
    TQZ3xBasic basic;
    return basic.hextoint(text);
}

QStringList slotcells(const sendslot& s) {
    QStringList c{QString::number(s.zone()), QString::number(s.sender & 0xFF), QString::number(s.receiver & 0xFF),
                  hexdigits(s.cmd, 2), QString()};
    for (const std::uint8_t d : s.data) c << hexdigits(d, 2);
    c << QString::number(s.datalength()) << QString::number(s.flags) << QString::number(s.prio)
      << QString::number(s.group);
    return c;
}

sendslot cellstoslot(const QStringList& cells, const sendslot& old) {
    const auto cell = [&](int col) { return col < cells.size() ? cells[col] : QString(); };
    sendslot s = old;
    // Both addresses share this one cell: zone 2 with devices 5 and 7 gives 0x0205 and 0x0207.
    const int zone = deccell(cell(0));
    s.sender = std::uint16_t((zone * 256) | deccell(cell(1)));
    s.receiver = std::uint16_t(deccell(cell(2)) + zone * 256);
    s.cmd = std::uint8_t(hexcell(cell(3)));
    s.len = std::uint16_t(deccell(cell(15)) + 26);
    s.prio = std::uint8_t(deccell(cell(17)));
    s.flags = std::uint8_t(deccell(cell(16)));
    for (int i = 0; i < 10; ++i) s.data[i] = std::uint8_t(hexcell(cell(5 + i)));
    const unsigned group = unsigned(deccell(cell(18)));
    // A negative entry has become a huge unsigned number by now, so it ends at kMaxGroup too.
    s.group = group > kMaxGroup ? kMaxGroup : group;
    return s;
}

canmsg20 slottorecord(const sendslot& s) {
    canmsg20 r{};
    // The record has a single zone, taken from the sender; the receiver's high byte is dropped.
    r.zone = s.zone();
    r.sender = std::uint8_t(s.sender & 0xFF);
    r.dest = std::uint8_t(s.receiver & 0xFF);
    r.command = s.cmd;
    const int n = s.datalength();
    r.len = std::uint8_t(n < 0 || n > 10 ? 10 : n);
    r.prio = s.prio;
    std::memcpy(r.msgbytes, s.aux, 3);
    r.flags = s.flags;
    for (int i = 0; i < r.len; ++i) r.data[i] = s.data[i];
    r.time = s.time;
    return r;
}


}  // namespace kavlo::tracix
