// CAN scan 2: the mirror of the zone controllers' 4 x 16 displays and the CC screen texts.

#include <QString>
#include <algorithm>
#include <array>

#include "controlcentre/QZ30CANscan2Thread.h"
#include "platform/Clock.h"
#include "shared/QZ30QZFE.h"

namespace kavlo {

namespace {

constexpr int kColumns = 16;
constexpr int kRows = 4;
constexpr int kCells = kColumns * kRows;
constexpr char16_t kSpace = 32;
// The CC screens are saved once no screen text came for longer than this.
constexpr std::uint32_t kScreenSaveMs = 500;

// Display codes of the zone controllers that differ from Latin-1.
constexpr std::array<char16_t, 256> makeCharMap() {
    std::array<char16_t, 256> map{};
    for (int i = 0; i < 256; ++i) map[static_cast<std::size_t>(i)] = static_cast<char16_t>(i);
    map[225] = 228;  // ä
    map[226] = 223;  // ß
    map[239] = 246;  // ö
    map[245] = 252;  // ü
    map[6] = 163;    // £
    map[4] = 161;    // ¡
    map[3] = 164;    // ¤
    return map;
}
constexpr std::array<char16_t, 256> kCharMap = makeCharMap();

// A position byte: column in the high nibble, row in the low one; the display has no row below 3.
struct Cursor {
    int column;
    int row;
};
Cursor position(std::uint8_t p) {
    return {p >> 4, std::min(p & 0x0F, kRows - 1)};
}
int cellOf(const Cursor& c) {
    return c.column * kRows + c.row;
}

int dataLength(const canmsg3x& m) {
    // The buffer holds every length the 16-bit field can give; a head shorter than 26 has no data.
    constexpr int maxData = static_cast<int>(sizeof(canmsg3x::data));
    return std::clamp(static_cast<int>(m.len) - 26, 0, maxData);
}

void put(progdata& rec, int cell, char16_t ch) {
    if (cell >= 0 && cell < kCells) rec.chars[cell] = ch;
}

}  // namespace

void CANscan2::preparedisplay() {
    for (std::size_t zone = 0; zone < m_progs.size(); ++zone) {
        m_progs[zone] = progdata{};
        m_progs[zone].zone = static_cast<std::uint8_t>(zone);
    }
    m_screenspending = false;
    m_screenstick = clock::tickCount();
}

bool CANscan2::decodedisplay() {
    const canmsg3x& m = *m_msg;
    const int n = dataLength(m);
    const std::uint8_t zone = static_cast<std::uint8_t>(m.sender >> 8);
    progdata& rec = m_progs[zone];

    switch (m.cmd) {
        case 63: {  // "?": up to five characters from a position on
            if (n < 1) return true;
            rec.zone = zone;
            Cursor at = position(m.data[0]);
            const int end = std::min(n, 6);
            for (int i = 1; i < end; ++i) {
                put(rec, cellOf(at), kCharMap[m.data[i]]);
                if (++at.column >= kColumns) {
                    at.column = 0;
                    at.row = std::min(at.row + 1, kRows - 1);
                }
            }
            break;
        }
        case 64: {  // "@": the one blinking position
            if (n < 1) return true;
            std::fill(std::begin(rec.blink), std::end(rec.blink), std::uint8_t(0));
            const int cell = cellOf(position(m.data[0]));
            if (cell >= 0 && cell < kCells) rec.blink[cell] = 1;
            break;
        }
        case 66: {  // "B": clear from a start to an end position
            if (n < 2) return true;
            Cursor at = position(m.data[0]);
            const Cursor last = position(m.data[1]);
            while (at.column <= last.column && at.row <= last.row) {
                const int cell = cellOf(at);
                if (cell < 0 || cell >= kCells) break;
                rec.chars[cell] = kSpace;
                rec.blink[cell] = 0;
                if (++at.column >= kColumns) {
                    at.column = 0;
                    if (++at.row >= kRows) break;
                }
            }
            break;
        }
        case 67:  // "C": clear the display
            rec.zone = zone;
            std::fill(std::begin(rec.chars), std::end(rec.chars), kSpace);
            std::fill(std::begin(rec.blink), std::end(rec.blink), std::uint8_t(0));
            break;
        case 68: {  // "D": indicator symbols; later bits overwrite the cells of earlier ones
            if (n < 1) return true;
            rec.zone = zone;
            const std::uint8_t bits = m.data[0];
            if (bits & 0x01) {
                put(rec, 55, u'E');
                put(rec, 59, u'N');
                put(rec, 63, u'T');
            }
            if (bits & 0x08) {
                put(rec, 27, 161);
                put(rec, 39, u'~');
            }
            if (bits & 0x10) {
                put(rec, 31, u'N');
                put(rec, 35, u'u');
                put(rec, 39, u'm');
            }
            if (bits & 0x20) {
                put(rec, 31, 165);
                put(rec, 35, 164);
            }
            if (bits & 0x40) {
                put(rec, 31, 163);
                put(rec, 35, 162);
            }
            if (bits & 0x80) {
                put(rec, 3, u'E');
                put(rec, 7, u'S');
                put(rec, 11, u'C');
            }
            break;
        }
        case 69:  // "E": beep only
            if (m_beep) m_beep();
            return true;
        default:
            return false;
    }
    m_fe.writeprog(rec);
    return true;
}

bool CANscan2::decodetext() {
    const canmsg3x& m = *m_msg;
    if (m.cmd != 168) return false;
    const int n = dataLength(m);
    if (n < 2) return true;  // no screen number and colour: nothing to show

    QString text;
    text.reserve(n - 2);
    for (int i = 2; i < n; ++i) {
        // One character per controller byte (0..255); the screen files turn it into their code page.
        if (m.data[i] != 0) text += QChar(static_cast<char16_t>(m.data[i]));
    }
    m_fe.addfccscreentext(m.ccnr, m.data[0], text, m.rxtime, m.data[1]);
    m_screenspending = true;
    m_screenstick = clock::tickCount();
    return true;
}

void CANscan2::savescreensifdue() {
    if (!m_screenspending) return;
    if (clock::tickCount() - m_screenstick <= kScreenSaveMs) return;
    m_screenspending = false;
    try {
        m_fe.savefccscreens();
    } catch (...) {
        // A failed save is logged by the front end; the next screen text marks it again.
    }
}

}  // namespace kavlo
