#pragma once
// The writers that replace a whole file, for the tests that put each against what may stand in its
// way. Each writes "new" (or copies `source`, which holds it) to `target`.

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <functional>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/RegularFile.h"

namespace kavlo::files {

struct Writer {
    const char* name;
    std::function<WriteResult(const QString& source, const QString& target)> write;
};

inline std::vector<Writer> replacingWriters() {
    return {
        {"atomic write", [](const QString&, const QString& t) { return writeFileAtomic(t, QByteArray("new")); }},
        {"unsynced atomic write",
         [](const QString&, const QString& t) { return writeFileAtomic(t, QByteArray("new"), -1, false); }},
        {"copy", [](const QString& s, const QString& t) { return copyFile(s, t, false); }},
        {"breakable copy", [](const QString& s, const QString& t) { return copyRegularFile(s, t, false, {}); }},
        {"ini save", [](const QString&, const QString& t) {
             IniFile ini;
             ini.writeString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
             return ini.saveAs(t) ? WriteResult() : WriteResult::failed(errno);
         }},
    };
}

}  // namespace kavlo::files
