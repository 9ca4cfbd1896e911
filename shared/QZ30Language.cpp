/*
 * Keeps one process-wide table of texts read from a binary language file, and turns status codes
 * and record bits into texts and colours. setdir must name the folder before setlanguage, which
 * stores the list entry and code and then has loadtexts read that language's records. gettext
 * copies a text out of the table and falls back to the built-in English when it is empty. The
 * status functions at the end fetch their numbered texts through gettext, so they follow the
 * language loaded last.
 */
#include "shared/QZ30Language.h"

#include <QFile>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/ToolkitTexts.h"

namespace kavlo {

// Source text is UTF-8; the dialog turns the names into QString with fromUtf8.
const std::array<TLanguage::listentry, TLanguage::listcount> TLanguage::languagelist = {{
    {"English", 0},
    {"Deutsch", 1},
    {"Français", 2},
    {"Italiano", 11},
    {"Español", 7},
    {"Português", 6},
    {"Nederlands", 8},
    {"Russian русский", 10},
    {"Chinese 中国", 4},
    {"Traditional Chinese 中國的", 5},
    {"Thai", 9},
    {"Korean", 16},
}};

namespace {

// As the shipped table words them (a test holds the two together).
constexpr TLanguage::owntext kOwnTexts[] = {
    {291, u"The file could not be written:"},
    {1012, u"Not stored, cannot be written:"},
    {1121, u"Programmer "},
    {1122, u"Zone"},
    {1760, u"The setup file could not be written:"},
    {1761, u"Only the first 1023 nodes of the setup were loaded!"},
    {1762, u"The setup was not loaded whole: it is not saved!"},
    {1763, u"These addresses are held by more than one section:"},
    {1764, u"Two nodes hold one address: the setup is not saved!"},
    {1800, u"Not sent: the command could not be queued."},
    {1801, u"Slot not cancelled: the command could not be queued."},
    {1802, u"Not sent: no connection to the zone."},
    {1803, u"No connection"},
    {1930, u"The printer gives no usable page: nothing printed!"},
    {1931, u"The setup file cannot be read: nothing printed!"},
    {1932, u"Printing failed: the print job was cancelled!"},
    {1933, u"User dropped, no free entry:"},
    {1934, u"The start lies after the end!"},
};

// Gives an empty string for a number without a built-in text: 1122 gives "Zone", 1123 gives
// nothing, and gettext passes that emptiness on to its caller.
QString ownenglish(std::size_t n) {
    for (const TLanguage::owntext& o : kOwnTexts) {
        if (o.nr == n) {
            return QString::fromUtf16(o.english);
        }
    }
    return {};
}

using TextTable = std::array<QString, TLanguage::textcount>;

// Readers copy a text under a shared lock; the loader builds the new table aside and swaps it in,
// so a worker never waits for a file read and never sees a half-loaded table.
struct State {
    std::shared_mutex lock;
    std::mutex loading;  // one load at a time
    std::unique_ptr<TextTable> table = std::make_unique<TextTable>();
    QString folder;  // guarded by lock
    QString file = QLatin1String(TLanguage::filename);  // guarded by lock
    // The atomics are read without the lock and are stored one by one, so a reader on another
    // thread can briefly see a new entry beside the old code.
    std::atomic<std::uint8_t> code{0};
    // -1 stands for no list entry; reset goes back to it.
    std::atomic<int> entry{-1};
    std::atomic<bool> loaded{false};
    std::atomic<TLanguage::MessageHandler> handler{nullptr};
};

// Built on the first call, which C++ makes thread-safe, so static initialisers elsewhere can use
// it too.
State& state() {
    static State s;
    return s;
}

// The toolkit's translation for a language code ("" English, or none shipped).
QString toolkitlanguage(std::uint8_t code) {
    switch (code) {
        case 1: return QStringLiteral("de");
        case 2: return QStringLiteral("fr");
        case 4: return QStringLiteral("zh_CN");
        case 5: return QStringLiteral("zh_TW");
        case 6: return QStringLiteral("pt");
        case 7: return QStringLiteral("es");
        case 8: return QStringLiteral("nl");
        case 10: return QStringLiteral("ru");
        case 11: return QStringLiteral("it");
        case 16: return QStringLiteral("ko");
        default: return {};
    }
}

void showmessage(const QString& text) {
    // The handler is read once into h, so exchanging it between the test and the call cannot lead
    // to a null call. loadtexts calls this with the `loading` mutex held: a handler may use
    // gettext, but must not start another load, since that mutex is not recursive.
    if (auto h = state().handler.load()) {
        h(text);
    } else {
        qWarning("%s", qPrintable(text));
    }
}

QString fromrecord(const langentry& e) {
    // The last unit always ends the text, whatever the file holds there.
    std::size_t len = 0;
    // Stopping one unit short of the array keeps the scan inside it even when the record has no
    // terminating zero. QString copies the units, so the text outlives the read buffer.
    while (len < std::size(e.text) - 1 && e.text[len] != 0) {
        ++len;
    }
    return QString(reinterpret_cast<const QChar*>(e.text), static_cast<qsizetype>(len));
}

}  // namespace

void TLanguage::setdir(const QString& folder, const QString& file) {
    State& s = state();
    // The flag drops here, but the table keeps its old texts until the next successful load, so
    // gettext goes on answering in the meantime.
    s.loaded.store(false);
    std::unique_lock guard(s.lock);
    s.folder = folder;
    s.file = file;
}

QString TLanguage::getfilename() {
    State& s = state();
    std::shared_lock guard(s.lock);
    return s.file;
}

QString TLanguage::getdir() {
    State& s = state();
    std::shared_lock guard(s.lock);
    return s.folder;
}

// The toolkit's language changes first and stays changed even when the text file then cannot be
// read.
void TLanguage::loadtexts(std::uint8_t code) {
    // The message boxes' own buttons follow the program's language.
    usetoolkitlanguage(toolkitlanguage(code));
    loadtexts(code, sizeof(langentry));
}

void TLanguage::loadtexts(std::uint8_t code, std::size_t layoutsize) {
    State& s = state();
    // Held through the whole file read, so two loads cannot both start from the same old table and
    // drop each other's texts. `lock` is taken only inside it and for short moments; code that
    // needs both must keep this order or risk a deadlock.
    std::lock_guard serial(s.loading);
    s.loaded.store(false);
    // Folder and name are joined without a separator, so the folder given to setdir must end in a
    // slash. Both getters take `lock` themselves, so it must not be held here.
    const QString path = getdir() + getfilename();
    // Without a folder (no ini folder) the bare name would be read from the current folder.
    std::FILE* f = path.startsWith(QLatin1Char('/')) ? files::openRegularStream(QFile::encodeName(path), "rb") : nullptr;
    // On this way out `loaded` stays false and the old table stays in use, while a code stored by
    // setlanguage is already the new one.
    if (f == nullptr) {
        showmessage(QStringLiteral("No language-file available!"));
        return;
    }
    if (layoutsize != recordsize) {
        showmessage(QStringLiteral("Invalid Language-Stucture!"));
    }
    // Start from the current texts: numbers the file lacks in this language keep them.
    auto next = std::make_unique<TextTable>();
    {
        std::shared_lock guard(s.lock);
        *next = *s.table;
    }
    // Records are read whole in blocks; a trailing partial record is left unread.
    constexpr std::size_t block = 1024;
    std::vector<langentry> buf(block);
    for (;;) {
        // fread counts whole records only, which is why a partial one at the end never reaches the
        // loop below.
        const std::size_t n = std::fread(buf.data(), sizeof(langentry), block, f);
        for (std::size_t i = 0; i < n; ++i) {
            const langentry& e = buf[i];
            if (e.lang != code) {
                continue;
            }
            // Numbers beyond the table land in its last slot, the same slot gettext uses for them.
            // When a number occurs twice for one language, the later record wins.
            const int nr = e.nr > textcount - 1 ? textcount - 1 : e.nr;
            (*next)[static_cast<std::size_t>(nr)] = fromrecord(e);
        }
        // A short block means the end of the file or a read error. 2500 records arrive as 1024,
        // 1024 and 452; exactly 1024 records need a second read, which returns 0.
        if (n < block) {
            break;
        }
    }
    std::fclose(f);
    {
        std::unique_lock guard(s.lock);
        s.table.swap(next);
    }
    // Set only after the swap, so whoever sees true from isloaded already gets the new texts.
    s.loaded.store(true);
    // `next` now holds the old table and is freed outside the lock.
}

void TLanguage::setlanguage(std::uint8_t code) {
    int entry = entryofcode(code);
    // A code missing from the list falls back to English: code 3 has no entry, so entry 0 and code
    // 0 are stored and loaded.
    if (entry < 0) {
        code = 0;
        entry = 0;
    }
    State& s = state();
    s.entry.store(entry);
    s.code.store(code);
    loadtexts(code);
}

QString TLanguage::gettext(std::uint16_t n) {
    const std::size_t i = n < textcount ? n : textcount - 1;
    State& s = state();
    QString text;
    {
        // The text must be copied while the lock is held, because a load or reset may swap the
        // table and free the old one right afterwards.
        std::shared_lock guard(s.lock);
        text = (*s.table)[i];
    }
    return text.isEmpty() ? ownenglish(i) : text;
}

// The span looks at a constant array with static lifetime, so it stays valid for the whole run.
std::span<const TLanguage::owntext> TLanguage::owntexts() {
    return kOwnTexts;
}

std::uint8_t TLanguage::getlanguage() {
    return state().code.load();
}

bool TLanguage::isloaded() {
    return state().loaded.load();
}

int TLanguage::selectedentry() {
    return state().entry.load();
}

// Moves only the selection: the code and the loaded texts stay as they are until setlanguage.
// Values outside -1 to listcount - 1 are ignored.
void TLanguage::selectentry(int entry) {
    if (entry >= -1 && entry < listcount) {
        state().entry.store(entry);
    }
}

// Stores the code alone; neither the selected entry nor the table follows.
void TLanguage::setcurrentcode(std::uint8_t code) {
    state().code.store(code);
}

void TLanguage::setloaded(bool loaded) {
    state().loaded.store(loaded);
}

// Entry and code are different numbers: code 11 is Italiano at entry 3, while entry 11 is Korean
// with code 16. -1 means the code is not listed.
int TLanguage::entryofcode(std::uint8_t code) {
    for (int i = 0; i < listcount; ++i) {
        if (languagelist[static_cast<std::size_t>(i)].code == code) {
            return i;
        }
    }
    return -1;
}

// An entry outside the list, -1 included, gives code 0, English.
std::uint8_t TLanguage::codeofentry(int entry) {
    return entry >= 0 && entry < listcount ? languagelist[static_cast<std::size_t>(entry)].code : 0;
}

// Returns the previous handler so the caller can put it back; passing null sends messages to
// qWarning again.
TLanguage::MessageHandler TLanguage::setmessagehandler(MessageHandler handler) {
    return state().handler.exchange(handler);
}

void TLanguage::reset() {
    State& s = state();
    // Declared outside the locked block, so after the swap the old table is freed once the lock is
    // released. The message handler and the toolkit's language are left as they are.
    auto empty = std::make_unique<TextTable>();
    {
        std::unique_lock guard(s.lock);
        s.table.swap(empty);
        s.folder.clear();
        s.file = QLatin1String(filename);
    }
    s.code.store(0);
    s.entry.store(-1);
    s.loaded.store(false);
}

// --- status texts ---

namespace {

QString t(int n) {
    return TLanguage::gettext(static_cast<std::uint16_t>(n));
}

// The length test comes first because the callers go on to read up to rec[6] without checking
// again; a record of 6 bytes is turned away here.
bool isdevice(std::span<const std::uint8_t> rec) {
    return rec.size() >= 7 && rec[0] != 0 && rec[0] != 254;
}

}  // namespace

QString TLanguage::zonestatetext(std::uint8_t code, std::uint32_t& colour) {
    switch (code) {
        case 0:
            colour = clOrange;
            return t(183);
        case 1:
            colour = clWhite;
            return t(180);
        case 3:
            colour = clDarkRed;
            return t(185);
        case 4:
            colour = clOrange;
            return t(182);
        case 5:
            colour = clGreen;
            return t(181);
        case 6:
            colour = clOrange;
            return t(184);
        case 7:
            colour = clOrange;
            return t(186);
        case 8:
            colour = clDarkRed;
            return t(188);
        case 9:
            colour = clAqua;
            return t(194);
        // Unlisted codes show their number: code 2 gives text 187 followed by ": 2", on white.
        default:
            colour = clWhite;
            return t(187) + QStringLiteral(": ") + QString::number(code);
    }
}

bool TLanguage::devstatustext(std::span<const std::uint8_t> rec, std::uint8_t bit, QString& text,
                              std::uint32_t& cellcolour, std::uint32_t& endcolour) {
    // The outputs are set before the record is tested, so a false return still leaves the caller a
    // blank white cell.
    text = QStringLiteral(" ");
    cellcolour = clWhite;
    endcolour = clWhite;
    if (!isdevice(rec)) {
        return false;
    }
    // This state outranks the status bits: none of them is looked at, and `bit` has no effect.
    if (rec[6] >= 2) {
        text = QStringLiteral(" ") + t(210);
        cellcolour = clDarkRed;
        endcolour = clRed;
        return true;
    }
    // `bit` is a mask of the status bits the caller wants shown. Texts add up, but a later colour
    // replaces an earlier one: 0x81 shows texts 205 and 209 in dark red, not orange.
    const std::uint8_t bits = rec[3] & bit;
    const QString gap = QStringLiteral("   ");
    if (bits & 0x01) {
        text += t(205) + gap;
        cellcolour = clOrange;
        endcolour = clYellow;
    }
    if (bits & 0x02) {
        text += t(206) + gap;
    }
    if (bits & 0x20) {
        text += t(207) + gap;
    }
    if (bits & 0x40) {
        text += t(rec[5] == 0 ? 211 : 208) + gap;
    }
    if (bits & 0x80) {
        text += t(209) + gap;
        cellcolour = clDarkRed;
        endcolour = clRed;
    }
    // OK needs the caller to have asked for bit 0x80, that bit to be clear, and no other text to
    // have been added. With rec[3] 0x01, mask 0x80 gives " OK" on green, but mask 0x81 gives text
    // 205 on orange. The gap added after each text keeps this comparison right even when a text is
    // empty.
    if ((bit & 0x80) && !(rec[3] & 0x80) && text == QStringLiteral(" ")) {
        text = QStringLiteral(" OK");
        cellcolour = clGreen;
        endcolour = clWhite;
    }
    return true;
}

bool TLanguage::deverrortext(std::span<const std::uint8_t> rec, std::uint8_t mask, QString& text,
                             std::uint32_t& cellcolour, std::uint32_t& endcolour) {
    text = QStringLiteral(" ");
    cellcolour = clWhite;
    endcolour = clWhite;
    if (!isdevice(rec)) {
        return false;
    }
    // As in devstatustext, texts add up and the last colour set stays. A device with none of the
    // masked bits returns true with a blank white cell; there is no OK text here.
    const std::uint8_t bits = rec[4] & mask;
    const QString sep = QStringLiteral("; ");
    if (bits & 0x01) {
        text += t(427) + sep;
    }
    if (bits & 0x02) {
        text += t(426) + sep;
    }
    if (bits & 0x04) {
        text += t(421) + sep;
        cellcolour = clDarkRed;
        endcolour = clRed;
    }
    if (bits & 0x08) {
        text += t(422) + sep;
        cellcolour = clOrange;
        endcolour = clYellow;
    }
    if (bits & 0x10) {
        text += t(423) + sep;
        cellcolour = clDarkRed;
        endcolour = clRed;
    }
    if (bits & 0x20) {
        text += t(424) + sep;
    }
    if (bits & 0x40) {
        text += t(425) + sep;
    }
    return true;
}

QString TLanguage::partflagtext(std::uint8_t flags, std::uint32_t& cellcolour, std::uint32_t& endcolour) {
    QString text = QStringLiteral(" ");
    // Only 0 and 1 are green; any higher bit turns the cell dark red, also 0x20, which has no text
    // in the table below. Flags 0x05 give texts 436 and 438 on dark red.
    if (flags < 2) {
        cellcolour = clGreen;
        endcolour = clWhite;
    } else {
        cellcolour = clDarkRed;
        endcolour = clRed;
    }
    const QString sep = QStringLiteral("; ");
    if (flags == 0) {
        text += t(435) + sep;
    }
    static constexpr struct {
        std::uint8_t bit;
        int nr;
    } bits[] = {{0x01, 436}, {0x02, 437}, {0x04, 438}, {0x08, 439}, {0x10, 440}, {0x40, 441}, {0x80, 442}};
    for (const auto& b : bits) {
        if (flags & b.bit) {
            text += t(b.nr) + sep;
        }
    }
    return text;
}

QString TLanguage::zonemodetext(std::span<const std::uint8_t> rec) {
    // A record too short to hold the byte counts as 0 and so shows mode text 820.
    const std::uint8_t b3 = rec.size() > 3 ? rec[3] : 0;
    QString mode;
    // The low two bits choose the mode and bit 0x80 adds a suffix: 0x81 gives text 1020, then 821,
    // " - " and 823. The value 3 shows a blank mode.
    switch (b3 & 3) {
        case 0:
            mode = t(820);
            break;
        case 1:
            mode = t(821);
            break;
        case 2:
            mode = t(822);
            break;
        default:
            mode = QStringLiteral(" ");
            break;
    }
    if (b3 & 0x80) {
        mode += QStringLiteral(" - ") + t(823);
    }
    return t(1020) + QStringLiteral(" ") + mode;
}

QString TLanguage::zoneflagtext(std::span<const std::uint8_t> rec, std::uint8_t mask, std::uint32_t& colour) {
    colour = clWhite;
    QString part = QStringLiteral(" ");
    // Each bit below replaces the text instead of adding to it, so the highest one set that has a
    // text is shown. The colour is replaced only by the bits that set one: 0x28 gives "busy" on
    // yellow, the yellow coming from 0x08.
    const std::uint8_t bits = (rec.size() > 4 ? rec[4] : 0) & mask;
    if (bits & 0x01) {
        part = t(824);
    }
    if (bits & 0x08) {
        part = t(828);
        colour = clYellow;
    }
    if (bits & 0x10) {
        part = t(825);
        colour = clRed;
    }
    if (bits & 0x20) {
        part = QStringLiteral("busy");
    }
    if (bits & 0x40) {
        part = t(826);
    }
    if (bits & 0x80) {
        part = t(829);
        colour = clRed;
    }
    return t(1020) + QStringLiteral(" ") + part;
}

QString TLanguage::resulttext(std::int16_t code) {
    // The -1 never reaches t(): each case either sets nr before its break or returns.
    int nr = -1;
    switch (code) {
        case -2:
            nr = 279;
            break;
        case -1:
            nr = 150;
            break;
        case 0:
        case 66:
            nr = 141;
            break;
        case 1:
        case 68:
            nr = 143;
            break;
        case 2:
        case 69:
            nr = 144;
            break;
        case 4:
        case 67:
            nr = 142;
            break;
        case 65:
            nr = 140;
            break;
        case 70:
            nr = 145;
            break;
        case 71:
            nr = 153;
            break;
        case 72:
            nr = 167;
            break;
        case 73:
            nr = 166;
            break;
        case 74:
            nr = 161;
            break;
        case 75:
            nr = 163;
            break;
        case 76:
            nr = 164;
            break;
        case 77:
            nr = 165;
            break;
        case 78:
            nr = 275;
            break;
        case 79:
        case 85:
        case 88:
            // These codes give an empty text on purpose of the switch, unlike unlisted ones such
            // as 3, which give "Error# 3".
            return QString();
        case 80:
            nr = 154;
            break;
        case 81:
            nr = 146;
            break;
        case 82:
            nr = 147;
            break;
        case 83:
            nr = 148;
            break;
        case 84:
            nr = 149;
            break;
        case 86:
            nr = 168;
            break;
        case 87:
            nr = 169;
            break;
        case 89:
            nr = 162;
            break;
        case 90:
            nr = 155;
            break;
        default:
            return QStringLiteral("Error# ") + QString::number(code);
    }
    return t(nr);
}

QString TLanguage::jobstatustext(int status) {
    switch (status) {
        case 0:
            return t(870);
        case 1:
            return t(883);
        case 2:
            return t(884);
        case 16:
            return t(871);
        case 17:
            return t(872);
        case 18:
            return t(873);
        case 19:
            return t(881);
        case 20:
            return t(882);
        case 129:
            return t(874);
        case 130:
            return t(875);
        case 131:
            return t(876);
        case 132:
            return t(877);
        case 134:
            return t(878);
        // An unlisted status, 133 for example, gets the common text 879 without its number.
        default:
            return t(879);
    }
}

QString TLanguage::faulttext(std::int16_t n) {
    const QString head = QStringLiteral("Error# ") + QString::number(n);
    int nr = 0;
    if (n >= 7 && n <= 20) {
        // Faults 7 to 20 map in one run to texts 843 to 856. From 21 on the order is irregular, so
        // the switch lists them: 21 shares text 849 with fault 13, and 27 to 31 share 859 with 24.
        nr = n + 836;
    } else {
        switch (n) {
            case 21:
                nr = 849;
                break;
            case 22:
                nr = 858;
                break;
            case 23:
                nr = 857;
                break;
            case 24:
                nr = 859;
                break;
            case 25:
                nr = 860;
                break;
            case 26:
                nr = 861;
                break;
            case 27:
            case 28:
            case 29:
            case 30:
            case 31:
                nr = 859;
                break;
            default:
                return head;
        }
    }
    const QString text = t(nr);
    // The built-in English holds none of these numbers, so with no language file loaded the text
    // is empty and only the head, such as "Error# 9", is shown.
    return text.isEmpty() ? head : head + QStringLiteral(":   ") + text;
}

}  // namespace kavlo
