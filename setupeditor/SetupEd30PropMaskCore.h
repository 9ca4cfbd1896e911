#pragma once
// The property sheet's rules without widgets: the device type list, how a record value selects a
// list item, the number forms of the tabs, the clamping and rounding of the 3D edits, colour names
// and the follow step of the edit link. The sheet (SetupEd30PropMask) and the printed report use
// them, and tests and the fuzz target call them without a display.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kavlo::setupeditor::propmask {

// The type box: 40 positions, 38 type codes.
inline constexpr int kTypeCount = 40;
// Type code of a list position; 0 for "???", "---" and positions outside the list.
int indextype(int position);
// List position of a type code: 1 for the codes 0 ... 5, 0 for codes not in the list.
int typeindex(int type);
// The list's items in order.
const QStringList& typeitems();

// Tab of PageControl1 for a node type; -1: the tab that shows stays (blowers).
enum Tab : int { TabCC = 0, TabZone = 1, TabStation = 2, TabDiverter = 3, TabNC = 4, TabGraphics = 5 };
int typetab(int type);
// Header text of a kind whose type box is disabled (building, root, CC, zone, blower); empty else.
QString kindtext(int type);
// Whether the type box stays enabled for that type.
bool typeboxenabled(int type);

// value -> item with one catch-all item for `from` and above.
inline int capped(int value, int from, int item) { return value >= from || value < 0 ? item : value; }
// The item of the first listed value that matches, else `other`.
int lookup(int value, std::initializer_list<int> values, int other);

// Destination numbers (packed BCD): the decimal number, or at least six upper-case hex digits
// when a nibble is above 9.
QString desttext(std::int32_t v);
// ComboBox38: design items "1" ... "6", "???".
inline int digitsitem(int v) { return v >= 1 && v <= 6 ? v - 1 : 6; }
// The list items of send/receive dial kinds, send RFID, reroute reasons, motor curves.
inline int dialitem(int v) { return lookup(v, {1, 2, 3, 21, 37, 4, 20, 6}, 8); }
inline int sendrfiditem(int v) { return lookup(v, {0, 1, 2, 17, 18}, 5); }
inline int umlgrunditem(int v) { return lookup(v, {0, 64, 1, 2, 4}, 5); }
inline int motorcurveitem(int v) { return lookup(v, {0, 1, 2, 16, 32}, 5); }
inline int aksitem(int v) { return (v >> 1) & 3; }
// A brake delay as the station tab shows it (and the report prints it): the stored 16 bits signed,
// in milliseconds.
inline int brakedelayms(std::uint16_t v) { return std::int16_t(v) * 10; }
inline int blowertypitem(int v) { return v >= 0 && v <= 5 ? v : 6; }

// A typed integer, `def` when the text is none.
int number(const QString& s, int def);
std::optional<int> number(const QString& s);

// Travel time: typed whole seconds, stored as tenths; the typed value is kept to what 16 bits hold.
inline constexpr int kMaxSeconds = 6553;
inline constexpr int kMaxMetres = 10000;
inline std::uint16_t secondstodist(int typed) {
    return std::uint16_t((typed < 0 ? 0 : typed > kMaxSeconds ? kMaxSeconds : typed) * 10);
}

// 3D edits.
inline int clampcoord(int v) { return v < -1000 ? -1000 : v > 1000 ? 1000 : v; }
// Toward zero to a multiple of 90; above 270 gives 0, negative 270.
int roundrotation(int v);
inline int clampstep(int v) { return v < -100 ? -100 : v > 100 ? 100 : v; }
inline constexpr int kNameLength = 30;

// Colour name of a 0x00BBGGRR value: a standard colour's name, else "$" and eight hex digits.
QString colourname(std::uint32_t bgr);

// The edit link's follow step over one read of the 3D view's file. `read` is the read's result
// (0 read). Gives the address to select in the tree, if any.
struct Follow {
    std::uint8_t counter = 0;
    std::uint16_t previous = 0;
    std::optional<std::uint16_t> step(int read, std::uint16_t address, std::uint16_t shown);
};

}  // namespace kavlo::setupeditor::propmask
