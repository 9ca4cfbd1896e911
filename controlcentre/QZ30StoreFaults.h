#pragma once
// The data files the server cannot write. The controllers' blocks are acknowledged whatever
// becomes of their messages, so a message that cannot be stored is lost: each kind of file says
// so in the log once when its writes begin to fail (path and reason) and once when they work
// again, and the communication monitor shows the kinds failing now.

#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <mutex>

namespace kavlo {

class StoreFaults {
public:
    enum Kind { Messages, Events, History, KindCount };

    // One per process: the engine, CAN scan 1 and the event scan write from their own threads.
    static StoreFaults& instance();

    // A write of `kind` to `path` failed with `err` (an errno value; 0 for none known).
    void failed(Kind kind, const QString& path, int err);
    // A write of `kind` worked. One atomic load while nothing of that kind fails.
    void written(Kind kind) {
        if (m_failing[kind].load(std::memory_order_relaxed)) recovered(kind);
    }
    // "path (reason)" of every kind failing now.
    QStringList failing() const;

    // Why a write failed, in words (files::failureReason; 0: none known).
    static QString reason(int err);

private:
    void recovered(Kind kind);

    struct Fault {
        QString path;
        QString why;
    };
    mutable std::mutex m_mutex;
    std::array<std::atomic<bool>, KindCount> m_failing{};
    std::array<Fault, KindCount> m_faults;
};

}  // namespace kavlo
