#pragma once
// What the device state and device service dialogs show and send, without a screen: the status
// grid's texts, the parts grid, the slot list, the header, the transport lists, the part pictures
// drawn into images, and the command records for the send queue. The history viewer and the 3D
// view both build the dialogs on this.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "package/QZ3xRecords.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {

class TQZFE;
class TSetup;

namespace history {

// Bytes of a status record by their offset from the record's start.
template <class Rec>
std::uint8_t recbyte(const Rec& rec, std::size_t offset) {
    return offset < sizeof(Rec) ? reinterpret_cast<const std::uint8_t*>(&rec)[offset] : 0;
}
template <class Rec>
std::uint16_t recword(const Rec& rec, std::size_t offset) {
    std::uint16_t w = 0;
    if (offset + 2 <= sizeof(Rec)) std::memcpy(&w, reinterpret_cast<const char*>(&rec) + offset, 2);
    return w;
}
template <class Rec>
std::uint32_t reclong(const Rec& rec, std::size_t offset) {
    std::uint32_t w = 0;
    if (offset + 4 <= sizeof(Rec)) std::memcpy(&w, reinterpret_cast<const char*>(&rec) + offset, 4);
    return w;
}

// A colour value 0x00BBGGRR.
inline QColor tcolor(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// Position word of moving part p (0..15).
inline std::uint16_t partword(const qzstatus& s, int p) { return recword(s, 8 + 4 * std::size_t(p & 15)); }

// A cell's text and its gradient, colours as 0x00BBGGRR.
struct GfxCell {
    QString text;
    std::uint32_t top = 0xFFFFFF;
    std::uint32_t bottom = 0xFFFFFF;
    bool set = false;  // false: the cell keeps what it shows
};

// ---- part pictures ----
namespace gfx {

constexpr int Slots = 6;
constexpr int Layers = 4;
constexpr int Images = Slots * Layers;
constexpr int SlotSize = 64;
constexpr int OutOfRange = 256;
constexpr int PartPictures = 42;    // ImageList1: overlays 0..2, part pictures 3..41
constexpr int DevicePictures = 46;  // ImageList2: 0 (none) and 1..45
constexpr int LampPictures = 4;     // ImageList3
constexpr int DeviceWidth = 32;
constexpr int DeviceHeight = 52;
constexpr int LampSize = 25;
constexpr std::uint32_t NewFirmware = 0x42600;

int partimage(int kind, std::uint16_t word);

struct PartMask {
    int count = 0;
    std::uint16_t mask = 0;
};
PartMask partmask(const qzdevice& dev);

int deviceimage(std::uint8_t typ);

// How a slot's word is taken from its part.
enum class WordRule : std::uint8_t {
    Plain,
    Doubled,           // position bits doubled
    Quadrupled,        // position bits times four
    Low6Quadrupled,    // (position and 0x3F) times four
    OneIsTwo,          // a word of exactly 1 is drawn as 2
};

struct SlotRule {
    int slot, x, y, kind, part;
    WordRule rule = WordRule::Plain;
};

// The slots a device draws, in drawing order (later rows draw over earlier ones in a slot).
std::vector<SlotRule> slotrules(const qzdevice& dev);
std::uint16_t applyrule(WordRule rule, std::uint16_t word);

// Needle end of a dial position; false above 15.
bool dialpoint(int v, QPoint& end);
constexpr QPoint DialCentre{31, 31};

// Lamps: input i (lamp i off, i + 8 on) and marker i (lamp i off, i + 10 on).
QPoint inputlamp(int i, bool on);
QPoint markerlamp(int i, bool on);

}  // namespace gfx

// The 24 picture slots of the parts tab: positions, layer-0 pictures, visibility.
class GfxParts {
public:
    // `partpictures` is ImageList1 (may be empty: nothing but the needle is drawn then).
    explicit GfxParts(std::vector<QImage> partpictures = {});

    void drawparts(const qzdevice& dev, const qzstatus& status, bool show, const qzstatus2& status2);
    bool drawpart(int slot, int x, std::uint16_t word, int kind, int y);

    bool visible(int image) const { return image >= 0 && image < gfx::Images && m_visible[std::size_t(image)]; }
    QPoint position(int slot) const { return m_pos[std::size_t(slot % gfx::Slots)]; }
    const QImage& picture(int slot) const { return m_layer0[std::size_t(slot % gfx::Slots)]; }
    // Slots whose picture changed since the caller last took them.
    bool takechanged(int slot) {
        const bool c = m_changed[std::size_t(slot % gfx::Slots)];
        m_changed[std::size_t(slot % gfx::Slots)] = false;
        return c;
    }
    std::uint8_t lastdrawn(int slot) const { return m_last[std::size_t(slot % gfx::Slots)]; }
    // The overlay picture of layers 1..3 (ImageList1 pictures 0, 2, 1).
    QImage overlay(int layer) const;
    // Indices drawn since start, for checks that no index left its list.
    int lastindex() const { return m_lastindex; }

private:
    std::vector<QImage> m_pictures;
    std::array<QImage, gfx::Slots> m_layer0;
    std::array<QPoint, gfx::Slots> m_pos{};
    std::array<std::uint8_t, gfx::Slots> m_last{};
    std::array<bool, gfx::Slots> m_changed{};
    std::array<bool, gfx::Images> m_visible{};
    std::uint16_t m_dialword = 0;
    int m_lastindex = 0;
};

// ---- the dialog's texts ----

// Status grid, 2 columns x 9 rows, by [column][row]; cells not set keep their content.
using GfxStatusCells = std::array<std::array<GfxCell, 9>, 2>;
GfxStatusCells statuscells(std::uint8_t zonestate, const qzdevice& dev, const qzstatus& status);

struct GfxPartRow {
    std::array<QString, 4> cells;
    std::uint32_t top = 0xFFFFFF, bottom = 0xFFFFFF;
};
std::vector<GfxPartRow> partrows(const qzdevice& dev, const qzstatus& status);

struct GfxSlotRow {
    bool shown = false;    // row height default, else 0
    bool present = false;  // a destination is booked: the "X" may cancel it
    bool filled = false;   // columns 2..4 written
    QString dest, name, time;
};
std::array<GfxSlotRow, 32> slotrows(const qzstatus& status, const TSetup* setup);

struct GfxHeader {
    QString caption, group, label19, label20, label21;
};
GfxHeader header(const qzdevice& dev, const TSetup* setup);
// The destination number the header looks the user up by (-1: none), for zones and types 12, 13.
std::int64_t headerdest(const qzdevice& dev);

// Sent (bytes 60-61) or received (64-65) transports of one device, ten rows, read backwards from
// the newest record on every refresh.
class GfxTransportList {
public:
    enum Mode { Sent = 2, Received = 3 };
    static constexpr int Rows = 10;
    static constexpr int MaxEarlier = 2002;
    using Row = std::array<QString, 5>;

    // `gridrows` is the list grid's row count before the pass. True when the rows were cleared
    // first (the caller sets rows 1..10 back to the default height then).
    bool list(TQZFE& fe, const TSetup* setup, int mode, std::uint16_t address, int gridrows);
    const std::array<Row, Rows>& rows() const { return m_rows; }
    int filled() const { return m_filled; }
    int reads() const { return m_reads; }

private:
    std::array<Row, Rows> m_rows{};
    int m_mode = 0;
    std::uint16_t m_device = 0;
    std::uint32_t m_newest = 0, m_oldest = 0;
    int m_filled = 0;
    int m_reads = 0;
};

// ---- commands ----
namespace gfx {

// A command record: zone, 0xFC, destination, command, length, priority 5, flags 1, data.
canmsg20 command(std::uint8_t zone, std::uint8_t dest, std::uint8_t cmd, std::initializer_list<std::uint8_t> data);
canmsg20 slotcancel(std::uint16_t address, int slot);
canmsg20 maintenance(std::uint16_t address, bool on);
// Buttons 1..5 of the service dialog; empty when the button sends nothing in that zone state.
std::vector<canmsg20> purgecommands(int button, std::uint16_t address, std::uint8_t zonestate);
// Queues each record with flush; true only when every one was queued.
bool queue(TQZFE* fe, const std::vector<canmsg20>& records);

}  // namespace gfx

}  // namespace history
}  // namespace kavlo
