#pragma once
// Watching a file that another program rewrites: its version as stat sees it, and whether it
// changed since the last look, on the reader's own tick.

#include <QString>
#include <cstdint>

namespace kavlo {

// One version of a file as stat sees it: the writer's rename gives a new inode, an edit in place a
// new time or size. The file's time is compared, never read as a time: another PC's clock wrote it.
struct FileVersion {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimens = 0;
    static FileVersion of(const QString& path);
    bool operator==(const FileVersion&) const = default;
};

// A file that its writer rewrites every few seconds, watched by a reader: whether it changed since
// the last look, and whether it still changes, on the reader's own tick.
class RewriteWatch {
public:
    // Looks at `path` now; true when its version differs from the one of the last look. The first
    // look only takes note: a file as it lies when the reader comes may have lain so for days.
    bool look(const QString& path);
    // Whether a change was seen within `ms` of the tick before now.
    bool changedwithin(std::uint32_t ms) const;
    const FileVersion& version() const { return m_version; }

private:
    bool m_looked = false;
    bool m_changed = false;
    std::uint32_t m_changedat = 0;
    FileVersion m_version;
};

}  // namespace kavlo
