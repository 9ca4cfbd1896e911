/*
 * Exercises starting programs, splitting command lines and counting processes, mostly against real
 * processes on Linux. A helper executable plays the started program: with "write-cwd" it leaves a
 * report file, and with "sleep" it stays alive long enough to be inspected or counted. procStat
 * reads /proc, and the waiting, killing and zombie checks build on it, because the started
 * programs are not children of the test and waitpid cannot follow them. A report is therefore
 * parsed only once its process has ended, and sleeping helpers have to be killed by pid.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Environment.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::process {
namespace {

using namespace std::chrono_literals;
using kavlo::testing::TempDir;
using kavlo::testing::testHelperPath;

// The third field of /proc/<pid>/stat (state) and the fourth (parent); state 0 when it is gone.
struct ProcStat {
    char state = 0;
    pid_t parent = -1;
};
// A pid without a /proc entry leaves the stream unopened and the text empty, so no ')' is found
// and the defaults come back: state 0, parent -1.
ProcStat procStat(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    // A process reaped between the open and the read fails the read (ESRCH): it has ended.
    try {
        all.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
    // The name stands in parentheses and may itself contain ')' or spaces, so the search runs from
    // the end. In "12 (a) Z (5) S 1" the last ')' is followed by S and 1, while the first would
    // give Z.
    const auto close = all.rfind(')');
    ProcStat s;
    if (close == std::string::npos) return s;
    std::istringstream rest(all.substr(close + 1));
    rest >> s.state >> s.parent;
    return s;
}

// Gone or a zombie: pid 1 of a container need not reap orphans.
bool waitUntilEnded(pid_t pid, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const char st = procStat(pid).state;
        if (st == 0 || st == 'Z' || st == 'X') return true;
        // Checked after the state, so a process that has already ended counts as ended even with a
        // limit of zero.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
}

void killAndWait(pid_t pid) {
    // For kill, 0 means the caller's own process group and -1 means every process it may signal,
    // so such a value must not get through.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(waitUntilEnded(pid));
}

// Zombie children of this process (a leaked intermediate child would show here).
int ourZombies() {
    int n = 0;
    DIR* d = ::opendir("/proc");
    // If /proc could not be opened, d is null and the loop ends at once with a count of 0.
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
        const pid_t pid = std::atoi(e->d_name);
        // Entries such as "self" or "meminfo" turn into 0 in atoi and are skipped.
        if (pid <= 0) continue;
        const ProcStat s = procStat(pid);
        if (s.parent == ::getpid() && s.state == 'Z') ++n;
    }
    if (d) ::closedir(d);
    return n;
}

// What `kavlo_test_helper write-cwd` saw of its start.
struct HelperReport {
    QString cwd;
    QStringList argv;
    QStringList fds;
    // Lines as in /proc/<pid>/status: a name, a colon, a tab and the signal mask in hex.
    QStringList status;
};

// Waits for the process to end before opening the file, so a half-written report is not read. The
// result is empty on a timeout or when the file cannot be opened.
std::optional<HelperReport> waitForReport(const QString& file, pid_t pid) {
    if (!waitUntilEnded(pid)) return std::nullopt;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArrayList fields = f.readAll().split('\0');
    HelperReport r;
    int part = 0;
    // Fields end in NUL: "a\0b\0" splits into "a", "b" and "", and the loop stops after "b". An
    // empty file gives one piece and hence an empty report.
    for (qsizetype i = 0; i + 1 < fields.size(); ++i) {  // the last piece follows the final NUL
        const QString v = QString::fromUtf8(fields[i]);
        if (i == 0) {
            r.cwd = v;
        } else if (v == u"argc" && part == 0) {
            // A marker word counts only when its section is due, so a later argument that reads
            // "argc" stays an argument. An argument "fds" would end the list early, so tests must
            // not pass one.
            part = 1;
        } else if (v == u"fds" && part == 1) {
            part = 2;
        } else if (v == u"status" && part == 2) {
            part = 3;
        } else {
            (part == 1 ? r.argv : part == 2 ? r.fds : r.status).append(v);
        }
    }
    return r;
}

TEST(SplitCommandLine, FollowsTheWindowsRules) {
    struct Case {
        const char* line;
        std::vector<const char*> words;
    };
    // The program name follows simpler rules than the arguments. To trace one argument, "a""b c":
    // the first quote opens a group, the doubled quote yields a literal one and closes the group,
    // so b joins the word and the space then splits off c.
    const Case cases[] = {
        {"QZ3xTracix.exe time 43243.5 Z001", {"QZ3xTracix.exe", "time", "43243.5", "Z001"}},
        {R"("C:\x y\KelmarIF.exe")", {R"(C:\x y\KelmarIF.exe)"}},
        {R"("C:\x y\a.exe" arg)", {R"(C:\x y\a.exe)", "arg"}},
        {R"(a.exe "two words" x)", {"a.exe", "two words", "x"}},
        {R"(a.exe ab"c d"e)", {"a.exe", "abc de"}},
        {R"(a.exe a\\\"b)", {"a.exe", R"(a\"b)"}},     // 2n+1 backslashes: n and a quote
        {R"(a.exe a\\"b c")", {"a.exe", R"(a\b c)"}},  // 2n backslashes: n, the quote groups
        {R"(a.exe a\b\\c x\\)", {"a.exe", R"(a\b\\c)", R"(x\\)"}},
        {R"(a.exe "" x)", {"a.exe", "", "x"}},
        {R"(a.exe "a""b")", {"a.exe", R"(a"b)"}},  // "" in quotes: a quote, group ends
        {R"(a.exe "a""b c")", {"a.exe", R"(a"b)", "c"}},
        {R"(a.exe """ x)", {"a.exe", R"(")", "x"}},
        {R"(a.exe "open end)", {"a.exe", "open end"}},
        {"  a.exe \t x  ", {"a.exe", "x"}},
        {"a.exe\tx", {"a.exe", "x"}},
        {R"(C:\pro"g ram\x.exe)", {R"(C:\pro"g)", R"(ram\x.exe)"}},  // program name: no quotes
        {R"("C:\a\" b)", {R"(C:\a\)", "b"}},                         // program name: no escapes
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : cases) {
        QStringList words;
        for (const char* w : c.words) words.append(QString::fromUtf8(w));
        EXPECT_EQ(splitCommandLine(QString::fromUtf8(c.line)), words) << c.line;
    }
}

// Both slash and backslash end a folder, and a single trailing .exe is dropped in either letter
// case. A path ending in a separator leaves an empty name, which startCommandLine is expected to
// answer with EINVAL.
TEST(ExecutableNameFor, DropsFolderAndExe) {
    const std::pair<const char*, const char*> cases[] = {
        {"Kavlo3x.exe", "Kavlo3x"},
        {"KelmarIF.EXE", "KelmarIF"},
        {R"(C:\x y\KelmarIF.exe)", "KelmarIF"},
        {"dir/Tool.exe", "Tool"},
        {"Tool", "Tool"},
        {"Tool.exe.bak", "Tool.exe.bak"},
        {"a.exe.exe", "a.exe"},
        {R"(C:\dir\)", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(executableNameFor(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

class StartProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing helper is
        // reported once, with its path.
        ASSERT_TRUE(QFileInfo(testHelperPath()).isExecutable()) << testHelperPath().toStdString();
    }
    TempDir tmp;
};

TEST_F(StartProgram, PassesArgumentsAndFolderAndNothingElse) {
    const QString work = tmp.mkdir(QStringLiteral("work dir"));
    const QString out = tmp.file(QStringLiteral("report"));
    // Spaces, quotes, backslashes, an empty string, non-ASCII text and shell characters would each
    // come out changed if the arguments passed through a shell or were joined and split again.
    const QStringList args = {QStringLiteral("write-cwd"),   out,
                              QStringLiteral("two words"),   QStringLiteral("quote\"inside"),
                              QStringLiteral("back\\slash"), QString(),
                              QStringLiteral("Größe €"),     QStringLiteral("$HOME;*|`x`")};

    // A descriptor without close-on-exec, a blocked and an ignored signal: none may reach the program.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are expected in the report anyway, so a lower descriptor would prove nothing
    // about leaks.
    ASSERT_GE(leaked, 3);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    // Blocked signals and ignored ones survive both fork and exec, unlike handlers, so the program
    // starts without them only if they are reset on the way.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &previous);

    const StartResult r = startProgram(testHelperPath(), args, work);

    ::sigaction(SIGUSR2, &previous, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(leaked);

    // Fatal assertions wait until the signal state is restored, since one that fails leaves the
    // function at once and would carry the changed state into later tests.
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_GT(r.pid, 0);
    const auto report = waitForReport(out, r.pid);
    ASSERT_TRUE(report);
    // The reported folder has no trailing slash, whereas the path from mkdir ends in one.
    EXPECT_EQ(report->cwd + QLatin1Char('/'), work);
    EXPECT_EQ(report->argv, QStringList{testHelperPath()} + args);
    EXPECT_EQ(report->fds, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}));
    // On x86 and ARM Linux a leaked SIGUSR1 would show as 200 at the end of SigBlk, and a leaked
    // SIGUSR2 as 800 at the end of SigIgn.
    EXPECT_EQ(report->status, (QStringList{QStringLiteral("SigBlk:\t0000000000000000"),
                                           QStringLiteral("SigIgn:\t0000000000000000")}));
}

TEST_F(StartProgram, FailsWhenTheProgramCannotRun) {
    const QString text = tmp.write(QStringLiteral("not-a-program"), "just text\n");
    const QString folder = tmp.mkdir(QStringLiteral("folder"));
    struct Case {
        const char* what;
        QString program;
        QStringList args;
        QString folder;
        int error;
    };
    // Each case has a single defect, so the error code can come only from that one. With the
    // missing working folder the helper itself is valid. The NUL case must be refused, because a C
    // string would end there and pass "0" instead of the whole argument.
    const Case cases[] = {
        {"missing file", tmp.file(QStringLiteral("missing")), {}, tmp.path(), ENOENT},
        {"not executable", text, {}, tmp.path(), EACCES},
        {"a folder", folder, {}, tmp.path(), EACCES},
        {"relative path", QStringLiteral("kavlo_test_helper"), {}, tmp.path(), EINVAL},
        {"empty path", QString(), {}, tmp.path(), EINVAL},
        {"missing working folder",
         testHelperPath(),
         {QStringLiteral("sleep"), QStringLiteral("0")},
         tmp.file(QStringLiteral("nowhere")),
         ENOENT},
        {"NUL in an argument",
         testHelperPath(),
         {QStringLiteral("sleep"), QStringLiteral("0") + QChar(u'\0') + QStringLiteral(" 5")},
         tmp.path(),
         EINVAL},
    };
    for (const Case& c : cases) {
        const StartResult r = startProgram(c.program, c.args, c.folder);
        EXPECT_FALSE(r.started) << c.what;
        EXPECT_FALSE(static_cast<bool>(r)) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
    }
    // A failed start must also collect any intermediate child it made.
    EXPECT_EQ(ourZombies(), 0);
}

TEST_F(StartProgram, ProgramIsNotOurChildAndLeavesNoZombie) {
    const StartResult r =
        startProgram(testHelperPath(), {QStringLiteral("sleep"), QStringLiteral("30")}, tmp.path());
    ASSERT_TRUE(r.started) << r.error;
    const ProcStat s = procStat(r.pid);
    EXPECT_NE(s.state, 0);
    EXPECT_NE(s.parent, ::getpid());
    // Cleared first so that ECHILD below is known to come from waitpid. For a running child of
    // ours, WNOHANG would return 0 instead of -1.
    errno = 0;
    EXPECT_EQ(::waitpid(r.pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(ourZombies(), 0);
    // Its own session: a signal to our process group does not reach it.
    EXPECT_NE(::getsid(r.pid), ::getsid(0));
    // The sleeper is in its own session and would outlive the test if it were not ended here.
    killAndWait(r.pid);
}

TEST_F(StartProgram, CommandLineNamesAProgramOfTheProgramFolder) {
    const QString progDir = kavlo::testing::programDir();
    const QString out = tmp.file(QStringLiteral("report with space"));
    struct Case {
        QString line;
        QStringList args;
    };
    // The second line names a folder that does not exist here, yet the helper must still start:
    // only the bare name, without .EXE, is looked up in progDir.
    const Case cases[] = {
        {QStringLiteral("kavlo_test_helper.exe write-cwd \"%1\" time 43243.5 Z001").arg(out),
         {QStringLiteral("write-cwd"), out, QStringLiteral("time"), QStringLiteral("43243.5"),
          QStringLiteral("Z001")}},
        {QStringLiteral("\"C:\\x y\\kavlo_test_helper.EXE\" write-cwd \"%1\" a\\\"b").arg(out),
         {QStringLiteral("write-cwd"), out, QStringLiteral("a\"b")}},
        {QStringLiteral("%1 write-cwd \"%2\"").arg(testHelperPath(), out),
         {QStringLiteral("write-cwd"), out}},
    };
    for (const Case& c : cases) {
        // Removes the previous case's report, which would otherwise pass for the new one if the
        // helper wrote nothing.
        QFile::remove(out);
        const StartResult r = startCommandLine(c.line, progDir);
        ASSERT_TRUE(r.started) << c.line.toStdString() << " " << r.error;
        const auto report = waitForReport(out, r.pid);
        ASSERT_TRUE(report) << c.line.toStdString();
        EXPECT_EQ(report->cwd + QLatin1Char('/'), QFileInfo(progDir).canonicalFilePath() + QLatin1Char('/'));
        EXPECT_EQ(report->argv, QStringList{testHelperPath()} + c.args) << c.line.toStdString();
    }
    // A blank line and a bare folder both leave no program name and give EINVAL. A proper name
    // that is not in the folder gives ENOENT.
    EXPECT_EQ(startCommandLine(u"  ", progDir).error, EINVAL);
    EXPECT_EQ(startCommandLine(u"no_such_program.exe", progDir).error, ENOENT);
    EXPECT_EQ(startCommandLine(uR"(C:\dir\)", progDir).error, EINVAL);
}

// Copies of the helper under names of our choosing, started with "sleep".
class CountProcesses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QFileInfo(testHelperPath()).isExecutable()); }
    // Runs even when a test stops at a fatal assertion, and before tmp is destroyed, so no copy is
    // still running by then.
    void TearDown() override {
        for (pid_t pid : started) killAndWait(pid);
    }
    // QFile::copy does not overwrite, so each name can be used only once in a test.
    QString copyAs(const QString& name) {
        const QString path = tmp.file(name);
        EXPECT_TRUE(QFile::copy(testHelperPath(), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The helper sleeps for 30 seconds, so counts must be taken within that time. The pid is
    // recorded even after a failed start, as killAndWait ignores values of 0 or less.
    pid_t run(const QString& path) {
        const StartResult r = startProgram(path, {QStringLiteral("sleep"), QStringLiteral("30")}, tmp.path());
        EXPECT_TRUE(r.started) << r.error;
        started.push_back(r.pid);
        return r.pid;
    }
    TempDir tmp;
    std::vector<pid_t> started;
    // Our pid in each name keeps helpers of a parallel test run out of the counts.
    const QString tag = QString::number(::getpid());
};

TEST_F(CountProcesses, ExactNameAndLetterCase) {
    const QString name = QStringLiteral("CaseProbe_") + tag;
    // The kernel's comm field holds at most 15 characters, here "a_program_name_", so only a
    // lookup by the full file name can find this one.
    const QString longName = QStringLiteral("a_program_name_longer_than_fifteen_") + tag;
    const QString path = copyAs(name);
    run(path);
    run(path);
    run(copyAs(longName));

    const std::pair<QString, int> cases[] = {
        {name, 2},
        {name.toLower(), 0},
        {name.toUpper(), 0},
        {name + QStringLiteral(".exe"), 0},
        {name.left(name.size() - 1), 0},
        {name + QStringLiteral("x"), 0},
        {path, 0},  // a path is not a file name
        {longName, 1},
        {longName.left(15), 0},  // what comm would hold
        {QString(), 0},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(countProcesses(query), expected) << query.toStdString();
}

TEST_F(CountProcesses, ByPathOnlyTheCopyInThatFolder) {
    const QString name = QStringLiteral("PathProbe_") + tag;
    const QString here = copyAs(name);
    // Same file name in a second folder: by name all three processes count, by path two and one.
    const QString other = tmp.mkdir(QStringLiteral("other")) + name;
    ASSERT_TRUE(QFile::copy(here, other));
    run(here);
    run(here);
    run(other);
    EXPECT_EQ(countProcesses(name), 3);
    EXPECT_EQ(countProcessesOf(here), 2);
    EXPECT_EQ(countProcessesOf(other), 1);
    EXPECT_EQ(countProcessesOf(name), 0);  // not a path
    EXPECT_EQ(countProcessesOf(tmp.path() + QStringLiteral("nothing")), 0);
}

TEST_F(CountProcesses, CountsTheCallerAndForgetsEndedOnes) {
    // At least 1 rather than exactly 1, since other instances of this test program may be running.
    EXPECT_GE(countProcesses(executableFileName()), 1);
    EXPECT_EQ(countProcesses(executableFileName().toUpper()), 0);

    const QString name = QStringLiteral("EndProbe_") + tag;
    const pid_t pid = run(copyAs(name));
    EXPECT_EQ(countProcesses(name), 1);
    killAndWait(pid);
    // Must be 0 even if the killed process lingers as a zombie, a state killAndWait also accepts
    // as ended.
    EXPECT_EQ(countProcesses(name), 0);
}

TEST_F(CountProcesses, DeletedExecutableStillCounts) {
    const QString name = QStringLiteral("Replaced_") + tag;
    const QString path = copyAs(name);
    run(path);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(countProcesses(name), 1);
    // Linux adds " (deleted)" to the target of /proc/<pid>/exe once the file is removed. That
    // suffix must not become part of the name.
    EXPECT_EQ(countProcesses(name + QStringLiteral(" (deleted)")), 0);
}

TEST_F(CountProcesses, IsRunningUntilTheProcessHasEnded) {
    EXPECT_TRUE(isRunning(::getpid()));
    EXPECT_FALSE(isRunning(0));
    EXPECT_FALSE(isRunning(-1));

    // The state follows the whole name, which may itself look like ") Z (".
    const pid_t odd = run(copyAs(QStringLiteral("a) Z (") + tag));
    EXPECT_TRUE(isRunning(odd));
    killAndWait(odd);
    EXPECT_FALSE(isRunning(odd));

    // A child that has exited and waits to be collected is a zombie: it has ended.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    if (child == 0) ::_exit(0);
    ASSERT_TRUE(waitUntilEnded(child));
    // waitUntilEnded only looks and does not collect, so the zombie is still there until waitpid
    // below removes it.
    EXPECT_EQ(procStat(child).state, 'Z');
    EXPECT_FALSE(isRunning(child));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(isRunning(child));
}

}  // namespace
}  // namespace kavlo::process
