// Build tool: writes the shipped message table MSGTable.qzw of the debugging tool from the table
// kept in the repository, so that the main program's first start copies a table that names the
// controller messages into the ini folder.
//
//   msgtablegen <messages.tsv> <MSGTable.qzw>
//
// Table lines: CMD, dat0, Filter0, dat1, Filter1, dat2, Filter2, Prio, CC-Filter, Display, Text,
// BC, FC (the message editor's columns), TAB-separated. Numbers are decimal or "0x" hexadecimal,
// 0..255; the text holds at most 20 UTF-16 units; the colours are six hex digits RRGGBB. The
// output holds the entries in table order, then the end entry ("CMD" and "Display" 255), which
// also fills the rest of the 1,024 entries: an entry the editor deletes or inserts leaves an end.

#include <cstring>
#include <string>
#include <vector>

#include "shared/QZ30QZFERecords.h"
#include "shared/languages/TableFile.h"

namespace {

using namespace kavlo::tablefile;

constexpr std::size_t kEntries = 1024;
constexpr std::size_t kMaxText = 20;

// 0..255 as decimal or "0x" hex; -1 otherwise.
int byteValue(const std::string& s) {
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const std::string digits = hex ? s.substr(2) : s;
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return -1;
    const int v = std::stoi(digits, nullptr, hex ? 16 : 10);
    return v <= 255 ? v : -1;
}

// RRGGBB to the stored 0x00BBGGRR; false when it is not six hex digits.
bool colourValue(const std::string& s, std::uint32_t& bgr) {
    if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    const std::uint32_t rgb = std::uint32_t(std::stoul(s, nullptr, 16));
    bgr = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    return true;
}

kavlo::msgentry endEntry() {
    kavlo::msgentry end{};
    end.CMD = 0xFF;
    end.Prio = 0xFF;
    end.Display = 0xFF;
    end.Text[0] = u' ';
    end.BC = 0xFFFFFF;
    return end;
}

bool readEntries(const std::string& file, std::vector<kavlo::msgentry>& entries) {
    return readLines(file, [&](int lineNo, const std::vector<std::string>& f) {
        if (f.size() != 13) {
            return fail(file, lineNo, "expected 13 tab-separated columns, found " + std::to_string(f.size()));
        }
        int v[10];
        for (int i = 0; i < 10; ++i) {
            v[i] = byteValue(f[std::size_t(i)]);
            if (v[i] < 0) return fail(file, lineNo, "column " + std::to_string(i + 1) + " '" + f[std::size_t(i)] + "' is not 0..255");
        }
        if (v[0] == 255 && v[9] == 255) return fail(file, lineNo, "an end entry in the table; the build adds it");
        const auto text = toUtf16(f[10]);
        if (!text || text->empty() || text->size() > kMaxText) {
            return fail(file, lineNo, "text must be 1 to 20 UTF-16 units of valid UTF-8");
        }
        kavlo::msgentry e{};
        // The editor's column order: dat and its Filter side by side.
        e.CMD = std::uint8_t(v[0]);
        e.dat0 = std::uint8_t(v[1]);
        e.Filter0 = std::uint8_t(v[2]);
        e.dat1 = std::uint8_t(v[3]);
        e.Filter1 = std::uint8_t(v[4]);
        e.dat2 = std::uint8_t(v[5]);
        e.Filter2 = std::uint8_t(v[6]);
        e.Prio = std::uint8_t(v[7]);
        e.CCFilter = std::uint8_t(v[8]);
        e.Display = std::uint8_t(v[9]);
        std::memcpy(e.Text, text->data(), text->size() * sizeof(char16_t));
        if (!colourValue(f[11], e.BC) || !colourValue(f[12], e.FC)) {
            return fail(file, lineNo, "BC and FC must be six hex digits RRGGBB");
        }
        if (entries.size() + 1 >= kEntries) return fail(file, lineNo, "more than 1,023 entries");
        entries.push_back(e);
        return true;
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: msgtablegen <messages.tsv> <MSGTable.qzw>\n";
        return 2;
    }
    std::vector<kavlo::msgentry> entries;
    if (!readEntries(argv[1], entries)) return 1;
    entries.resize(kEntries, endEntry());
    std::string out(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(kavlo::msgentry));
    return writeAtomic(argv[2], out) ? 0 : 1;
}
