/*
 * Widget-free conversions between stored record values and what a property sheet shows: list
 * positions, tabs, texts, rounded angles and colour names. One fixed table ties type codes to list
 * positions in both directions, and the item list is built from the same table, so the three stay
 * in step. Only the follow step carries state that changes from call to call: a counter and the
 * last address read.
 */
#include "setupeditor/SetupEd30PropMaskCore.h"

#include <array>

namespace kavlo::setupeditor::propmask {

namespace {

// The array index is the list position and does not follow the codes: position 15 holds "345L"
// with code 45. Moving an entry moves its list item too.
struct TypeItem {
    const char* text;
    int type;
};

// Positions 10 ... 39: our station models, named by a three-digit designation after their code.
constexpr std::array<TypeItem, kTypeCount> kTypes{{
    {"???", 0},        {"---", 0},   {"Bridge", 10}, {"T-Root", 14}, {"Motor-Valve", 15},
    {"Val S", 16},     {"Val B", 17}, {"Y-Div", 11},  {"2X", 12},     {"3X", 13},
    {"320", 20},       {"321", 21},  {"322", 22},    {"323", 23},    {"326", 26},
    {"345L", 45},      {"324", 24},  {"347", 47},    {"325", 25},    {"327", 27},
    {"328", 28},       {"329", 29},  {"330", 30},    {"344E", 44},   {"332", 32},
    {"333", 33},       {"334", 34},  {"335", 35},    {"336", 36},    {"337", 37},
    {"338", 38},       {"348", 48},  {"350", 50},    {"339P", 39},   {"349P", 49},
    {"340", 40},       {"341", 41},  {"342", 42},    {"343", 43},    {"346", 46},
}};

}  // namespace

int indextype(int position) {
    if (position < 0 || position >= kTypeCount) return 0;
    return kTypes[std::size_t(position)].type;
}

int typeindex(int type) {
    // These codes share the "---" item, so the way back through indextype gives 0 for each of
    // them.
    if (type >= 0 && type <= 5) return 1;
    for (int p = 2; p < kTypeCount; ++p)
        if (kTypes[std::size_t(p)].type == type) return p;
    return 0;
}

const QStringList& typeitems() {
    static const QStringList items = [] {
        QStringList l;
        for (const TypeItem& t : kTypes) l << QLatin1String(t.text);
        return l;
    }();
    return items;
}

int typetab(int type) {
    switch (type) {
        case 0: return TabGraphics;
        case 1:
        case 2: return TabNC;
        case 3: return TabCC;
        case 4: return TabZone;
        case 5: return -1;
        // Code 10 goes to the station tab with the rest, although it stands next to the diverter
        // range.
        default: return type >= 11 && type <= 17 ? TabDiverter : TabStation;
    }
}

QString kindtext(int type) {
    switch (type) {
        case 0: return QStringLiteral("Bldg");
        case 2: return QStringLiteral("Kavlo");
        case 3: return QStringLiteral("CC");
        case 4: return QStringLiteral("Zone");
        case 5: return QStringLiteral("Blower");
        default: return {};
    }
}

bool typeboxenabled(int type) { return type == 1 || type > 5; }

int lookup(int value, std::initializer_list<int> values, int other) {
    int i = 0;
    for (int v : values) {
        if (v == value) return i;
        ++i;
    }
    return other;
}

QString desttext(std::int32_t v) {
    const auto u = std::uint32_t(v);
    std::int64_t n = 0;
    // Walks the eight nibbles from the top, so 0x1234 gives "1234" and leading zeros vanish. One
    // nibble above 9 drops the digits gathered so far: 0x12A gives "00012A".
    for (int shift = 28; shift >= 0; shift -= 4) {
        const std::uint32_t nibble = (u >> shift) & 0xF;
        if (nibble > 9) return QStringLiteral("%1").arg(u, 6, 16, QLatin1Char('0')).toUpper();
        n = n * 10 + nibble;
    }
    return QString::number(n);
}

std::optional<int> number(const QString& s) {
    bool ok = false;
    const int n = s.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return n;
}

int number(const QString& s, int def) { return number(s).value_or(def); }

int roundrotation(int v) {
    // 135 gives 90 and -45 gives 0; -90 stays negative and so becomes 270, and 360 becomes 0.
    const int r = v / 90 * 90;  // toward zero
    if (r > 270) return 0;
    if (r < 0) return 270;
    return r;
}

QString colourname(std::uint32_t bgr) {
    struct Named {
        std::uint32_t value;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {0x000000, "Black"},  {0x000080, "Maroon"}, {0x008000, "Green"},   {0x008080, "Olive"},
        {0x800000, "Navy"},   {0x800080, "Purple"}, {0x808000, "Teal"},    {0x808080, "Gray"},
        {0xC0C0C0, "Silver"}, {0x0000FF, "Red"},    {0x00FF00, "Lime"},    {0x00FFFF, "Yellow"},
        {0xFF0000, "Blue"},   {0xFF00FF, "Fuchsia"}, {0xFFFF00, "Aqua"},   {0xFFFFFF, "White"},
    };
    for (const Named& n : kNames)
        if (n.value == bgr) return QLatin1String(n.name);
    return QStringLiteral("$%1").arg(bgr, 8, 16, QLatin1Char('0')).toUpper();
}

// Counted from the read after a new address on, so a pick is followed after seven equal reads
// whatever was read or followed before it: the count starts again at a new address and after a
// follow.
std::optional<std::uint16_t> Follow::step(int read, std::uint16_t address, std::uint16_t shown) {
    // A failed read leaves counter and previous address as they are, so it neither counts nor
    // breaks a series.
    if (read != 0) return std::nullopt;
    if (address != previous) {
        counter = 0;
        previous = address;
        return std::nullopt;
    }
    if (address == shown) {
        counter = 0;
        return std::nullopt;
    }
    // The read that first brings an address only sets the counter to 0; the sixth equal read after
    // it makes it 6 and returns the address.
    if (++counter <= 5) return std::nullopt;
    counter = 0;
    return address;
}

}  // namespace kavlo::setupeditor::propmask
