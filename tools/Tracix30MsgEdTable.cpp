/*
 * Keeps the entries in one fixed array, laid out as in the file, and finds the entry that names a
 * message. Lookups go through an index from command byte to entry numbers, so whatever changes the
 * entries has to rebuild it afterwards. Entries behind the end entry are still kept, edited and
 * saved, but take no part in lookups. The cell functions turn an entry into the editor's strings
 * and back.
 */
#include "tools/Tracix30MsgEdTable.h"

#include <algorithm>
#include <cstring>

#include "shared/QZ30QZFE.h"

namespace kavlo::tracix {

namespace {

constexpr int kEntrySize = int(sizeof(msgentry));
constexpr int kTextUnits = 20;

QString hex2(unsigned v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }

bool isend(const msgentry& e) { return e.CMD == 255 && e.Display == 255; }

}  // namespace

// Red is the lowest byte: 0x000000FF is pure red. The top byte is ignored.
QColor entrycolor(std::uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

std::uint32_t colorvalue(const QColor& c) {
    return std::uint32_t(c.red()) | std::uint32_t(c.green()) << 8 | std::uint32_t(c.blue()) << 16;
}

QString entrytext(const msgentry& e) {
    int n = 0;
    while (n < kTextUnits && e.Text[n] != 0) ++n;
    return QString(reinterpret_cast<const QChar*>(e.Text), n);
}

void setentrytext(msgentry& e, const QString& text) {
    // Clearing the whole field first removes the rest of a longer old text and leaves a zero
    // behind one of 20 units.
    std::memset(e.Text, 0, sizeof(e.Text));
    const qsizetype n = std::min<qsizetype>(text.size(), kTextUnits);
    for (qsizetype i = 0; i < n; ++i) e.Text[i] = text.at(i).unicode();
}

lookupkey makekey(std::uint8_t cmd, const std::uint8_t* data, std::uint8_t prio, std::uint16_t sender,
                  std::uint16_t receiver) {
    lookupkey k;
    k.cmd = cmd;
    std::memcpy(k.data, data, 3);
    k.prio = prio;
    // Only the low address byte is compared: a sender of 0x0300 gives device 0, the one CCFilter
    // tests for.
    k.senderdev = std::uint8_t(sender & 0xFF);
    k.receiverdev = std::uint8_t(receiver & 0xFF);
    return k;
}

MsgTable::MsgTable() : m_entries(std::make_unique<std::array<msgentry, kEntries>>()) {
    m_entries->fill(TQZFE::defaultmsgentry());
    reindex();
}

msgentry MsgTable::lookupdefault(std::uint8_t cmd) {
    // Made once: the browser asks for it for nearly every message it reads past.
    static const std::array<msgentry, 256> defaults = [] {
        std::array<msgentry, 256> all{};
        for (unsigned c = 0; c < 256; ++c) {
            msgentry& e = all[c];
            e = msgentry{};
            setentrytext(e, QStringLiteral("CMD 0x") + hex2(c) + QStringLiteral("/d") + QString::number(c));
            e.BC = 0x00FFFFFF;
            e.FC = 0;
            e.Display = 1;
        }
        return all;
    }();
    return defaults[cmd];
}

// The first fitting entry in table order wins, so a broad entry hides narrower ones of the same
// command below it.
msgentry MsgTable::lookup(const lookupkey& k) const {
    for (const std::uint16_t i : m_bycmd[k.cmd]) {
        const msgentry& e = (*m_entries)[i];
        // The dat fields hold the value left after masking: data 0x35 with Filter0 0xF0 fits dat0
        // 0x30. Filter 0 with dat 0 fits every byte, while a dat bit outside its filter can never
        // match.
        if ((k.data[0] & e.Filter0) != e.dat0 || (k.data[1] & e.Filter1) != e.dat1 || (k.data[2] & e.Filter2) != e.dat2)
            continue;
        // 255 in the entry accepts every priority.
        if (e.Prio != 255 && e.Prio != k.prio) continue;
        const bool cconly = e.CCFilter & 1, torcc = e.CCFilter & 2;
        // Bit 0 asks for sender device 0, bit 1 for receiver device 0; with both set, either is
        // enough.
        if ((cconly || torcc) && !((cconly && k.senderdev == 0) || (torcc && k.receiverdev == 0))) continue;
        return e;
    }
    return lookupdefault(k.cmd);
}

void MsgTable::reindex() {
    for (auto& v : m_bycmd) v.clear();
    for (int i = 0; i < kEntries; ++i) {
        const msgentry& e = (*m_entries)[std::size_t(i)];
        if (isend(e)) break;
        m_bycmd[e.CMD].push_back(std::uint16_t(i));
    }
}

void MsgTable::loadtable(TQZFE& fe) {
    if (fe.msgtableexists()) {
        for (int i = 0; i < kEntries; ++i) fe.readmsgtable(std::int64_t(i) * kEntrySize, (*m_entries)[std::size_t(i)]);
    } else {
        m_entries->fill(TQZFE::defaultmsgentry());
    }
    reindex();
}

void MsgTable::loadbytes(QByteArrayView bytes) {
    for (int i = 0; i < kEntries; ++i) {
        msgentry& e = (*m_entries)[std::size_t(i)];
        const qsizetype at = qsizetype(i) * kEntrySize;
        // An entry cut off by the end counts as absent: of 100 bytes, entry 0 is read, and entry
        // 1, which needs 120, becomes the default.
        if (at + kEntrySize <= bytes.size()) {
            std::memcpy(&e, bytes.data() + at, kEntrySize);
            // The stored text may lack its end, so the unit after the 20th is forced to zero.
            e.Text[kTextUnits] = 0;
        } else {
            e = TQZFE::defaultmsgentry();
        }
    }
    reindex();
}

QByteArray MsgTable::tablebytes() const {
    return QByteArray(reinterpret_cast<const char*>(m_entries->data()), kTableBytes);
}

bool MsgTable::savetable(TQZFE& fe) const { return fe.writewholemsgtable(tablebytes()); }

msgentry MsgTable::getentry(int index) const {
    return (*m_entries)[std::size_t(index >= 0 && index < kEntries ? index : 0)];
}

void MsgTable::setentry(int index, const msgentry& e) {
    if (index < 0 || index >= kEntries) return;
    (*m_entries)[std::size_t(index)] = e;
    (*m_entries)[std::size_t(index)].Text[kTextUnits] = 0;
    reindex();
}

void MsgTable::insertentry(int index) {
    if (index < 0 || index >= kEntries - 1) return;
    auto& a = *m_entries;
    // Runs from the end because the ranges overlap; forwards, entry `index` would be copied over
    // all that follow.
    std::move_backward(a.begin() + index, a.end() - 1, a.end());
    reindex();
}

void MsgTable::deleteentry(int index) {
    if (index < 0 || index >= kEntries - 1) return;
    auto& a = *m_entries;
    // The last entry moves up and also keeps its place: it is there twice.
    std::copy(a.begin() + index + 1, a.end(), a.begin() + index);
    reindex();
}

// The order has to match cellstoentry and the editor's headers. The blank cells are 11 to 13,
// which the editor fills with colours.
QStringList MsgTable::entrycells(const msgentry& e) {
    const auto hx = [](std::uint8_t v) { return QStringLiteral("0x") + hex2(v); };
    return {QString::number(e.CMD), hx(e.dat0), hx(e.Filter0), hx(e.dat1), hx(e.Filter1), hx(e.dat2), hx(e.Filter2),
            QString::number(e.Prio), QString::number(e.CCFilter), QString::number(e.Display), entrytext(e), QString(),
            QString(), QString(), hx(e.CMD)};
}

// The prefix alone decides the base: "0x10" is 16, "10" is ten, and "0E" is no number and gives 0.
int MsgTable::cellnumber(const QString& text) {
    bool ok = false;
    int v = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView digits = QStringView(text).mid(2);
        if (digits.size() > 8) return 0;
        v = int(digits.toUInt(&ok, 16));
    } else {
        v = text.toInt(&ok, 10);
    }
    return ok ? v : 0;
}

msgentry MsgTable::cellstoentry(const QStringList& cells, int cmdcol, std::uint32_t bc, std::uint32_t fc) {
    // Keeps the low byte only: 300 is stored as 44, -1 as 255. A missing cell gives 0.
    const auto b = [&](int col) { return std::uint8_t(col < cells.size() ? cellnumber(cells[col]) : 0); };
    msgentry e{};
    e.CMD = b(cmdcol == 14 ? 14 : 0);
    e.dat0 = b(1);
    e.Filter0 = b(2);
    e.dat1 = b(3);
    e.Filter1 = b(4);
    e.dat2 = b(5);
    e.Filter2 = b(6);
    e.Prio = b(7);
    e.CCFilter = b(8);
    e.Display = b(9);
    setentrytext(e, cells.size() > 10 ? cells[10] : QString());
    e.BC = bc;
    e.FC = fc;
    return e;
}

}  // namespace kavlo::tracix
