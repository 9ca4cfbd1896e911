#include "controlcentre/QZ30ConfirmAllThread.h"

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"

namespace kavlo {

ConfirmAll::ConfirmAll() : Thread("ConfirmAll") {}

ConfirmAll::~ConfirmAll() {
    stop();
}

void ConfirmAll::opendb(const QString& datafolder) {
    if (m_fahrt) return;
    // "none" is no data folder; a bare file name would land in the current folder.
    if (!TQZ3xBasic::hasdatafolder(datafolder)) return;
    m_fahrt = std::make_unique<TQZ3xFahrt>();
    m_fahrt->setdbdir(datafolder);
    m_fahrt->init(datafolder + QLatin1String("JobHist20.qzw"));
}

bool ConfirmAll::resume() {
    m_pending.fetch_add(1, std::memory_order_acq_rel);
    if (Thread::resume()) return true;
    m_pending.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

QString ConfirmAll::duration() const {
    std::lock_guard lock(m_lock);
    return m_duration;
}

void ConfirmAll::execute() {
    for (;;) {
        // Requests that came before this point are served by this pass; later ones keep the flag
        // set and bring the next pass (their wake-up is kept by suspend()).
        std::uint32_t taken = m_pending.load(std::memory_order_acquire);
        if (taken == 0) {
            m_pending.fetch_add(1, std::memory_order_acq_rel);
            taken = 1;
        }
        runpass();
        m_pending.fetch_sub(taken, std::memory_order_acq_rel);
        if (terminated()) break;
        suspend();
        if (terminated()) break;
    }
    // No pass comes any more: the event scan must not wait for one.
    m_pending.store(0, std::memory_order_release);
    m_fahrt.reset();
}

void ConfirmAll::runpass() {
    constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
    const std::uint32_t t0 = clock::tickCount();
    std::uint32_t count = 0;
    if (m_fahrt) {
        TQZ3xFahrt& f = *m_fahrt;
        // Handles of an earlier pass may belong to a file that has since been replaced.
        f.shutdown();
        transport rec;
        std::uint32_t pos = 0;
        for (int r = f.readfahrt(rec, 0); r == 0; r = f.readfahrt(rec, 3)) {
            // Each record is read right before it is rewritten, so what others wrote before stays.
            // One that is not at its own offset would be written over another record.
            if (rec.offset == pos) {
                rec.flags |= fahrtflag::ManConfirm;
                if (f.editfahrt(rec) == 0) ++count;
            }
            pos += kRec;
        }
    }
    const std::uint32_t ms = clock::tickCount() - t0;
    const QString text = timetostr(ms / 86400000.0);
    {
        std::lock_guard lock(m_lock);
        m_duration = text;
    }
    m_rewritten.store(count, std::memory_order_release);
}

}  // namespace kavlo
