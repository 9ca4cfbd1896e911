/*
 * Keeps the viewer's single filter record behind a mutex, loads and saves it under a number for
 * this workstation, and prepares it for testing transports. Callers work on copies: record or
 * snapshot hands one out and setrecord puts a whole one back. A generation counter beside the
 * record tells readers that the filter moved on; setrecord and setfilteron do not touch it, so
 * whoever wants a change noticed calls setchanged(true).
 */
#include "history/Hist30FilterCore.h"

#include <QFile>
#include <QSysInfo>
#include <cstring>
#include <limits>

#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"

namespace kavlo::history {

namespace {

// -1 means not worked out yet. stablenumber clears the top bit, so a derived number is never
// negative.
std::atomic<std::int64_t> g_workstation{-1};

// FNV-1a over the bytes, cut below 2^63: the same machine gives the same number on every run.
std::int64_t stablenumber(const QByteArray& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : bytes) {
        h ^= std::uint8_t(c);
        h *= 1099511628211ull;
    }
    return std::int64_t(h & 0x7FFFFFFFFFFFFFFFull);
}

}  // namespace

CompiledFilter::CompiledFilter(const filterdata& f) {
    m_off = f.filteron == 0;
    m_tanmark = f.tanon != 0;
    m_tan = f.tan;
    m_andmode = f.allmust != 0;
    // One bit per equality criterion: origin and gedev together give 1 + 8 = 9.
    m_inuse = (f.originon ? 1u : 0u) | (f.deston ? 2u : 0u) | (f.gsdevon ? 4u : 0u) | (f.gedevon ? 8u : 0u);
    if (m_inuse) m_tests |= Equal;
    m_origin = f.origin;
    if (f.deston) {
        if (f.destchoice > 2)
            m_always = false;
        else {
            m_dest = f.dest[f.destchoice];
            // Relies on dest1 to dest3 lying one after the other as 4-byte fields: choice 2 points
            // 8 bytes past dest1.
            m_destat = offsetof(transport, dest1) + 4u * f.destchoice;
        }
    }
    m_gsdev = f.gsdev;
    m_gedev = f.gedev;
    if (f.fromon || f.toon) {
        m_tests |= Time;
        m_timeat = f.timechoice == 1   ? offsetof(transport, regtime)
                   : f.timechoice == 2 ? offsetof(transport, lasttime)
                                       : offsetof(transport, starttime);
        // A missing end becomes infinite, so one range test serves a window open on either side.
        m_from = f.fromon ? f.fromtime : -std::numeric_limits<double>::infinity();
        m_to = f.toon ? f.totime : std::numeric_limits<double>::infinity();
    }
    if (f.cidon) m_tests |= Carrier;
    m_cid = f.cid;
    if (f.uidon) m_tests |= Uid;
    m_uid = f.uid;
    if (f.norunning) m_tests |= Result;
    if (f.lszoneon) m_tests |= Zone;
    m_zone = f.lszone;
    if (f.prioon) m_tests |= Prio;
    m_prio = f.prio & 0x0F;
}

filterdata THistFilterCore::initialrecord() {
    filterdata f;
    std::memset(&f, 0, sizeof f);
    f.searchcount = std::int32_t(DefaultDepth);
    return f;
}

THistFilterCore::THistFilterCore() : m_rec(initialrecord()) {}

THistFilterCore& THistFilterCore::instance() {
    static THistFilterCore core;
    return core;
}

bool THistFilterCore::filtertransport(const transport& r) const {
    std::lock_guard lock(m_mutex);
    return passes(m_rec, r);
}

std::uint32_t THistFilterCore::depth() const {
    std::lock_guard lock(m_mutex);
    return std::uint32_t(m_rec.searchcount);
}

bool THistFilterCore::filteron() const {
    std::lock_guard lock(m_mutex);
    return m_rec.filteron != 0;
}

void THistFilterCore::setfilteron(bool on) {
    std::lock_guard lock(m_mutex);
    m_rec.filteron = on ? 1 : 0;
}

// true counts up, so a change made after a reader's snapshot shows as a different number; false
// notes the present number as seen.
void THistFilterCore::setchanged(bool on) {
    if (on)
        ++m_generation;
    else
        m_seen.store(m_generation.load());
}

void THistFilterCore::settanmark(bool on, std::uint32_t tan) {
    {
        std::lock_guard lock(m_mutex);
        m_rec.tanon = on ? 1 : 0;
        m_rec.tan = tan;
    }
    // Comes after the write: a snapshot that sees the new generation also sees the new tan.
    setchanged(true);
}

filterdata THistFilterCore::record() const {
    std::lock_guard lock(m_mutex);
    return m_rec;
}

void THistFilterCore::setrecord(const filterdata& f) {
    std::lock_guard lock(m_mutex);
    m_rec = f;
}

filterdata THistFilterCore::snapshot(std::uint64_t& generation) const {
    std::lock_guard lock(m_mutex);
    generation = m_generation.load();
    return m_rec;
}

void THistFilterCore::setpasswords(const QString& p0, const QString& p1, const QString& p2) {
    std::lock_guard lock(m_mutex);
    m_passwords = {p0, p1, p2};
}

bool THistFilterCore::checkpassword(const QString& entered) const {
    // The passwords are copied so that the checks run without the lock; one match out of three is
    // enough.
    std::array<QString, 3> stored;
    {
        std::lock_guard lock(m_mutex);
        stored = m_passwords;
    }
    for (const QString& p : stored)
        if (TSettings::checkpassword(p, entered)) return true;
    return false;
}

int THistFilterCore::loadfilter(TQZFE& fe) {
    // Read into a local record first, so a failed read leaves the current filter in force.
    filterdata f;
    const int r = fe.readfilter(workstation(), f);
    if (r == 0) setrecord(f);
    return r;
}

int THistFilterCore::savefilter(TQZFE& fe) {
    filterdata f = record();
    const int r = fe.writefilter(workstation(), f);
    if (r == 0) setrecord(f);  // keeps the stamps
    return r;
}

std::int64_t THistFilterCore::workstation() {
    std::int64_t n = g_workstation.load();
    if (n >= 0) return n;
    QByteArray id;
    QFile f(QStringLiteral("/etc/machine-id"));
    if (f.open(QIODevice::ReadOnly)) id = f.read(256).trimmed();
    // The host name steps in when the file is missing or blank.
    if (id.isEmpty()) id = QSysInfo::machineHostName().toUtf8();
    n = stablenumber(id);
    g_workstation.store(n);
    return n;
}

// A negative number drops the cached one, and the next call of workstation derives it again.
void THistFilterCore::setworkstation(std::int64_t n) {
    g_workstation.store(n < 0 ? -1 : n);
}

}  // namespace kavlo::history
