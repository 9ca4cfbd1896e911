#pragma once
// A file of fixed-size records shared with other threads and programs: one descriptor, its own
// position like a stdio stream, and no user-space buffer, so every write is in the file (visible to
// other readers) when the call returns. Never throws; nothing here changes the current directory.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <sys/types.h>

namespace kavlo {

class RecordFile {
public:
    enum class Mode {
        Read,        // "rb": existing file, read only
        Update,      // "r+b": existing file, read and write
        Append,      // "ab": created when missing, every write goes to the end
        AppendRead,  // "ab+": as Append, reading allowed
        Create,      // "wb": created or emptied, write only
    };

    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    RecordFile(RecordFile&& other) noexcept;
    RecordFile& operator=(RecordFile&& other) noexcept;

    // Closes what was open first. New files get mode 0666 less the umask, as fopen gives them.
    bool open(const QString& path, Mode mode);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }
    Mode mode() const { return m_mode; }
    int fd() const { return m_fd; }

    // Size of the open file, -1 when closed or the query fails. Does not move the position.
    std::int64_t size() const;

    // Position for the next read or write; appends neither use nor move it. Negative positions are
    // refused.
    bool seek(std::int64_t pos);
    std::int64_t tell() const { return m_pos; }

    // Reads up to n bytes at the position and advances by what was read: n, fewer at the end of the
    // file, 0 at the end, -1 on an error.
    std::int64_t read(void* buffer, std::int64_t n);
    // Reads at `pos` without touching the position.
    std::int64_t readAt(std::int64_t pos, void* buffer, std::int64_t n) const;
    // Writes all n bytes at the position (at the end in the append modes) and advances past them.
    // False when not all were written.
    bool write(const void* buffer, std::int64_t n);

    // One indivisible append shared with other programs: takes an exclusive lock on the whole file
    // (an open-file-description lock: other descriptors of this process closing do not drop it, and
    // it also works on network file systems), reads the end position, lets `stamp` fill the bytes for
    // that position and writes them at the end. `landedAt` gets the position. False when the lock,
    // the size or the write fails; a failed write is cut off again, so the file is as it was.
    // A file found deleted or replaced once the lock is held gets nothing (false, and
    // appendFoundReplaced() tells it): the caller reopens the path and tries again.
    bool appendLocked(QByteArray& bytes, const std::function<void(std::int64_t end, QByteArray&)>& stamp,
                      std::int64_t* landedAt = nullptr);
    bool appendFoundReplaced() const { return m_replacedAtLock; }

    // Cuts the file to `length` bytes.
    bool truncate(std::int64_t length);

    // True when the path no longer names the file this handle has open (it was deleted, or replaced
    // by another file through a rename): a long-lived reader then reopens it.
    bool replaced() const;

private:
    int m_fd = -1;
    QString m_path;
    Mode m_mode = Mode::Read;
    std::int64_t m_pos = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    bool m_replacedAtLock = false;
};

}  // namespace kavlo
