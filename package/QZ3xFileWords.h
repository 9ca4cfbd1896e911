#pragma once
// What the programs say about a file or folder they cannot use: the ini folder looked for, the log
// line of a write that failed, and the watch that logs a write failing again and again only when it
// starts and ends.

#include <QString>
#include <utility>

#include "package/QZ3xBasic.h"
#include "platform/Files.h"

namespace kavlo {

// The ini folder that TQZ3xBasic::inidir looks for (also when it is not there), for a message that
// names it; a text naming the variables when neither is set.
QString inidirsought();

// "<what> not written: <path> (<why>)", the reason from `err` (errno of the write).
QString writefailure(const QString& what, const QString& path, int err);

// A file rewritten again and again (each second, each counter event): a failing write is logged
// once when it starts to fail and once when it is written again, not at every try.
class TWriteWatch {
public:
    TWriteWatch(QString logname, QString what) : m_logname(std::move(logname)), m_what(std::move(what)) {}
    // One write of `path` with its result; logged through `basic`.
    void note(TQZ3xBasic& basic, const QString& path, const files::WriteResult& written);
    bool failing() const { return m_failing; }

private:
    QString m_logname;
    QString m_what;
    bool m_failing = false;
};

}  // namespace kavlo
