#pragma once
// The ways a write is refused, made as they happen where only the test sees them: a folder without
// write permission, a read-only mount, a full disk (a small tmpfs, filled), or something other than
// a regular file where the file should be. The mounts live in the test's own mount namespace
// (kavlo_test(... MOUNTNS) or PIDNS); never the machine's.

#include <QString>
#include <QStringList>
#include <vector>

namespace kavlo::testing {

enum class WriteFault { NoPermission, ReadOnlyMount, FullDisk, NotRegularFile };

struct WriteFaultCase {
    const char* name;
    WriteFault fault;
    int err;  // the errno a writer meets
};
// The four, each with its errno (EINVAL for a folder in the file's place, as the file functions say).
std::vector<WriteFaultCase> writeFaults();

// One fault put on some folders and targets for a scope. `folders` exist; their contents stay
// where they are (a full disk gets them copied onto its tmpfs). `spared` folders inside them (made
// when missing) stay writable: a log folder, say. `targets` are the files the writers make or
// replace: with NotRegularFile each becomes a folder; the other faults leave them as they are.
// A folder without write permission stops a process only without CAP_DAC_OVERRIDE: see
// WithoutDacOverride and withoutDacOverride().
class FolderFault {
public:
    FolderFault(WriteFault fault, const QStringList& folders, const QStringList& spared = {},
                const QStringList& targets = {});
    ~FolderFault();
    FolderFault(const FolderFault&) = delete;
    FolderFault& operator=(const FolderFault&) = delete;

    // Empty when the fault stands; else why not.
    const QString& error() const { return m_error; }
    bool ok() const { return m_error.isEmpty(); }
    // Not in a mount namespace of its own (a fault that needs one): the test skips.
    bool noNamespace() const { return m_nonamespace; }

private:
    bool mountOver(const QString& folder, const char* type, unsigned long flags, const char* options);

    QString m_error;
    bool m_nonamespace = false;
    QStringList m_mounts;    // in the order made
    QStringList m_modes;     // folders whose mode was taken away
};

// The calling thread without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH for a scope: as root it then
// meets permission bits as anybody does. Capabilities belong to a thread; the writers run in it.
class WithoutDacOverride {
public:
    WithoutDacOverride();
    ~WithoutDacOverride();
    WithoutDacOverride(const WithoutDacOverride&) = delete;
    WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;
    // Empty when dropped (or never held); else why not.
    const QString& error() const { return m_error; }

private:
    QString m_error;
    bool m_dropped = false;
};

// A program started as these arguments followed by its own path runs without those capabilities.
QStringList withoutDacOverride();

}  // namespace kavlo::testing
