/*
 * Detects that a file was rewritten by comparing stat snapshots. look() takes a new snapshot and
 * notes the tick of a difference; changedwithin() measures from that tick, so it knows only what
 * look() has seen.
 */
#include "platform/RewriteWatch.h"

#include <sys/stat.h>

#include <QFile>

#include "platform/Clock.h"

namespace kavlo {

FileVersion FileVersion::of(const QString& path) {
    FileVersion v;
    struct stat st {};
    // A missing file keeps the defaults: two such looks are equal, while appearing or vanishing is
    // a change.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return v;
    v.exists = true;
    v.device = std::uint64_t(st.st_dev);
    v.inode = std::uint64_t(st.st_ino);
    v.size = std::int64_t(st.st_size);
    v.mtimens = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return v;
}

bool RewriteWatch::look(const QString& path) {
    const FileVersion now = FileVersion::of(path);
    const bool first = !m_looked;
    m_looked = true;
    if (!first && now != m_version) {
        m_version = now;
        m_changed = true;
        m_changedat = clock::tickCount();
        return true;
    }
    m_version = now;
    // Long unchanged stays so until the next change, also once the 32-bit tick has wrapped.
    if (m_changed && std::uint32_t(clock::tickCount() - m_changedat) >= 0x80000000u) m_changed = false;
    return false;
}

bool RewriteWatch::changedwithin(std::uint32_t ms) const {
    // Unsigned subtraction survives the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return m_changed && std::uint32_t(clock::tickCount() - m_changedat) < ms;
}

}  // namespace kavlo
