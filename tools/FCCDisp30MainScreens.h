#pragma once
// The CC screen viewer's work that needs no screen: the file of a screen, its change key, the
// coloured pieces of one line and the "CC-" items of the controller choice.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace kavlo::fccdisplay {

inline constexpr int kScreens = 4;
// Follows the end: beyond the last line a screen can hold.
inline constexpr int kFollowEnd = 1100;

// The remembered key of a screen that must be drawn at the next tick: no file line is this
// single character.
inline QString initialkey() { return QString(QChar(char16_t(0x00DF))); }

// dataFolder + "FCCScreen_A_CC<nnn>-<screen>.qzw".
QString screenfile(const QString& dataFolder, int cc, int screen);

// The text that tells whether a screen file changed: its last non-empty line from the last line
// down to line 1, else line 0; empty for a list without lines.
QString changekey(const QStringList& lines);

// Colour characters 0x11 to 0x14 and their colours.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
inline constexpr std::array<Rgb, 4> kColours = {{{0, 0, 0}, {0, 176, 0}, {219, 33, 76}, {255, 144, 0}}};
constexpr bool iscolourchar(char16_t c) { return c >= 0x11 && c <= 0x14; }

// One run of a line in one colour (index into kColours).
struct ColourPiece {
    QString text;
    int colour = 0;
    bool operator==(const ColourPiece&) const = default;
};
// The runs of one file line as they are shown: text before the first colour character takes that
// character's colour (black without any), colour characters are not shown, and the last run ends
// with a line feed. Empty runs are left out.
std::vector<ColourPiece> colourpieces(const QString& line);

// "CC-" + three digits.
QString ccitem(int cc);
// The CC number of a "CC-" item: the three characters after "CC-", 0 when they are no number.
int ccofitem(const QString& item);

}  // namespace kavlo::fccdisplay
