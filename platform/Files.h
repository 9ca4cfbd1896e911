#pragma once
// Files and folders by QString path (stored as UTF-8 on disk). Every call returns its success and
// never throws; nothing here changes the current directory.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/Clock.h"

namespace kavlo::files {

// True for anything but a folder (symlinks followed).
bool fileExists(const QString& path);
bool folderExists(const QString& path);

// Creates one folder level; the parent must exist. True when the folder exists afterwards, so a
// second program creating it at the same moment does not make this call fail. On failure errno says
// why (ENOTDIR: something else has the name).
bool makeFolder(const QString& path);

std::optional<std::int64_t> fileSize(const QString& path);
std::optional<TDateTime> modificationTime(const QString& path);  // local
bool setModificationTime(const QString& path, TDateTime t);      // millisecond precision

struct ListOptions {
    bool filesOnly = true;         // leave out folders (and entries that cannot be looked at)
    bool caseInsensitive = false;  // Unicode case folding
};

// Names (without folder) in `folder` matching `pattern`, sorted by their bytes on disk. "." and ".."
// are never listed. A missing folder gives an empty list.
QStringList listFolder(const QString& folder, const QString& pattern, ListOptions options = {});
// The sizes of the files listFolder gives, by name (an entry gone meanwhile is left out).
std::map<QString, std::int64_t> fileSizes(const QString& folder, const QString& pattern, ListOptions options = {});

// The names listFolder gives, kept from one call to the next while the folder stays as it was: one
// stat per call, and a listing only when the folder's identity, modification time or change time
// differs from what the last listing saw. A modification time less than two seconds old at the
// listing counts as changed (shares keep coarse times, so a change within the same tick would not
// show): the next call lists again. For hot paths that look at a folder of a year of hourly files
// many times a second.
class FolderListing {
public:
    FolderListing(QString pattern, ListOptions options = {});

    // The matching names of `folder` now; a missing folder (or no folder) gives none, with
    // `exists` false.
    const QStringList& names(const QString& folder, bool* exists = nullptr);
    // The names of the last call, without looking at the folder.
    const QStringList& last() const { return m_names; }
    // Changes whenever the names may have changed; 0 before the first call.
    std::uint64_t generation() const { return m_generation; }
    // The next call lists again (after this program changed the folder itself).
    void invalidate() { m_trusted = false; }

private:
    QString m_pattern;
    ListOptions m_options;
    QString m_folder;
    QByteArray m_native;  // m_folder as on disk
    QStringList m_names;
    bool m_trusted = false;
    std::uint64_t m_dev = 0;
    std::uint64_t m_ino = 0;
    std::int64_t m_mtime = 0;  // ns since 1970
    std::int64_t m_ctime = 0;
    std::uint64_t m_generation = 0;
};

// What a writer came to: true when it worked, else the errno of the call that failed. Carried out
// by value because the clean-up after a failure (closing, removing a temporary file) sets errno
// anew; errno holds the same value when the writer returns.
class WriteResult {
public:
    WriteResult() = default;  // worked
    static WriteResult failed(int err) {
        WriteResult r;
        r.m_error = err != 0 ? err : EIO;
        return r;
    }
    // Implicit, as the bool these writers returned before.
    operator bool() const { return m_error == 0; }
    int error() const { return m_error; }

private:
    int m_error = 0;
};

// "*" is any run of characters, "?" one character, everything else stands for itself ("[" too).
// "*.*" matches every name, with or without a dot.
bool wildcardMatch(QStringView name, QStringView pattern, bool caseInsensitive = false);

// Copies contents, permission bits and the modification time. With failIfExists an existing `to`
// makes it fail; otherwise `to` is replaced. The copy is built beside `to` and renamed into place,
// so `to` is never seen half-written and keeps its old content when the copy fails.
WriteResult copyFile(const QString& from, const QString& to, bool failIfExists);

bool deleteFile(const QString& path);  // files only, not folders

// Renames a file or folder; across file systems a file is copied and the original deleted.
WriteResult renameFile(const QString& from, const QString& to, bool replaceExisting = true);

// Replaces the whole file: writes a temporary file in the same folder, syncs it and renames it over
// `path`. Readers see the old or the new content, never a part; on failure the old file stays as it
// was. An existing file keeps its permission bits; a new one gets `newFileMode` (-1: 0644).
// Without `durable` nothing is synced: for a file rewritten every few seconds, where a crash may
// cost the last version but readers still see only whole ones.
WriteResult writeFileAtomic(const QString& path, const QByteArray& bytes, int newFileMode = -1, bool durable = true);

struct DiskSpace {
    std::uint64_t freeBytes = 0;   // available to this user
    std::uint64_t totalBytes = 0;  // size of the file system
};
std::optional<DiskSpace> diskSpace(const QString& folder);
// Less than a fifth of the file system free; an unknown or empty size says nothing, so false.
bool lowOnSpace(const std::optional<DiskSpace>& space);

}  // namespace kavlo::files
