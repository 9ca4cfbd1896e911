#pragma once
// The programmer terminal's work that needs no screen: which key byte a key, a typed character or a
// point of the keypad picture sends, the send-queue record of one key, the zone rules, and what the
// display mirror's cells show on a tick.

#include <QString>
#include <array>
#include <cstdint>

#include "package/QZ3xCAN.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo::programmer {

inline constexpr int kMinZone = 1;
inline constexpr int kMaxZone = 254;
// Sent 1000 ms after the first activation and after each zone change.
inline constexpr std::uint8_t kActivationKey = ':';
inline constexpr int kColumns = 16;
inline constexpr int kRows = 4;
inline constexpr int kCells = kColumns * kRows;
// Keypad pictures: 0 plain, 1 to 6 one key lit.
inline constexpr int kKeypadPictures = 7;

// The key byte of a key-down that the terminal maps itself (arrows, Delete, Shift); -1 for every
// other key, which goes on as its typed character. `qtkey` is a Qt::Key.
int mappedkey(int qtkey);
// The key byte of a typed character: its low 8 bits, 'a' to 'z' as 'A' to 'Z', '-' as '+'.
std::uint8_t typedkey(char16_t ch);

// What the keypad picture holds under a point of its own 175 x 175 pixels: the key byte that a
// mouse-down sends (-1: none) and the picture that a mouse-move shows.
struct KeypadArea {
    int key = -1;
    int picture = 0;
};
KeypadArea keypadhittest(int x, int y);

// The command record of one key for `zone`: command 61 from the terminal (sender 255) to device 0,
// one data byte, normal priority, short frame; the writer fills the file offset.
canmsg20 keyrecord(std::uint8_t zone, std::uint8_t key);

// The zone of a zone text: its number, 1 when it is none.
int zoneoftext(const QString& text);
// The zone kept in the terminal's ini file: a value outside 1 to 254 reads as 1 (999 would else
// address zone 231 once cut to a byte).
int savedzone(int value);
// Slider position of a zone: the top of the slider (position 1) is zone 254.
constexpr int sliderposition(int zone) { return 255 - zone; }
constexpr int zoneofslider(int position) { return 255 - position; }

// One cell of the 4 x 16 display: its character and whether its background is grey this tick.
struct MirrorCell {
    char16_t ch = u' ';
    bool grey = false;
};
// Cell k is column k / 4, row k % 4. A blinking cell is grey while bit 1 of the tick counter is set,
// so it alternates every two ticks.
std::array<MirrorCell, kCells> mirrorcells(const progdata& rec, std::uint8_t tick);
constexpr int cellindex(int column, int row) { return column * kRows + row; }
// What a cell draws of its character: a control character (a display record is all zero until the
// controller writes it) is a blank cell, not the font's picture of the control code.
QString celltext(char16_t ch);

}  // namespace kavlo::programmer
