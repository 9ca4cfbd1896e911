#pragma once
// Whether files can be made and written in a folder, found by making one: a share mounted
// read-only, full, or taking no files shows only when it is tried.

#include <QString>

namespace kavlo::files {

struct FolderProbe {
    QString failure;   // why no file could be made and written there; empty when one could
    QString leftover;  // the probe file that could not be removed again, and why; empty when none
    bool ok() const { return failure.isEmpty(); }
};

enum class ProbeFile {
    Unnamed,  // a file without a name, which nothing can leave behind, where the file system has it
    Named,    // a file of a new name of its own, removed again
};

// Makes a file in `folder`, writes a byte into it and closes it, leaving nothing behind where it
// can. A name is never taken over from a file that is there already.
FolderProbe probeFolder(const QString& folder, ProbeFile how = ProbeFile::Unnamed);

}  // namespace kavlo::files
