/*
 * Starts programs detached from this one, splits Windows-style command lines for that, and looks
 * up running processes in /proc. A start forks twice: the middle child reports the program's pid
 * and exits, while the grandchild prepares itself and calls exec, reporting only a failure. The
 * caller reads both reports from one pipe until it closes, so it knows the outcome of the exec
 * before it returns. Processes are later recognised by pid together with start time.
 */
#include "platform/Process.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Environment.h"

// The environment that startProgram() copies, less its starter entry.
extern char** environ;

namespace kavlo::process {

namespace {

// What the intermediate child and the grandchild tell the caller through the report pipe. Each
// report is one write far below PIPE_BUF, so the two writers never interleave.
struct Report {
    int kind;
    // The pid for kReportPid, an errno value for kReportError.
    int value;
};
constexpr int kReportPid = 1;
constexpr int kReportError = 2;

// Runs after fork, so it uses nothing but write(). Only an interrupted write is tried again.
void sendReport(int fd, int kind, int value) {
    const Report r{kind, value};
    while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

// The system calls take C strings, which end at the first NUL: "a\0b" would silently become "a".
bool holdsNul(const QString& s) {
    return s.contains(QChar(u'\0'));
}

// A descriptor of the pipe must not land on 0..2: the grandchild rewires stdin.
int moveAboveStdio(int fd) {
    if (fd > 2) return fd;
    // The copy must be close-on-exec as well, since the pipe closing at exec is what tells the
    // caller that the start worked.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Everything the children need, built before fork: after fork only async-signal-safe calls.
struct Prepared {
    std::string program;
    std::string workingFolder;
    std::vector<std::string> storage;
    // Points into `storage`, as `envp` points into `starter` and our own environment, so a
    // Prepared must stay where it is once these are filled.
    std::vector<char*> argv;
    std::string starter;  // "KAVLO_STARTER=<our pid>"
    std::vector<char*> envp;
    int maxFd = 1024;
};

constexpr std::string_view kStarterVariable = "KAVLO_STARTER";

[[noreturn]] void runProgram(const Prepared& p, int reportFd) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Done while all signals are still blocked, so that no handler of the caller can run here.
    // Ignored signals would stay ignored across exec, hence the reset of each one.
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for some
    // The signal mask also survives exec; without this the program would start with everything
    // blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::setsid();

    const int nul = ::open("/dev/null", O_RDONLY);
    // If descriptor 0 was closed, open() returns 0 itself and stdin is already in place; closing
    // it would undo that.
    if (nul > 0) {
        ::dup2(nul, 0);
        ::close(nul);
    }

    if (!p.workingFolder.empty() && ::chdir(p.workingFolder.c_str()) != 0) {
        sendReport(reportFd, kReportError, errno);
        ::_exit(127);
    }

    // The report pipe is close-on-exec already; everything else above stdio goes at exec too.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // The fallback closes the descriptors at once instead of marking them, so it has to spare
        // the report pipe, which is still needed if exec fails.
        for (int fd = 3; fd < p.maxFd; ++fd)
            if (fd != reportFd) ::close(fd);
    }

    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    // execve() returns only when it failed.
    sendReport(reportFd, kReportError, errno);
    ::_exit(127);
}

StartResult failed(int error) {
    StartResult r;
    r.error = error;
    return r;
}

}  // namespace

// Takes an absolute path and searches no PATH. An empty `workingFolder` leaves the program in the
// caller's current folder.
StartResult startProgram(const QString& program, const QStringList& arguments, const QString& workingFolder) {
    if (!program.startsWith(QLatin1Char('/')) || holdsNul(program) || holdsNul(workingFolder))
        return failed(EINVAL);
    Prepared p;
    p.program = program.toStdString();
    p.workingFolder = workingFolder.toStdString();
    p.storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    p.storage.push_back(p.program);
    for (const QString& a : arguments) {
        if (holdsNul(a)) return failed(EINVAL);
        p.storage.push_back(a.toStdString());
    }
    // Pointers are taken only once `storage` is complete. A short string holds its characters
    // inside itself, so a vector that grew later would leave these pointers dangling.
    for (std::string& s : p.storage) p.argv.push_back(s.data());
    p.argv.push_back(nullptr);
    // Our environment, with ourselves as the starter in place of the one that started us.
    p.starter = std::string(kStarterVariable) + '=' + std::to_string(::getpid());
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        // The test for "=" makes the match exact: "KAVLO_STARTER=12" is dropped, while
        // "KAVLO_STARTER_X=1" is passed on.
        if (entry.size() > kStarterVariable.size() && entry.starts_with(kStarterVariable) &&
            entry[kStarterVariable.size()] == '=')
            continue;
        p.envp.push_back(*e);
    }
    p.envp.push_back(p.starter.data());
    p.envp.push_back(nullptr);
    rlimit lim{};
    // Used only by the closing loop in runProgram(). The cap of 1048576 bounds that loop when the
    // limit is huge or infinite.
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        p.maxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
    else
        p.maxFd = 1 << 20;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return failed(errno);
    const int readFd = moveAboveStdio(fds[0]);
    const int writeFd = moveAboveStdio(fds[1]);
    if (readFd < 0 || writeFd < 0) {
        // Saved first, because the closes below may change errno.
        const int e = errno;
        if (readFd >= 0) ::close(readFd);
        if (writeFd >= 0) ::close(writeFd);
        return failed(e);
    }

    // No handler of ours may run in the children before they reset the dispositions.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(readFd);
        // The second fork makes the program a child of a process that exits at once, so the caller
        // has only the middle child to wait for.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) runProgram(p, writeFd);
        if (grandchild < 0)
            sendReport(writeFd, kReportError, errno);
        else
            sendReport(writeFd, kReportPid, grandchild);
        ::_exit(0);  // the program is re-parented to init (or a subreaper), never our zombie
    }
    // Kept from the calls below, which may change errno. The caller must also close its own write
    // end before reading, or end of file would never come.
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(writeFd);
    if (middle < 0) {
        ::close(readFd);
        return failed(forkError);
    }

    // End of file comes when the middle child has exited and the program has exec'd or died.
    StartResult result;
    bool gotPid = false;
    int error = 0;
    Report r{};
    std::size_t have = 0;
    // Reads to end of file instead of stopping at the pid, because the two children report in
    // either order and a failed exec may come after the pid.
    for (;;) {
        const ssize_t n = ::read(readFd, reinterpret_cast<char*>(&r) + have, sizeof r - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A read may return part of a report, so the bytes are gathered until one is whole.
        have += static_cast<std::size_t>(n);
        if (have < sizeof r) continue;
        have = 0;
        if (r.kind == kReportPid) {
            gotPid = true;
            result.pid = r.value;
        } else if (r.kind == kReportError && error == 0) {
            // Only the first error is kept, and never as 0, since 0 means "no error" below.
            error = r.value != 0 ? r.value : EIO;
        }
    }
    ::close(readFd);
    // Collects the middle child, which would otherwise stay behind as a zombie.
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }

    // An error outweighs a pid, since a program that failed to exec had a pid too. With neither,
    // the middle child ended without reporting, and ECHILD stands for that.
    if (error != 0 || !gotPid) return failed(error != 0 ? error : ECHILD);
    result.started = true;
    return result;
}

// Empty or blank text gives no words. Otherwise the first word is the program and the rest follow
// the Windows quoting rules for arguments.
QStringList splitCommandLine(QStringView s) {
    QStringList words;
    const qsizetype n = s.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype i = 0;
    while (i < n && blank(s[i])) ++i;
    if (i == n) return words;

    // The program name takes no escapes.
    QString word;
    // A quoted name ends at the next quote, and what follows starts a new word even without a
    // blank: "a"b gives a and b. A missing end quote takes the rest of the text.
    if (s[i] == u'"') {
        ++i;
        while (i < n && s[i] != u'"') word += s[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !blank(s[i])) word += s[i++];
    }
    words.append(word);

    for (;;) {
        while (i < n && blank(s[i])) ++i;
        if (i == n) break;
        QString arg;
        bool quoted = false;
        // The word is added even when it stays empty, so a pair of quotes alone passes an empty
        // argument.
        while (i < n && (quoted || !blank(s[i]))) {
            const QChar c = s[i];
            if (c == u'\\') {
                qsizetype k = 0;
                while (i < n && s[i] == u'\\') ++k, ++i;
                // Backslashes count as escapes only before a quote, so C:\dir stays as it is.
                // Three before a quote give one backslash and a literal quote; two give one
                // backslash and leave the quote to open or close a group in the next round.
                if (i < n && s[i] == u'"') {
                    arg += QString(k / 2, QLatin1Char('\\'));
                    if (k % 2 == 1) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(k, QLatin1Char('\\'));
                }
            } else if (c == u'"') {
                if (!quoted) {
                    quoted = true;
                    ++i;
                } else if (i + 1 < n && s[i + 1] == u'"') {
                    arg += QLatin1Char('"');  // "" inside quotes: one quote, and the group ends
                    quoted = false;
                    i += 2;
                } else {
                    quoted = false;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        words.append(arg);
    }
    return words;
}

QString executableNameFor(QStringView windowsName) {
    // Without a separator both searches give -1, and the cut at 0 keeps the whole name.
    // "C:\Tools\App.EXE" becomes "App", and a name ending in a separator becomes empty.
    const qsizetype cut = std::max(windowsName.lastIndexOf(u'\\'), windowsName.lastIndexOf(u'/'));
    QStringView name = windowsName.mid(cut + 1);
    if (name.endsWith(u".exe", Qt::CaseInsensitive)) name.chop(4);
    return name.toString();
}

// A program with an absolute path here is used as given. For any other, the folder it names is
// dropped and the bare name is looked for in `programFolder`, which also becomes the working
// folder.
StartResult startCommandLine(QStringView commandLine, const QString& programFolder) {
    const QStringList words = splitCommandLine(commandLine);
    if (words.isEmpty()) return failed(EINVAL);
    QString program = words.front();
    if (!program.startsWith(QLatin1Char('/'))) {
        const QString name = executableNameFor(program);
        if (name.isEmpty()) return failed(EINVAL);
        program = joinPath(programFolder, name);
    }
    return startProgram(program, words.mid(1), programFolder);
}

namespace {

// Calls `match` with the executable path of every process we may look at (a " (deleted)" suffix
// taken off) and counts the processes it accepts.
template <class Match>
int countExecutables(Match match) {
    // An unreadable /proc counts as no processes.
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    static constexpr char kDeleted[] = " (deleted)";
    constexpr std::size_t kDeletedLen = sizeof kDeleted - 1;
    int count = 0;
    char link[64];
    char target[4096];
    while (const dirent* e = ::readdir(proc)) {
        const char* d = e->d_name;
        if (*d < '1' || *d > '9') continue;
        bool digits = true;
        for (const char* c = d; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
        // The length limit keeps the path within `link`: 6 characters, at most 20 digits and 5
        // bytes for "/exe" with its NUL make 31 of 64.
        if (!digits || std::strlen(d) > 20) continue;
        std::memcpy(link, "/proc/", 6);
        std::size_t len = 6 + std::strlen(d);
        std::memcpy(link + 6, d, len - 6);
        std::memcpy(link + len, "/exe", 5);
        const ssize_t got = ::readlink(link, target, sizeof target);
        // readlink() cuts a long target without saying so, so a result that fills the buffer may
        // be incomplete and is skipped.
        if (got <= 0 || static_cast<std::size_t>(got) >= sizeof target) continue;  // gone, kernel, foreign
        std::size_t size = static_cast<std::size_t>(got);
        if (size > kDeletedLen && std::memcmp(target + size - kDeletedLen, kDeleted, kDeletedLen) == 0)
            size -= kDeletedLen;
        if (match(target, size)) ++count;
    }
    ::closedir(proc);
    return count;
}

}  // namespace

// Compares the whole last part of the path, with letter case. The calling process is counted too
// if its own name matches.
int countProcesses(QStringView name) {
    if (name.isEmpty() || name.contains(u'/')) return 0;
    const QByteArray wanted = name.toUtf8();
    return countExecutables([&](const char* target, std::size_t size) {
        std::size_t start = size;
        while (start > 0 && target[start - 1] != '/') --start;
        return size - start == static_cast<std::size_t>(wanted.size()) &&
               std::memcmp(target + start, wanted.constData(), size - start) == 0;
    });
}

// /proc gives the path with symbolic links resolved, so a path that leads through a link matches
// nothing.
int countProcessesOf(const QString& executablePath) {
    if (!executablePath.startsWith(u'/')) return 0;
    const QByteArray wanted = QFile::encodeName(executablePath);
    return countExecutables([&](const char* target, std::size_t size) {
        return size == static_cast<std::size_t>(wanted.size()) &&
               std::memcmp(target, wanted.constData(), size) == 0;
    });
}

namespace {

// State and start time from /proc/<pid>/stat; false when there is no such process.
bool readStat(pid_t pid, char& state, unsigned long long& started) {
    if (pid <= 0) return false;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // "pid (name) state ...": the name is at most 15 characters but may itself hold ")".
    char line[512];
    ssize_t got;
    do {
        got = ::read(fd, line, sizeof line - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return false;
    line[got] = 0;
    const std::string_view text(line, static_cast<std::size_t>(got));
    // Searching from the end finds the bracket that closes the name even in "12 (a) b) S 1", where
    // the state is "S".
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return false;
    state = text[close + 2];
    // The start time is field 22; the state is field 3.
    started = 0;
    const char* f = line + close + 2;
    // Nineteen steps lead from field 3 to field 22. If the line ends sooner, `started` stays 0.
    for (int field = 3; field < 22 && *f; ++field) {
        while (*f && *f != ' ') ++f;
        while (*f == ' ') ++f;
    }
    if (*f) started = std::strtoull(f, nullptr, 10);
    return true;
}

}  // namespace

// A zombie ("Z") still has its /proc entry but has ended, so it does not count as running.
bool isRunning(pid_t pid) {
    char state = 0;
    unsigned long long started = 0;
    return readStat(pid, state, started) && state != 'Z' && state != 'X';
}

// The parent pid would not do here: startProgram() orphans the program, so its parent is init or a
// subreaper. Gives -1 when the variable is missing or is no positive number.
pid_t starterOf() {
    const auto value = envValue(std::string(kStarterVariable).c_str());
    if (!value) return -1;
    bool ok = false;
    const int pid = value->toInt(&ok);
    return ok && pid > 0 ? pid : -1;
}

// A pid can be used again after its process ends; the start time tells the new process from the
// old one.
ProcessIdentity identityOf(pid_t pid) {
    char state = 0;
    unsigned long long started = 0;
    if (!readStat(pid, state, started) || state == 'Z' || state == 'X') return {};
    return {pid, started};
}

// The test for a positive pid matters because identityOf() returns an empty identity for a dead
// process, which would equal an empty `who`.
bool stillRuns(const ProcessIdentity& who) {
    return who.pid > 0 && identityOf(who.pid) == who;
}

}  // namespace kavlo::process
