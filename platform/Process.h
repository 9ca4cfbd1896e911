#pragma once
// Starting programs and counting running ones. Programs are started by absolute path with an
// argument vector: never through a shell, never searched in PATH.

#include <sys/types.h>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kavlo::process {

struct StartResult {
    bool started = false;  // true only once the program's exec has succeeded
    pid_t pid = -1;        // the program's process id when started
    int error = 0;         // errno of the step that failed otherwise (EINVAL for a bad request)
    explicit operator bool() const { return started; }
};

// Starts `program` (an absolute path) with argv = program, arguments... in `workingFolder` (empty:
// our own). The program is not our child (it is re-parented, so it never becomes our zombie), gets
// stdin from /dev/null, keeps our stdout/stderr, inherits no other descriptor, runs in a session of
// its own, and starts with no blocked signals and default signal dispositions. Arguments may not
// contain U+0000. Returns after the exec has happened or failed; it does not wait for the program.
// Being re-parented, the program cannot learn its starter from its parent: it finds the starter's
// process id in the environment variable KAVLO_STARTER (starterOf).
StartResult startProgram(const QString& program, const QStringList& arguments, const QString& workingFolder);

// Splits a Windows command line as CommandLineToArgvW does: spaces and tabs separate, double
// quotes group ("" inside quotes gives one quote and closes the group), 2n backslashes before a
// quote give n backslashes, 2n+1 give n and a literal quote, other backslashes are literal. The
// first word (the program) takes no escapes: it runs to the next blank or, when it starts with a
// quote, to the closing quote. Leading blanks are skipped. An empty or blank line gives no words.
QStringList splitCommandLine(QStringView commandLine);

// The Linux executable name for a Windows program name: the folder part (up to the last "\" or
// "/") and a trailing ".exe" (any letter case) are dropped: "C:\x y\KelmarIF.exe" -> "KelmarIF".
QString executableNameFor(QStringView windowsName);

// Starts a Windows-style command line ("QZ3xTracix.exe time 43243.5 Z001"): the first word names
// the program, which is taken from `programFolder` (executableNameFor) unless it is already an
// absolute Linux path; the other words are its arguments; `programFolder` is the working folder.
// A blank command line fails with EINVAL.
StartResult startCommandLine(QStringView commandLine, const QString& programFolder);

// Number of running processes whose executable's file name (from /proc/<pid>/exe, so names longer
// than 15 characters work) equals `name` exactly, letter case included; the calling process is
// counted when it matches. An executable replaced or deleted while running still counts under its
// name. Processes whose executable link we may not read (other users' when we are not privileged)
// and kernel threads are not seen. An empty name or one holding "/" counts nothing.
int countProcesses(QStringView name);

// Number of running processes started from exactly this executable (an absolute path, as
// /proc/<pid>/exe gives it); 0 for a relative path.
int countProcessesOf(const QString& executablePath);
// Whether process `pid` exists and has not ended: a zombie waiting for its parent to collect it
// has ended. False for pid <= 0.
bool isRunning(pid_t pid);

// The process that started this one through startProgram (KAVLO_STARTER), -1 when none did.
pid_t starterOf();
// A running process as one process, not just a number: its id and when it started (clock ticks
// after boot). A pid that a later process took over is not the same process.
struct ProcessIdentity {
    pid_t pid = -1;
    unsigned long long started = 0;
    bool operator==(const ProcessIdentity&) const = default;
};
// The identity of `pid` while it runs (a zombie has ended); pid -1 when it does not run.
ProcessIdentity identityOf(pid_t pid);
// Whether the process `who` names still runs (false for an identity of nothing).
bool stillRuns(const ProcessIdentity& who);

}  // namespace kavlo::process
