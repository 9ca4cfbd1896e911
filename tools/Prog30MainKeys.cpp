/*
 * Holds the terminal's stateless rules, which turn keyboard and mouse input into key bytes and
 * records, and stored or received data into zone numbers and display cells. They touch no widget;
 * the caller supplies the zone and the tick.
 */
#include "tools/Prog30MainKeys.h"

#include <Qt>
#include <iterator>

namespace kavlo::programmer {

// -1 means the key has no fixed byte and its text is to be used. The arrows give digit characters,
// so Down sends 50, not 2.
int mappedkey(int qtkey) {
    switch (qtkey) {
        case Qt::Key_Down: return '2';
        case Qt::Key_Up: return '8';
        case Qt::Key_Left: return '4';
        case Qt::Key_Right: return '6';
        case Qt::Key_Delete: return 8;
        case Qt::Key_Shift: return 15;
        default: return -1;
    }
}

// Only the low byte is kept; 'a' (97) becomes 'A' (65).
std::uint8_t typedkey(char16_t ch) {
    auto key = static_cast<std::uint8_t>(ch & 0xFF);
    if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
    if (key == '-') key = '+';
    return key;
}

KeypadArea keypadhittest(int x, int y) {
    struct Area {
        int left, right, top, bottom;  // exclusive bounds
        int key;
    };
    // Picture i + 1 lights area i.
    static constexpr Area areas[] = {
        {45, 125, 2, 45, '8'},    // up
        {45, 125, 125, 172, '2'}, // down
        {2, 45, 45, 172, '4'},    // left
        {125, 230, 45, 125, '6'}, // right
        {45, 125, 45, 85, 13},    // enter
        {45, 125, 85, 125, 27},   // escape
    };
    // The areas do not overlap, so their order only sets the picture number: (60, 20) gives '8'
    // and picture 1. A point on a border, such as x = 45, hits none.
    for (int i = 0; i < static_cast<int>(std::size(areas)); ++i) {
        const Area& a = areas[i];
        if (x > a.left && x < a.right && y > a.top && y < a.bottom) return {a.key, i + 1};
    }
    return {};
}

canmsg20 keyrecord(std::uint8_t zone, std::uint8_t key) {
    canmsg20 rec{};
    rec.zone = zone;
    rec.sender = 255;
    rec.dest = 0;
    rec.command = 61;
    rec.len = 1;
    rec.prio = 5;
    rec.flags = 0;
    rec.data[0] = key;
    rec.time = 0;
    return rec;
}

// There is no range check: "300" gives 300, while empty or overflowing text gives 1.
int zoneoftext(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 1;
}

int savedzone(int value) { return value >= kMinZone && value <= kMaxZone ? value : 1; }

QString celltext(char16_t ch) {
    const QChar c(ch);
    return c.category() == QChar::Other_Control ? QString() : QString(c);
}

// Ticks 2 and 3 grey a blinking cell, 4 and 5 do not.
std::array<MirrorCell, kCells> mirrorcells(const progdata& rec, std::uint8_t tick) {
    std::array<MirrorCell, kCells> cells{};
    const bool blinkphase = (tick & 0x02) != 0;
    for (int k = 0; k < kCells; ++k) {
        cells[static_cast<std::size_t>(k)].ch = rec.chars[k];
        cells[static_cast<std::size_t>(k)].grey = rec.blink[k] != 0 && blinkphase;
    }
    return cells;
}

}  // namespace kavlo::programmer
