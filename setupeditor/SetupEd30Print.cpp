/*
 * Prints the system setup as a paged report of framed blocks. printsetup opens the setup file,
 * begins the document and measures the page; passes then walks the device index once for each
 * group of nodes. A walk loads a record into ccrec, zonerec or devicerec and calls the block
 * printer that reads it, so the record has to be loaded first. The block printers write from
 * curline downwards and frame the lines they used. Node numbers turn into names through an index
 * built on first use in a print. A failed page change sets m_failed, which stops the walks and
 * makes printsetup abort the document.
 */
#include "setupeditor/SetupEd30Print.h"

#include <QLocale>
#include <QStringList>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "setupeditor/SetupEd30PropMaskCore.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"

namespace kavlo::setupeditor {

TSetupPrint* SetupPrint = nullptr;

namespace {

QString T(int n) {
    return TLanguage::gettext(std::uint16_t(n));
}
QString num(long long v) {
    return QString::number(v);
}
// 0 gives A and 7 gives H; the callers check the range first, since nothing here stops a larger
// value from running past the letters.
QString letter(int v) {
    return QString(QChar(u'A' + v));
}
QString bcd(std::int32_t v) {
    return propmask::desttext(v);
}
// The high byte of a device address is its zone, so 0x0512 belongs to zone 5.
constexpr int zoneof(std::uint16_t address) {
    return address >> 8;
}

// Columns in tenths of a millimetre.
constexpr int kHeader = 20, kTitle = 50, kHead = 100, kLeft = 150, kBits = 200, kRight = 950, kThird = 1300;
// The page footer's place.
constexpr int kFooterY = 2700;

QString dialname(int v) {
    switch (v) {
        case 1:
            return T(710);
        case 2:
            return T(711);
        case 3:
            return T(712);
        case 4:
            return T(715);
        case 6:
            return T(717);
        case 20:
            return T(716);
        case 21:
            return T(713);
        case 37:
            return T(714);
        default:
            return QStringLiteral("???");
    }
}

// Values 1 to 4 run through two texts twice, first with the digit 0 and then with 1 appended; 3
// prints text 720 followed by "1".
QString sendrfidname(int v) {
    switch (v) {
        case 0:
            return QStringLiteral("---");
        case 1:
            return T(720) + u'0';
        case 2:
            return T(721) + u'0';
        case 3:
            return T(720) + u'1';
        case 4:
            return T(721) + u'1';
        default:
            return QStringLiteral("???");
    }
}

QString recrfidname(int v) {
    switch (v) {
        case 0:
            return QStringLiteral("---");
        case 1:
            return T(720);
        case 2:
            return T(721);
        default:
            return QStringLiteral("???");
    }
}

// Zero is handled here because reroutereason gives an empty text for it just as it does for an
// unknown value, and the report shows the two differently.
QString umlgrundname(int v) {
    if (v == 0) return QStringLiteral("---");
    const QString t = reroutereason(v);
    return t.isEmpty() ? QStringLiteral("???") : t;
}

QString aksname(int v) {
    // Bits 1 and 2 select the text and bit 0 is ignored: 5 becomes (5 >> 1) & 3 = 2 and prints
    // text 731.
    const int h = (v >> 1) & 3;
    return h == 0 ? QStringLiteral("---") : T(729 + h);
}

QString errorstratname(int v) {
    switch (v) {
        case 0:
            return QStringLiteral("ABC");
        case 1:
            return QStringLiteral("A-C");
        default:
            return QStringLiteral("???");
    }
}

QString motorkind(int v) {
    switch (v) {
        case 0:
            return T(760);
        case 1:
            return T(761);
        case 2:
            return T(762);
        case 3:
            return T(763);
        case 4:
            return T(764);
        case 16:
            return T(765);
        case 32:
            return T(766);
        default:
            return QStringLiteral("???");
    }
}

// The eight bits of a tube-switch byte: "A [X]   B [  ]   ...".
QString bitrow(const QString& head, std::uint8_t bits) {
    QString s = head;
    for (int i = 0; i < 8; ++i)
        s += letter(i) + (bits & (1 << i) ? QStringLiteral(" [X]   ") : QStringLiteral(" [  ]   "));
    return s;
}

// Security modes of row 34, 35, 36, 37: "  ---" for 0, the text from `base` + value up to `last`,
// "  ???" beyond.
QString modename(int v, int base, int last) {
    // With base 739 and last 4, value 2 prints text 741 and value 5 prints the question marks.
    // Zero never reaches the text lookup, so `base` is one below the first text number.
    if (v == 0) return QStringLiteral("  ---");
    if (v <= last) return T(base + v);
    return QStringLiteral("  ???");
}

}  // namespace

QString reroutereason(int v) {
    switch (v) {
        case 64:
            return T(725);
        case 1:
            return T(726);
        case 2:
            return T(727);
        case 4:
            return T(728);
        default:
            return {};
    }
}

QString tenthstext(int value) {
    QLocale loc = QLocale::system();
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    // Fifteen significant digits hide the binary remainder of the multiplication, so 3 prints as
    // 0.3 and not as 0.30000000000000004. The decimal sign follows the system locale.
    return loc.toString(value * 0.1, 'g', 15);
}

// Splits a section name into its numbers: "DevCC1Z2S14" gives CC 1, zone 2, letter S and number
// 14. The whole name has to match, and the outputs may already be partly written when the result
// is false, so callers must not use them then.
bool parsesection(const QString& name, int& cc, int& zone, QChar& letter, int& number) {
    // "DevCC" digits "Z" digits letter digits, each number at most 9 digits.
    if (!name.startsWith(QLatin1String("DevCC"))) return false;
    qsizetype i = 5;
    // Reads a run of digits at `i` and leaves `i` behind it. Stopping after nine digits keeps the
    // value within an int; a tenth digit then makes the result false, as does an empty run.
    auto digits = [&](int& out) {
        const qsizetype from = i;
        long long v = 0;
        while (i < name.size() && name[i] >= u'0' && name[i] <= u'9' && i - from < 9)
            v = v * 10 + (name[i++].unicode() - u'0');
        out = int(v);
        return i > from && (i >= name.size() || name[i] < u'0' || name[i] > u'9');
    };
    if (!digits(cc) || i >= name.size() || name[i] != u'Z') return false;
    ++i;
    if (!digits(zone) || i >= name.size() || !name[i].isLetter()) return false;
    letter = name[i++];
    return digits(number) && i == name.size();
}

TSetupPrint::TSetupPrint(TQZFE& fe, CanvasFactory canvas, std::function<void(const QString&)> message)
    : m_fe(fe), m_factory(std::move(canvas)), m_message(std::move(message)) {}

// Asks the factory for a canvas that lives just for this print. Without a factory, or when the
// factory returns none, nothing is printed and no message appears.
void TSetupPrint::printsetup() {
    if (!m_factory) return;
    std::unique_ptr<ReportCanvas> canvas = m_factory();
    if (canvas) printsetup(*canvas);
}

// Derives the layout from the canvas, treating the page as 210 by 297 mm: cmx and cmy are one
// centimetre in pixels, and lineheight is in tenths of a millimetre. On a page 7015 pixels high,
// text 95 pixels high gives (95 + 5) * 2970 / 7015 = 42, and 2770 / 42 = 65 lines per page. The
// text is measured in the current font, so the body font size must be set before the call.
bool TSetupPrint::setmetrics() {
    pagewidth = m_canvas->pagewidth();
    pageheight = m_canvas->pageheight();
    if (pagewidth <= 0 || pageheight <= 0) return false;
    cmx = pagewidth / 21;
    cmy = int(std::int64_t(pageheight) * 10 / 297);
    const std::int64_t h = m_canvas->textextent(T(99)).height();
    lineheight = int((h + 5) * 2970 / pageheight);
    // A very tall page can round the line height down to 0, which would divide by zero in the next
    // step.
    if (lineheight <= 0) return false;
    linesperpage = 2770 / lineheight;
    return true;
}

// Runs one complete print on the given canvas. Declining the canvas's choice ends it silently; the
// later failures show a message. m_canvas points at the caller's canvas during the run and is
// cleared on the ways out after it was set, so it does not outlive the canvas.
void TSetupPrint::printsetup(ReportCanvas& canvas) {
    if (!canvas.choose()) return;
    m_canvas = &canvas;
    m_failed = false;
    // The name index of an earlier print is dropped because the setup file may have changed since.
    m_names.reset();
    // `started` tells whether begindoc has succeeded; only then is there a document to abort.
    auto fail = [&](int text, bool started) {
        if (started) canvas.abortdoc();
        if (m_message) m_message(T(text));
        m_canvas = nullptr;
    };
    if (!m_fe.opensetupfile() || !m_fe.setupfileopen()) return fail(TextNoSetup, false);
    // A headline callback takes precedence over the headline in the stored settings.
    if (m_headline) {
        m_headlinetext = m_headline();
    } else {
        properties p;
        m_headlinetext = TSettings::instance().getproperties(p).headline;
    }
    pagewidth = canvas.pagewidth();
    pageheight = canvas.pageheight();
    // The page size is checked before begindoc so that an unusable page is refused without
    // starting a document; setmetrics reads the size again once the document is open.
    if (pagewidth <= 0 || pageheight <= 0) return fail(TextNoPage, false);
    canvas.setfontsize(11);
    if (!canvas.begindoc()) return fail(TextPrinterFailed, false);
    if (!setmetrics()) return fail(TextNoPage, true);
    footer();
    const int size = canvas.fontsize();
    // The header is 1.6 times the body size in whole numbers, so 11 becomes 17. The old size has
    // to be restored before the blocks are printed, because lineheight was measured with it.
    canvas.setfontsize(size * 16 / 10);
    textat(
        kHeader, 10,
        T(303) + QStringLiteral(": ") + m_headlinetext + QStringLiteral("  ") + datetimetostr(clock::now()));
    canvas.setfontsize(size);
    framelines(0, 2);
    curline = 2;
    passes();
    if (m_failed) return fail(TextPrinterFailed, true);
    if (!canvas.enddoc()) {
        if (m_message) m_message(T(TextPrinterFailed));
    }
    m_canvas = nullptr;
}

void TSetupPrint::footer() {
    textat(kRight, kFooterY, num(m_canvas->pagenumber()));
}

// Changes the page and numbers it. After a first failure no further page is requested. curline is
// left alone, so the caller has to set it back to 0 or the next block starts where the last one
// ended.
bool TSetupPrint::startpage() {
    if (m_failed) return false;
    if (!m_canvas->newpage()) {
        m_failed = true;
        return false;
    }
    footer();
    return true;
}

// Prints the groups in order: CCs, zones, stations, the smaller devices of types 35 to 37 and some
// of 39, and diverters. Each group rereads the index from entry 1, which keeps the groups apart
// whatever order the file lists the nodes in.
void TSetupPrint::passes() {
    auto walk = [&](auto&& each) {
        // The walk stops at the "End" entry, or as soon as a page change has failed.
        for (int n = 1; !m_failed; ++n) {
            const QString section = m_fe.readdeviceindex(n);
            if (section == QLatin1String("End")) break;
            each(section, m_fe.readdevicetyp(section));
        }
    };
    // CCs and zones and diverters: a page holds `perpage` blocks.
    int count = 0;
    // Starts a new page once the current one holds `perpage` blocks: with 2, the third CC raises
    // count to 3, so the page changes and count restarts at 1 for that CC. The page change can
    // fail, which is why the callers test m_failed before printing.
    auto counted = [&](int perpage) {
        if (++count > perpage) {
            curline = 0;
            count = 1;
            startpage();
        }
    };
    walk([&](const QString& s, int typ) {
        if (typ != 3) return;
        ccrec = m_fe.readcc(s);
        counted(2);
        if (!m_failed) printcc();
    });
    startpage();
    curline = 0;
    count = 0;
    walk([&](const QString& s, int typ) {
        if (typ != 4) return;
        zonerec = m_fe.readzone(s);
        counted(2);
        if (!m_failed) printzone();
    });
    curline = 0;
    walk([&](const QString& s, int typ) {
        if (typ < 20 || typ == 35 || typ == 36 || typ == 37) return;
        devicerec = m_fe.readdevice(s);
        // Type 39 is split on `oben`: records with a nonzero value print here as full stations and
        // those with zero in the next walk, so none appears twice.
        if (typ == 39 && devicerec.oben == 0) return;
        // Each station gets a page of its own, unlike the other groups, which share pages.
        curline = 0;
        if (startpage()) printstation(0);
    });
    curline = 0;
    startpage();
    walk([&](const QString& s, int typ) {
        if (typ != 35 && typ != 36 && typ != 37 && typ != 39) return;
        devicerec = m_fe.readdevice(s);
        if (typ == 39 && devicerec.oben != 0) return;
        if (curline > linesperpage / 2) {
            curline = 0;
            if (!startpage()) return;
        }
        printstation(1);
    });
    startpage();
    curline = 0;
    count = 0;
    walk([&](const QString& s, int typ) {
        if (typ < 10 || typ > 19) return;
        devicerec = m_fe.readdevice(s);
        counted(3);
        if (!m_failed) printdiverter();
    });
}

// Takes a position in tenths of a millimetre from a 1 cm margin and converts it to pixels. On a
// page 4960 pixels wide, x = 950 becomes (950 + 100) * 4960 / 2100 = 2480, the middle. Text that
// would start beyond the right or bottom margin is skipped, and text that would run over it is
// clipped there.
void TSetupPrint::textat(int x, int y, const QString& text) {
    const int px = int((std::int64_t(x) + 100) * pagewidth / 2100);
    if (px > pagewidth - cmx) return;
    const int py = int((std::int64_t(y) + 100) * pageheight / 2970);
    if (py > pageheight - cmy) return;
    const QSize size = m_canvas->textextent(text);
    const int right = std::min(px + size.width(), pagewidth - cmx);
    const int bottom = std::min(py + size.height(), pageheight - cmy);
    // A QRect built from two points includes its bottom-right corner, hence the 1 taken off each
    // coordinate; framelines does the same.
    m_canvas->textrect(QRect(QPoint(px, py), QPoint(right - 1, bottom - 1)), px, py, text);
}

// Frames the lines from `first` up to but not including `end`, across the width between the
// margins. Multiplying in 64 bits before dividing avoids overflow and keeps the rounding error
// from growing with the line number.
void TSetupPrint::framelines(int first, int end) {
    const int top = int(std::int64_t(pageheight) * lineheight * first / 2970) + cmy;
    const int bottom = int(std::int64_t(pageheight) * lineheight * end / 2970) + cmy;
    m_canvas->framerect(QRect(QPoint(cmx, top), QPoint(pagewidth - cmx - 1, bottom - 1)));
}

// Prints on the current line in a font 1.6 times as large and restores the size. With `advance`
// false the line stays current, so a second title can be placed beside the first.
void TSetupPrint::title(int x, const QString& text, bool advance) {
    const int size = m_canvas->fontsize();
    m_canvas->setfontsize(size * 16 / 10);
    textline(x, curline, text);
    m_canvas->setfontsize(size);
    if (advance) ++curline;
}

// --- node names ---

const TSetupPrint::NameIndex& TSetupPrint::names() {
    // Built on the first lookup of a print and reused afterwards, so resolving a node number does
    // not walk the device index again.
    if (m_names) return *m_names;
    NameIndex& index = m_names.emplace();
    for (int n = 1;; ++n) {
        const QString section = m_fe.readdeviceindex(n);
        if (section == QLatin1String("End")) break;
        int cc = 0, zone = 0, number = 0;
        QChar kind;
        // The CC and the number share a 16-bit key, so a value above 255 would spill into another
        // node's key; such sections are left out, as are names that do not parse.
        if (!parsesection(section, cc, zone, kind, number) || cc > 255 || number > 255) continue;
        const int typ = m_fe.readdevicetyp(section);
        // CC 1 with number 14 gives key 256 + 14 = 270, and in zone 2 the zone key is 2 * 65536 +
        // 270 = 131342. Zones above 255 share a key that nodename cannot ask for, since its zone
        // keys end at 0x00FFFFFF.
        const auto key = std::uint16_t(cc << 8 | number);
        const std::uint32_t zonekey = zone > 255 ? 0xFFFFFFFFu : std::uint32_t(zone) << 16 | key;
        // The walk keeps the last accepted match, so a later section replaces an earlier one.
        if (typ == 3 || typ == 4 || typ >= 20) {
            index.stationsection[key] = section;
            index.stationinzone[zonekey] = section;
        }
        if (typ == 3 || typ == 4 || (typ >= 10 && typ <= 19)) {
            index.divertersection[key] = section;
            index.diverterinzone[zonekey] = section;
        }
    }
    return index;
}

QString TSetupPrint::sectionnodename(const QString& section) {
    // names() must have run before, because the index is used here without a check; nodename takes
    // care of that. Names are cached by section, so a node that many others refer to is read from
    // the file once per print.
    NameIndex& index = *m_names;
    auto found = index.names.find(section);
    if (found != index.names.end()) return found->second;
    QString name;
    const int typ = m_fe.readdevicetyp(section);
    if (typ == 3) {
        const ccdata c = m_fe.readcc(section);
        // meddevstring takes a device record, so a CC or zone is dressed up as one: address 0 for
        // a CC, and zone * 256 + 254 for a zone.
        qzdevice d{};
        d.devnr = 0;
        d.cc = c.cc;
        d.typ = 3;
        name = TQZ3xBasic::meddevstring(d);
    } else if (typ == 4) {
        const qzZone z = m_fe.readzone(section);
        qzdevice d{};
        d.devnr = std::uint16_t(z.zone << 8 | 254);
        d.cc = z.cc;
        d.typ = 4;
        name = TQZ3xBasic::meddevstring(d);
    } else {
        name = TQZ3xBasic::meddevstring(m_fe.readdevice(section));
    }
    index.names.emplace(section, name);
    return name;
}

QString TSetupPrint::nodename(std::uint8_t cc, std::uint8_t number) {
    // A zone of -1 skips the search within a zone and takes the match for the whole CC.
    return nodename(cc, number, -1);
}

// Turns a node number into its name. 254 is the root, and 128 to 239 mean diverters, stored under
// their number less 128, so 130 looks for diverter 2. The given zone is tried first and then the
// CC as a whole.
QString TSetupPrint::nodename(std::uint8_t cc, std::uint8_t number, int zone) {
    if (number == 254) return QStringLiteral("root");
    const bool diverter = number >= 128 && number <= 239;
    const int n = diverter ? number - 128 : number;
    const NameIndex& index = names();
    const auto key = std::uint16_t(cc << 8 | n);
    // Numbers repeat from zone to zone: a device's predecessor is first of all one of its own zone.
    if (zone >= 0 && zone <= 255) {
        const auto& inzone = diverter ? index.diverterinzone : index.stationinzone;
        const auto found = inzone.find(std::uint32_t(zone) << 16 | key);
        if (found != inzone.end()) return sectionnodename(found->second);
    }
    const auto& sections = diverter ? index.divertersection : index.stationsection;
    const auto found = sections.find(key);
    // Without a match the original number is shown, so a missing diverter 130 prints as "D130" and
    // not as "D2". printzone recognises this form, so the two must change together.
    if (found == sections.end()) return u'D' + num(number);
    return sectionnodename(found->second);
}

// --- blocks ---

void TSetupPrint::printcc() {
    const ccdata& c = ccrec;
    // The first line is remembered because the frame can be drawn only after the rows are written,
    // when curline shows where the block ends.
    const int start = curline;
    const QString sep = QStringLiteral(": ");
    blank();
    title(kTitle, T(321) + QStringLiteral("  ") + num(c.cc), true);
    blank();
    next(kHead, T(360));
    // Coded values are range-checked before they are added to a text number: menulang 2 prints
    // text 622, while 3 would reach into the texts of the next field and prints question marks
    // instead.
    at(kLeft, T(365) + (c.menulang <= 2 ? sep + T(620 + c.menulang) : QStringLiteral(": ???")));
    next(kRight, T(366) + (c.statlang <= 8 ? sep + T(620 + c.statlang) : QStringLiteral(": ???")));
    blank();
    next(kHead, T(362) + sep + num(c.digits));
    blank();
    next(kHead, T(361));
    at(kLeft, T(367) + (c.feuerrs <= 7 ? sep + letter(c.feuerrs) : QStringLiteral(": ---")));
    next(kRight, T(368) + (c.feuerrx <= 1 ? sep + T(650 + c.feuerrx) : QStringLiteral(": ---")));
    at(kLeft, T(369) + (c.alarmrs <= 7 ? sep + letter(c.alarmrs) : QStringLiteral(": ---")));
    next(kRight, T(370) + (c.alarmrx <= 1 ? sep + T(650 + c.alarmrx) : QStringLiteral(": ---")));
    // Zone 0 is searched first for the CC's own devices; a number missing there may still match in
    // another zone of the same CC.
    at(kLeft, T(371) + sep + nodename(c.cc, c.relaisdev, 0));
    next(kRight, T(372) + (c.relaisaks <= 6 ? sep + num(c.relaisaks) : QStringLiteral(": ---")));
    blank();
    next(kHead, T(363));
    const QString on = QStringLiteral(": [X]"), off = QStringLiteral(": [  ]");
    // One byte feeds two boxes, so exactly one of the pair is ticked; prtendlos works the same way
    // below.
    at(kLeft, T(373) + (c.prtprot == 0 ? on : off));
    next(kRight, T(374) + (c.prtprot != 0 ? on : off));
    at(kLeft, T(375) + (c.prtendlos != 0 ? on : off));
    next(kRight, T(376) + (c.prtendlos == 0 ? on : off));
    next(kLeft, T(377) + sep + num(c.prtzeilen));
    blank();
    next(kHead, T(364));
    at(kLeft, T(378) + (c.emptymode <= 1 ? sep + T(652 + c.emptymode) : QStringLiteral(": ---")));
    next(kRight, T(379) + (c.masterccrs >= 1 && c.masterccrs <= 4 ? sep + T(653 + c.masterccrs)
                                                                  : QStringLiteral(": ---")));
    next(kLeft, T(380) + sep + num(c.powermax));
    at(kLeft, T(381) + (c.historyon ? on : off));
    next(kRight, T(382) + (c.canlong ? on : off));
    next(kLeft, T(396) + sep + nodename(c.cc, c.statbycc, 0));
    blank();
    framelines(start, curline);
}

void TSetupPrint::printzone() {
    const qzZone& z = zonerec;
    const int start = curline;
    const QString sp = QStringLiteral(" ");
    const QString on = QStringLiteral(": [X]"), off = QStringLiteral(": [  ]");
    blank();
    // The CC title does not advance the line, so the zone title lands beside it and then moves on.
    title(kTitle, T(321) + QStringLiteral("  ") + num(z.cc), false);
    title(kRight, T(322) + QStringLiteral("  ") + num(z.zone), true);
    blank();
    at(kHead, T(384) + sp + num(z.segnr));
    next(kRight, T(383) + sp + nodename(z.cc, z.rootdev, z.zone));
    at(kHead, T(389) + sp + num(z.suchzeit));
    next(kRight, T(390) + sp + num(z.rauszeit));
    blank();
    next(kHead, T(391) + (z.fahrroutine <= 3 ? sp + T(660 + z.fahrroutine) : QStringLiteral(" ---")));
    blank();
    at(kHead, T(392) + (z.Aerror ? on : off));
    next(kRight, T(393) + (z.Berror == 0 ? on : off));
    at(kHead, T(394) + (z.Perror ? on : off));
    // The setup file keeps no value for this box; the record's spare byte stands in (reads 255).
    next(kRight, T(397) + (z.spare74[1] ? on : off));
    blank();
    at(kHead, T(385) + sp + bcd(z.lumpdest));
    next(kRight, T(386) + sp + bcd(z.glumpdest));
    at(kHead, T(387) + sp + bcd(z.fixdest1));
    next(kRight, T(388) + sp + bcd(z.fixdest2));
    blank();
    next(kHead, T(395));
    at(kLeft, T(500) + (z.blowertyp <= 5 ? sp + T(665 + z.blowertyp) : QStringLiteral(": ---")));
    QString blower = nodename(z.cc, z.blowerdev, z.zone);
    // An equal text means that nodename found no node. 255 then prints as dashes, and another
    // number swaps the D for an A and keeps up to three digits, so "D200" becomes "A200".
    if (blower == u'D' + num(z.blowerdev))
        blower = z.blowerdev == 255 ? QStringLiteral("---") : u'A' + blower.mid(1, 3);
    next(kRight, T(501) + sp + blower);
    at(kLeft, T(504) + (z.blowermotnr <= 2 ? sp + T(675 + z.blowermotnr) : QStringLiteral(" ---")));
    at(kRight, T(503) + (z.blowerMZ <= 9 ? QStringLiteral(": ") + num(z.blowerMZ) : QStringLiteral(" ---")));
    next(kThird,
         T(502) + (z.blowerGU <= 7 ? QStringLiteral(": ") + letter(z.blowerGU) : QStringLiteral(": ---")));
    at(kLeft, T(505) + sp + num(z.blowerauszeit));
    next(kRight, T(506) + sp + num(z.blowernachlzeit));
    at(kLeft, T(507) + sp + tenthstext(z.speed));
    next(kRight, T(508) + sp + num(z.frequenz));
    // The low five bits each drive one box: a value of 5 has bits 0 and 2 set and ticks S and GB.
    const std::uint8_t cap = z.blowercap;
    auto capbox = [&](const char* name, int bit) {
        return QLatin1String(name) + (cap & (1 << bit) ? QStringLiteral("[X] ") : QStringLiteral("[  ] "));
    };
    next(kLeft, T(509) + sp + capbox("S", 0) + capbox("B", 1) + capbox("GB", 2) + capbox("LU", 3) +
                    capbox("AirDiv", 4));
    next(kLeft, T(510) + (z.phasenwd <= 7 ? sp + letter(z.phasenwd) : QStringLiteral(" ---")));
    blank();
    next(kHead, T(511));
    at(kLeft, T(512) + sp + num(z.MCanz));
    next(kRight, T(513) + sp + num(z.MCzeit));
    at(kLeft, T(514) + sp + num(z.MCmax));
    next(kRight, T(515) + sp + (z.MCoverbook ? QStringLiteral("[X] ") : QStringLiteral("[ ] ")));
    blank();
    framelines(start, curline);
}

// Formats one of the record's motor entries. The bytes print in the order 1, 3, 2, 0, each behind
// its own text, and the motor number appears only when `label` is set.
QString TSetupPrint::motorline(int m, bool label) const {
    const auto& p = devicerec.motpar[m];
    QString s = T(560);
    s += label ? QStringLiteral(" M") + num(m) + QStringLiteral(": ") : QStringLiteral(" ");
    const QString gap = QStringLiteral("     ");
    return s + motorkind(p[1]) + gap + T(561) + u' ' + num(p[3]) + gap + T(563) + u' ' + num(p[2]) + gap +
           T(562) + u' ' + num(p[0]);
}

// The device type decides how many motor entries are printed: two numbered ones, three for type
// 39, a single unnumbered one, or none for a type not listed.
void TSetupPrint::motorrows(int typ) {
    switch (typ) {
        case 22:
        case 25:
        case 33:
        case 42:
        case 43:
            next(kBits, motorline(0, true));
            next(kBits, motorline(1, true));
            return;
        case 39: {
            for (int m = 0; m < 3; ++m) next(kBits, motorline(m, true));
            blank();
            // The position in this table is the bit number in `equiped`, so the empty places have
            // to stay. A value of 33 has bits 0 and 5 set and ticks M0 and RF0.
            static const char* const labels[8] = {
                "    M0:", "    M1a:", "    M1b:", "    M2:", nullptr, "    RF0:", "    RF1:", nullptr};
            QString s = T(564);
            for (int bit = 0; bit < 8; ++bit)
                if (labels[bit])
                    s += QLatin1String(labels[bit]) +
                         (devicerec.equiped & (1 << bit) ? QStringLiteral(" [X]") : QStringLiteral(" [  ]"));
            next(kHead, s);
            next(kHead, T(565) + num(devicerec.slots));
            return;
        }
        case 21:
        case 23:
        case 24:
        case 26:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
        case 32:
        case 34:
        case 37:
        case 38:
        case 40:
        case 41:
        case 45:
            next(kBits, motorline(0, false));
            return;
        default:
            return;
    }
}

// The rows both device blocks begin with: the titles, then predecessor, direction, travel time and
// mounting; and their tube-switch bits.
void TSetupPrint::deviceheader() {
    const qzdevice& d = devicerec;
    blank();
    title(kTitle, T(321) + QStringLiteral("  ") + num(d.cc), false);
    title(kRight, T(323) + QStringLiteral("  ") + TQZ3xBasic::meddevstring(d), true);
    blank();
}

void TSetupPrint::devicepath() {
    const qzdevice& d = devicerec;
    const QString sp2 = QStringLiteral("  ");
    // The predecessor is looked up in the device's own zone first, taken from the high byte of its
    // address.
    at(kHead, T(516) + sp2 + nodename(d.cc, d.devbefore, zoneof(d.devnr)));
    next(kRight, T(517) + sp2 + num(d.dir));
    // Whole-number division drops the last digit, so a stored 125 prints as 12.
    at(kHead, T(518) + sp2 + num(d.dist / 10));
    next(kRight, T(519) + (d.oben <= 1 ? sp2 + T(680 + d.oben) : QStringLiteral("  ---")));
}

void TSetupPrint::devicebits() {
    const qzdevice& d = devicerec;
    next(kBits, bitrow(QStringLiteral("S: "), d.saugrs));
    next(kBits, bitrow(QStringLiteral("B: "), d.blasrs));
}

// Prints one device from devicerec. Mode 0 includes the sending, receiving and security rows;
// another mode leaves them out and adds the neighbour rows at the end instead. The rows between
// are common to both.
void TSetupPrint::printstation(std::uint8_t mode) {
    const qzdevice& d = devicerec;
    const int start = curline;
    const QString sp = QStringLiteral(" "), sp2 = QStringLiteral("  ");
    deviceheader();
    const QStringList& types = propmask::typeitems();
    // value() gives an empty text for an index outside the list, so an unknown type leaves the
    // field blank instead of reading out of bounds.
    next(kHead, T(324) + sp2 + types.value(propmask::typeindex(d.typ)));
    blank();
    devicepath();
    // Zero means no entry and is kept apart from unknown values: 1 to 3 print texts 682 to 684,
    // and anything higher prints question marks.
    if (d.traffic == 0)
        at(kHead, T(520) + QStringLiteral("  ---"));
    else
        at(kHead, T(520) + (d.traffic <= 3 ? sp2 + T(681 + d.traffic) : QStringLiteral("  ???")));
    next(kRight, T(521) + (d.userstate <= 5 ? sp2 + T(685 + d.userstate) : QStringLiteral("  ---")));
    blank();
    if (mode == 0) {
        next(kHead, T(522));
        for (int i = 0; i < 3; ++i) {
            at(kLeft, T(523) + num(i) + QStringLiteral(": ") + T(524) + sp +
                          (d.sendcmd[i] <= 16 ? T(691 + d.sendcmd[i]) : QStringLiteral("---")));
            next(kRight, T(525) + sp + dialname(d.dial[i]));
        }
        next(kLeft, T(526) + sp + sendrfidname(d.sendrfid));
        next(kLeft, T(527));
        // Two entries share a line, so the pass with j = 2 prints numbers 4 and 5.
        for (int j = 0; j < 5; ++j) {
            at(kLeft, T(528) + sp + num(2 * j) + QStringLiteral(": ") + bcd(d.kurzwahl[2 * j]));
            next(kRight, T(528) + sp + num(2 * j + 1) + QStringLiteral(": ") + bcd(d.kurzwahl[2 * j + 1]));
        }
        // The unsigned cast covers both ends with one comparison: -1 becomes 4294967295, fails the
        // test and prints dashes.
        next(kLeft,
             T(529) + (std::uint32_t(d.defkurzwahl) < 10 ? sp + num(d.defkurzwahl) : QStringLiteral(" ---")));
        blank();
        next(kHead, T(530));
        const QString gap = QStringLiteral("      ");
        next(kLeft, T(531) + sp + T(523) + QStringLiteral("0: ") + num(propmask::brakedelayms(d.RSBdelay[0])) +
                        QStringLiteral("ms") + gap + T(523) + QStringLiteral("1: ") +
                        num(propmask::brakedelayms(d.RSBdelay[1])) + QStringLiteral("ms") + gap + T(523) +
                        QStringLiteral("2: ") + num(propmask::brakedelayms(d.RSBdelay[2])) + QStringLiteral("ms"));
        next(kLeft, T(532) + sp + nodename(d.cc, d.brakedev, zoneof(d.devnr)));
        QString brakes = T(533);
        for (int i = 0; i < 3; ++i)
            brakes += QStringLiteral("    ") + T(523) + sp + num(i) + QStringLiteral(": ") +
                      (d.brakeswitch[i] <= 7 ? T(341 + d.brakeswitch[i]) : QStringLiteral("---"));
        next(kLeft, brakes);
        next(kLeft, T(538) + sp + recrfidname(d.recrfid));
        at(kLeft, T(534) + sp + umlgrundname(d.umlgrund));
        next(kRight, T(535) + sp + bcd(d.umldest));
        at(kLeft, T(536) + sp + aksname(d.aks));
        next(kRight, T(537) + (d.kv <= 2 ? sp + T(735 + d.kv) : QStringLiteral(" ???")));
        blank();
        next(kHead, T(545));
        QString modes = T(539) + sp, acts = T(540) + sp;
        for (int i = 0; i < 3; ++i) {
            const QString head = gap + T(523) + sp + num(i) + QStringLiteral(": ");
            // Mode values 1 to 4 print texts 740 to 743 and action values 1 and 2 print 755 and
            // 756. Both rows are collected in one loop so that their three columns follow the same
            // order.
            modes += head + modename(d.sendsecmode[i], 739, 4);
            acts += head + modename(d.sendsecakt[i], 754, 2);
        }
        next(kLeft, modes);
        next(kLeft, acts);
        at(kLeft, T(541) + sp + modename(d.recsecmode, 744, 6));
        next(kRight, T(542) + sp + modename(d.recsecakt, 754, 2));
        at(kLeft, T(543) + num(d.gruppe));
        next(kRight, T(544) + num(d.returntime * 10));
        blank();
    }
    next(kHead, T(546));
    const QString plus = QStringLiteral("[ + ]"), minus = QStringLiteral("[ - ]");
    at(kLeft, T(547) + (d.sendfast ? plus : minus));
    next(kRight, T(548) + (d.recfast ? plus : minus));
    at(kLeft, T(549) + sp + num(d.sprio));
    next(kRight, T(550) + sp + num(d.rprio));
    next(kLeft, T(551) + sp);
    at(kLeft, T(552) + sp + num(d.tbhsoll));
    next(kRight, T(553) + sp + nodename(d.cc, d.emptydev, zoneof(d.devnr)));
    at(kLeft, T(554) + sp + num(d.ventilation));
    next(kRight, T(555) + sp + (d.wendedev <= 7 ? T(341 + d.wendedev) : QStringLiteral("---")));
    at(kLeft, T(557) + sp + errorstratname(d.errorstrat));
    next(kRight, T(558) + sp + num(d.NT));
    next(kLeft, T(556) + sp);
    devicebits();
    blank();
    next(kLeft, T(559));
    motorrows(d.typ);
    if (mode != 0) {
        blank();
        next(kHead, T(566));
        at(kLeft, T(567) + num(d.neighborzone));
        next(kRight, T(568) + num(d.neighbordev));
    }
    blank();
    framelines(start, curline);
}

// Prints the shorter block for types 10 to 19. It shares the titles, path rows and switch bits
// with printstation, and adds the home position, where a value above 2 prints as dashes.
void TSetupPrint::printdiverter() {
    const qzdevice& d = devicerec;
    const int start = curline;
    const QString sp = QStringLiteral(" "), sp2 = QStringLiteral("  ");
    deviceheader();
    next(kHead, T(324) + sp2 + T(580 + propmask::typeindex(d.typ)));
    blank();
    devicepath();
    next(kHead, T(570) + (d.homepos <= 2 ? sp2 + num(d.homepos) : QStringLiteral("  ---")));
    blank();
    next(kHead, T(546));
    next(kLeft, T(558) + sp + num(d.NT));
    next(kLeft, T(556) + sp);
    devicebits();
    blank();
    next(kLeft, T(559));
    // Types 12 and 13 show motor entry 1, not entry 0, and without a number; the other diverter
    // types get no motor row under the heading.
    if (d.typ == 12 || d.typ == 13) next(kBits, motorline(1, false));
    blank();
    framelines(start, curline);
}

}  // namespace kavlo::setupeditor
