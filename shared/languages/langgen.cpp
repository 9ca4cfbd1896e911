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

namespace {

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

// Strict UTF-8 to UTF-16; nullopt on malformed input or control characters.
std::optional<std::u16string> toUtf16(const std::string& s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = 0;
        int extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<std::size_t>(extra) >= s.size()) {
            return std::nullopt;  // sequence cut off at the end
        }
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((c & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0x20 ||
            cp == 0x7F) {
            return std::nullopt;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

bool fail(const std::string& file, int lineNo, const std::string& why) {
    std::cerr << file << ":" << lineNo << ": error: " << why << "\n";
    return false;
}

bool readTable(const std::string& file, std::vector<Entry>& table) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << file << ": error: cannot open\n";
        return false;
    }
    bool ok = true;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto f = splitTabs(line);
        if (f.size() != 4) {
            ok = fail(file, lineNo, "expected 4 tab-separated columns, found " + std::to_string(f.size()));
            continue;
        }
        int nr = -1;
        if (!f[0].empty() && f[0].size() <= 4 && f[0].find_first_not_of("0123456789") == std::string::npos) {
            nr = std::stoi(f[0]);
        }
        if (nr < 0 || nr >= textCount) {
            ok = fail(file, lineNo, "text number '" + f[0] + "' is not 0..2047");
            continue;
        }
        Entry& e = table[static_cast<std::size_t>(nr)];
        if (e.used) {
            ok = fail(file, lineNo, "duplicate text number " + f[0]);
            continue;
        }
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
            ok = fail(file, lineNo, "text is not valid UTF-8 or holds a control character");
            continue;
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
    }
    return ok;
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
    // Written aside and renamed, so a program starting during the build never reads half a file.
    const std::string target = argv[2];
    const std::string temp = target + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(out.data(), static_cast<std::streamsize>(out.size()));
        if (!f.flush()) {
            std::cerr << temp << ": error: cannot write\n";
            std::remove(temp.c_str());
            return 1;
        }
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::cerr << target << ": error: cannot replace\n";
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
