// Send-queue writer: commands of every program go to the newest queue file, which the network
// engine reads by its own position while several programs append.

#include <cstring>
#include <functional>

#include "shared/QZ30QZFEState.h"

namespace kavlo {

namespace {

constexpr int kRec = FeSendQueueProgram::RecordSize;
constexpr unsigned kSendQueueModes = (1u << 0) | (1u << 3) | (1u << 4);

// Data bytes the engine can put into one frame of this kind.
int maxDataLength(const canmsg20& rec) {
    if ((rec.flags & 0x01) == 0) return 6;
    if (rec.prio == 8) return 9;
    if (rec.prio == 9 || rec.prio == 10) return 10;
    return 7;
}

// Empty without a data folder.
QString queueFolder(const TQZFE& fe) {
    return fe.datafile(QStringLiteral("CAN-Data"));
}

}  // namespace

int TQZFE::findsendcan(int mode, QString& path) {
    return findDatedFile(queueFolder(*this), QStringLiteral("QZ20SendCAN"), mode, QString(),
                         threadState().sendqueue.foundName, path, kSendQueueModes);
}

int TQZFE::writesendcan(const canmsg20& rec, bool flush, std::uint32_t* endpos) {
    if (rec.len > maxDataLength(rec)) return 5;
    // Thread state first: shutdown() takes the thread map's lock before the writer's.
    ThreadState& thread = threadState();
    FeSendQueueProgram& q = programState().sendqueue;
    std::lock_guard lock(q.mutex);
    std::uint32_t written = 0;

    // Writes out everything buffered.
    std::function<int(bool, bool)> writeOut = [&](bool close, bool retry) -> int {
        QString path;
        if (findDatedFile(queueFolder(*this), QStringLiteral("QZ20SendCAN"), 4, QString(),
                          thread.sendqueue.foundName, path, kSendQueueModes, &q.queues) != 0)
            return 5;
        // A file the engine deleted and created again under the same name is another file.
        if (q.file.isOpen() && (q.file.path() != path || q.file.replaced())) q.file.close();
        if (!q.file.isOpen() && !q.file.open(path, RecordFile::Mode::Append)) return 3;
        const bool ok = q.file.appendLocked(q.buffer, [&q, &written](std::int64_t end, QByteArray& bytes) {
            // Under the lock. A writer that died inside its append may have left part of a record:
            // cut it off, else every later record (and the engine's reading) would be out of step.
            // The handle appends, so the write goes to the new end.
            std::int64_t at = end;
            const std::int64_t torn = end % kRec;
            if (torn != 0 && q.file.truncate(end - torn)) at = end - torn;
            char* p = bytes.data();
            for (int i = 0; i < q.count; ++i, at += kRec) {
                const auto own = std::uint32_t(at);
                std::memcpy(p + qsizetype(i) * kRec, &own, sizeof own);
            }
            written = std::uint32_t(at);
        });
        if (!ok) {
            const bool gone = q.file.appendFoundReplaced();
            q.file.close();
            // The engine deleted the file between our search and our lock: search again, once.
            q.queues.invalidate();
            return gone && retry ? writeOut(close, false) : 3;
        }
        q.buffer.resize(0);
        q.count = 0;
        if (endpos) *endpos = written;
        if (close) q.file.close();
        return 0;
    };

    q.buffer.append(reinterpret_cast<const char*>(&rec), kRec);
    ++q.count;
    if (!flush && q.count < FeSendQueueProgram::BufferRecords) return 0;
    const int r = writeOut(flush, true);
    if (r != 0) {
        // Refused, and never sent later: a key or a device command replayed minutes after the
        // caller was told it failed does what nobody asked for any more. The batch goes as a whole.
        q.buffer.resize(0);
        q.count = 0;
        if (flush) q.file.close();
    }
    return r;
}

}  // namespace kavlo
