// Build tool: writes the shipped language file from the text table kept in the repository.
//
//   langgen <texts.tsv> <qz3xlanguage.qzw>
//
// Table lines: number TAB location TAB English TAB German (UTF-8). Empty lines and lines starting
// with '#' are skipped. The output holds every language code 0..31 with every number 0..2047 in
// turn, as the language tool writes it. Code 0 gets the English text, code 1 the German one (the
// English one where the German column is empty), every other code the English text: the loader
// overwrites each number it finds for the chosen code, so an empty record would blank the text.

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "shared/languages/TableFile.h"

namespace {

using namespace kavlo::tablefile;

constexpr int textCount = 2048;
constexpr int languageCount = 32;
constexpr std::size_t recordSize = 156;
constexpr std::size_t maxUnits = 59;
constexpr std::size_t maxLocation = 30;

struct Entry {
    bool used = false;
    std::string location;
    std::u16string english;
    std::u16string german;
};

bool readTable(const std::string& file, std::vector<Entry>& table) {
    return readLines(file, [&](int lineNo, const std::vector<std::string>& f) {
        if (f.size() != 4) {
            return fail(file, lineNo, "expected 4 tab-separated columns, found " + std::to_string(f.size()));
        }
        int nr = -1;
        if (!f[0].empty() && f[0].size() <= 4 && f[0].find_first_not_of("0123456789") == std::string::npos) {
            nr = std::stoi(f[0]);
        }
        if (nr < 0 || nr >= textCount) {
            return fail(file, lineNo, "text number '" + f[0] + "' is not 0..2047");
        }
        Entry& e = table[static_cast<std::size_t>(nr)];
        if (e.used) {
            return fail(file, lineNo, "duplicate text number " + f[0]);
        }
        bool ok = true;
        if (f[1].size() > maxLocation) {
            ok = fail(file, lineNo, "location name longer than 30 characters");
        }
        for (char c : f[1]) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                ok = fail(file, lineNo, "location name must be printable ASCII");
                break;
            }
        }
        const auto en = toUtf16(f[2]);
        const auto de = toUtf16(f[3]);
        if (!en || !de) {
            return fail(file, lineNo, "text is not valid UTF-8 or holds a control character");
        }
        if (en->empty()) {
            ok = fail(file, lineNo, "English text is empty");
        }
        if (en->size() > maxUnits || de->size() > maxUnits) {
            ok = fail(file, lineNo, "text longer than 59 UTF-16 units");
        }
        e.used = true;
        e.location = f[1];
        e.english = *en;
        e.german = de->empty() ? *en : *de;
        return ok;
    });
}

void putRecord(std::string& out, int nr, int code, const Entry& e) {
    std::array<unsigned char, recordSize> r{};
    r[0] = static_cast<unsigned char>(nr & 0xFF);
    r[1] = static_cast<unsigned char>(nr >> 8);
    r[2] = static_cast<unsigned char>(code);
    for (std::size_t i = 0; i < e.location.size(); ++i) {
        r[3 + i] = static_cast<unsigned char>(e.location[i]);
    }
    const std::u16string& text = code == 1 ? e.german : e.english;
    for (std::size_t i = 0; i < text.size(); ++i) {
        r[36 + 2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
        r[37 + 2 * i] = static_cast<unsigned char>(text[i] >> 8);
    }
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: langgen <texts.tsv> <qz3xlanguage.qzw>\n";
        return 2;
    }
    std::vector<Entry> table(textCount);
    if (!readTable(argv[1], table)) {
        return 1;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(languageCount) * textCount * recordSize);
    for (int code = 0; code < languageCount; ++code) {
        for (int nr = 0; nr < textCount; ++nr) {
            putRecord(out, nr, code, table[static_cast<std::size_t>(nr)]);
        }
    }
    return writeAtomic(argv[2], out) ? 0 : 1;
}
