#pragma once
// The kernel's word that something in one folder changed (inotify), so that a reader that is caught
// up need not look at the folder or its files again until then. Not every file system tells
// (a network share does not report another machine's writes): callers still look now and then.

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace kavlo {

class FolderWatch {
public:
    // Only names starting with `prefix` (case-insensitively) count; empty: every name. With a
    // prefix the kernel tells only of names made, removed or moved in the folder and of writes to
    // the matching files, so writes to the folder's other files (a log appended message by
    // message) do not wake the watcher at all.
    explicit FolderWatch(QString prefix = {});
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `folder` (any earlier folder is let go). False when it cannot be watched: changed()
    // then always says yes.
    bool watch(const QString& folder);
    bool watching() const { return m_wd >= 0; }
    // For a caller's own wait: readable when events are pending (-1 when not watching).
    int fd() const { return m_fd; }
    // Takes the pending events without waiting: true when one concerns a matching name, the folder
    // itself went away, events were lost, or nothing is watched. Take them before the look that
    // they start, so that a change during the look shows next time.
    bool changed();

private:
    struct FileWatch {
        int wd;
        QString name;
    };
    bool matches(QStringView name) const;
    // Watches the writes to the matching file `name` of the folder.
    void watchfile(const QString& name);
    void forgetfile(QStringView name);
    void watchfiles();
    void forgetfiles();

    QString m_prefix;
    QString m_folder;
    int m_fd = -1;
    int m_wd = -1;
    std::vector<FileWatch> m_files;
};

}  // namespace kavlo
