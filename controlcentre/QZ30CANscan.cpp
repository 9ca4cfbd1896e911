#include "controlcentre/QZ30CANscan.h"

#include "shared/QZ30QZFE.h"

#include <QMetaObject>
#include <exception>

namespace kavlo {

TCANscan* CANscan = nullptr;

TCANscan::TCANscan(TQZFE& fe, MailTriggerSink* mail, BottleSink* bottle, QObject* parent)
    : QObject(parent), m_fe(fe), m_mail(mail), m_bottle(bottle) {
    setObjectName(QStringLiteral("CANscan"));
    Poller.setInterval(5000);
    QObject::connect(&Poller, &QTimer::timeout, this, [this] { PollerTimer(); });
}

TCANscan::~TCANscan() {
    Poller.stop();
    // Notices posted while the threads finish are dropped with this object.
    m_scan1.reset();
    m_scan2.reset();
}

void TCANscan::notestart() {
    m_startSizes = TQZ3xCAN::can3sizes(m_fe.getdbdir());
}

void TCANscan::PollerTimer() {
    // The notice of a finished thread comes as a queued call: a thread must never wait for the
    // main thread, and the slots belong to the main thread alone.
    auto notify = [this](int slot, const Thread* t) {
        // Runs on the finishing thread; this object outlives its threads (the destructor joins them).
        return [this, slot, t] {
            QMetaObject::invokeMethod(
                this, [this, slot, t] { finished(slot, t); }, Qt::QueuedConnection);
        };
    };
    try {
        if (!m_scan1) {
            auto t = Thread::create<CANscan1>(true, m_fe);
            // Only the first: a scan started again resumes from its events, as at a restart.
            if (m_startSizes) t->followfrom(std::move(*m_startSizes));
            m_startSizes.reset();
            t->setOnFinished(notify(1, t.get()));
            t->resume();
            m_scan1 = std::move(t);
        }
        if (!m_scan2) {
            auto t = Thread::create<CANscan2>(true, m_fe, m_mail, m_bottle);
            t->setOnFinished(notify(2, t.get()));
            for (std::size_t m = 0; m < m_modules.size(); ++m)
                if (m_modules[m]) t->enablemodul(int(m));
            if (m_beep) t->setbeep(m_beep);
            t->resume();
            m_scan2 = std::move(t);
        }
    } catch (const std::exception&) {
        // Out of memory for a thread's tables: the slot stays empty and the next tick tries again.
    }
}

void TCANscan::finished(int slot, const Thread* ended) {
    if (slot == 1 && m_scan1.get() == ended) scan1terminated();
    if (slot == 2 && m_scan2.get() == ended) scan2terminated();
}

void TCANscan::scan1terminated() {
    // At shut-down the slots stay as they are.
    if (!Poller.isActive()) return;
    if (m_notice) m_notice(0, QStringLiteral("Scanthread-1 terminated!"));
    m_scan1.reset();
}

void TCANscan::scan2terminated() {
    if (!Poller.isActive()) return;
    if (m_notice) m_notice(0, QStringLiteral("Scanthread-2 terminated!"));
    m_scan2.reset();
}

void TCANscan::stopthreads() {
    Poller.stop();
    if (m_scan1) m_scan1->terminate();
    if (m_scan2) m_scan2->terminate();
}

bool TCANscan::waitthreads(int timeoutMs) {
    bool done = true;
    if (m_scan1) {
        if (m_scan1->waitFor(timeoutMs))
            m_scan1.reset();
        else
            done = false;
    }
    if (m_scan2) {
        if (m_scan2->waitFor(timeoutMs))
            m_scan2.reset();
        else
            done = false;
    }
    return done;
}

void TCANscan::enablemodul(int module) {
    if (module < 0 || module >= int(m_modules.size())) return;
    m_modules[std::size_t(module)] = true;
    if (m_scan2) m_scan2->enablemodul(module);
}

}  // namespace kavlo
