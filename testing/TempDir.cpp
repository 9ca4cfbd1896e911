/*
 * Gives a test a new folder of its own and removes it with the object, first killing the programs
 * that still run from inside it. The constructor fixes m_path once, ending with "/", and the other
 * methods put a name straight after it. The destructor looks for the programs before it deletes
 * anything, since it knows them by the path of their executable.
 */
#include "testing/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kavlo::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the final name over the X's in this buffer, so m_path is taken from it only
    // afterwards. An empty TMPDIR counts as unset.
    QByteArray pattern = QByteArray(base && *base ? base : "/tmp") + "/kavlo-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = QString::fromLocal8Bit(pattern) + QLatin1Char('/');
}

namespace {

// A program a test copied here may have started another one (the disk check starts the file
// manager): once the folder is gone it would wait for ever on missing settings and keep its
// one-instance place from later tests. Whatever runs from this folder ends with it.
void endProgramsRunningFrom(const QString& folder) {
    namespace fs = std::filesystem;
    // The closing "/" keeps neighbours out: "/tmp/kavlo-test-abc/" is no prefix of
    // "/tmp/kavlo-test-abcd/x".
    const std::string prefix = folder.toStdString();
    std::vector<pid_t> killed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        std::error_code linkError;
        const std::string exe = fs::read_symlink(entry.path() / "exe", linkError).string();
        if (linkError || exe.compare(0, prefix.size(), prefix) != 0) continue;
        if (::kill(pid, SIGKILL) == 0) killed.push_back(pid);
    }
    // One deadline for all killed programs together. kill() can return before the process is gone,
    // so the loop waits until the link no longer reads or, the pid having been given out again,
    // names a program elsewhere.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (const pid_t pid : killed) {
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code gone;
            const std::string exe =
                fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone).string();
            if (gone || exe.compare(0, prefix.size(), prefix) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

TempDir::~TempDir() {
    endProgramsRunningFrom(m_path);
    QDir(m_path).removeRecursively();
}

QString TempDir::mkdir(const QString& name) const {
    QString p = m_path + name;
    QDir().mkpath(p);
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    QString p = m_path + name;
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
    return p;
}

QByteArray TempDir::read(const QString& name) const {
    QFile f(m_path + name);
    // A file that cannot be opened gives the same empty result as an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace kavlo::testing
