#pragma once
// The program's language table: 2,048 texts loaded by number from the language file, the list of
// selectable languages, and the status texts with their display colours. The state is process-wide;
// the main thread loads, any thread may read.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace kavlo {

namespace detail {
template <class T>
inline constexpr bool isspan = false;
template <class T, std::size_t N>
inline constexpr bool isspan<std::span<T, N>> = true;
template <class T>
concept statusrecord = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !isspan<T>;
}  // namespace detail

#pragma pack(push, 1)
// One record of the language file.
struct langentry {
    std::uint16_t nr;         // text number
    std::uint8_t lang;        // language code
    char location[31];        // location name (8-bit code page), NUL-terminated; not read by the loader
    std::uint16_t reference;  // reference number, 0 none; not read by the loader
    char16_t text[60];        // NUL-terminated, at most 59 units
};
#pragma pack(pop)
static_assert(sizeof(langentry) == 156);
static_assert(offsetof(langentry, nr) == 0);
static_assert(offsetof(langentry, lang) == 2);
static_assert(offsetof(langentry, location) == 3);
static_assert(offsetof(langentry, reference) == 34);
static_assert(offsetof(langentry, text) == 36);

class TLanguage {
public:
    static constexpr int textcount = 2048;
    static constexpr int maxtextlength = 59;
    static constexpr std::size_t recordsize = 156;
    static constexpr const char* filename = "qz3xlanguage.qzw";  // the file's name unless set
    static constexpr const char* filename20 = "qz20language.qzw";  // the 2.x station panel's

    // Windows colour values 0x00BBGGRR.
    static constexpr std::uint32_t clWhite = 0xFFFFFF;
    static constexpr std::uint32_t clRed = 0x0000FF;
    static constexpr std::uint32_t clDarkRed = 0x0000D0;
    static constexpr std::uint32_t clOrange = 0x00C0FF;
    static constexpr std::uint32_t clYellow = 0x00FFFF;
    static constexpr std::uint32_t clGreen = 0x00B000;
    static constexpr std::uint32_t clAqua = 0xFFFF00;

    // The selectable languages in list order: shown name (UTF-8) and code.
    struct listentry {
        const char* name;
        std::uint8_t code;
    };
    static constexpr int listcount = 12;
    static const std::array<listentry, listcount> languagelist;

    // --- table and file ---
    // Folder with closing separator and the file's name in it; loaded := false.
    static void setdir(const QString& folder, const QString& file = QLatin1String(filename));
    static QString getdir();
    static QString getfilename();
    static void loadtexts(std::uint8_t code);
    // Selects the code's list entry (an unknown code becomes 0), stores the code and loads it.
    static void setlanguage(std::uint8_t code);
    static QString gettext(std::uint16_t n);  // numbers from 2048 on give text 2047

    // The numbers this system gave texts of its own, beyond those every installation's file holds.
    // An installation's file may lack them; gettext then gives the shipped English wording.
    struct owntext {
        std::uint16_t nr;
        const char16_t* english;
    };
    static std::span<const owntext> owntexts();
    static std::uint8_t getlanguage();
    static bool isloaded();

    // The list entry the dialog shows as chosen (-1: none yet).
    static int selectedentry();
    static void selectentry(int entry);             // -1 or 0..listcount-1; other values are ignored
    static void setcurrentcode(std::uint8_t code);  // the chosen code without loading
    static void setloaded(bool loaded);
    static int entryofcode(std::uint8_t code);   // -1 when the code is not in the list
    static std::uint8_t codeofentry(int entry);  // 0 for an entry outside the list

    // Messages of the loader ("No language-file available!", ...). Without a handler they go to
    // the log output; the dialog's library installs one that shows a message box.
    using MessageHandler = void (*)(const QString& text);
    static MessageHandler setmessagehandler(MessageHandler handler);  // returns the previous one

    // Loader with the in-memory record size given, so the layout check can be exercised.
    static void loadtexts(std::uint8_t code, std::size_t layoutsize);

    // Back to the state at program start: empty table, code 0, no entry, not loaded, no folder.
    static void reset();

    // --- status texts ---
    static QString zonestatetext(std::uint8_t code, std::uint32_t& colour);
    // `rec` is a status record; bytes 0 and 3..6 are read. A record shorter than 7 bytes is no device.
    static bool devstatustext(std::span<const std::uint8_t> rec, std::uint8_t bit, QString& text,
                              std::uint32_t& cellcolour, std::uint32_t& endcolour);
    static bool deverrortext(std::span<const std::uint8_t> rec, std::uint8_t mask, QString& text,
                             std::uint32_t& cellcolour, std::uint32_t& endcolour);
    static QString partflagtext(std::uint8_t flags, std::uint32_t& cellcolour, std::uint32_t& endcolour);
    static QString zonemodetext(std::span<const std::uint8_t> rec);
    static QString zoneflagtext(std::span<const std::uint8_t> rec, std::uint8_t mask, std::uint32_t& colour);
    static QString resulttext(std::int16_t code);
    static QString jobstatustext(int status);
    static QString faulttext(std::int16_t n);

    // Status-record overloads for any plain record type (the status record structs).
    template <detail::statusrecord Rec>
    static bool devstatustext(const Rec& rec, std::uint8_t bit, QString& text, std::uint32_t& cell,
                              std::uint32_t& end) {
        return devstatustext(bytesof(rec), bit, text, cell, end);
    }
    template <detail::statusrecord Rec>
    static bool deverrortext(const Rec& rec, std::uint8_t mask, QString& text, std::uint32_t& cell,
                             std::uint32_t& end) {
        return deverrortext(bytesof(rec), mask, text, cell, end);
    }
    template <detail::statusrecord Rec>
    static QString zonemodetext(const Rec& rec) {
        return zonemodetext(bytesof(rec));
    }
    template <detail::statusrecord Rec>
    static QString zoneflagtext(const Rec& rec, std::uint8_t mask, std::uint32_t& colour) {
        return zoneflagtext(bytesof(rec), mask, colour);
    }

private:
    template <class Rec>
    static std::span<const std::uint8_t> bytesof(const Rec& rec) {
        return {reinterpret_cast<const std::uint8_t*>(&rec), sizeof(Rec)};
    }
};

}  // namespace kavlo
