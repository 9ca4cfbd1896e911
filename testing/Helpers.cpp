/*
 * Gives tests their surroundings: paths, scripts, sockets, free ports, polling and a look into
 * another process through /proc. Failures come back as a value (false, an empty result, port 0 or
 * ok() being false) for the test to check. waitUntil carries the wait for other running programs,
 * and stacksOf builds on threadStates. SocketFile and CurrentFolder undo their change when they go
 * out of scope.
 */
#include "testing/Helpers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <thread>

#include "platform/Environment.h"
#include "platform/Process.h"

namespace kavlo::testing {

namespace {

// Binds `count` ports of `type` at once, so no two are the same: TCP on loopback, UDP on every
// local address (where the engine binds its own).
std::vector<std::uint16_t> freePorts(int type, int count) {
    std::vector<int> fds;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        fds.push_back(fd);
        // The port stays 0, so the kernel picks a free one at bind, and getsockname then reads
        // back which.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(type == SOCK_STREAM ? INADDR_LOOPBACK : INADDR_ANY);
        socklen_t len = sizeof sa;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            break;
        ports.push_back(ntohs(sa.sin_port));
    }
    // From here on the ports are free for any process, so a caller should bind them soon.
    for (const int fd : fds) ::close(fd);
    // All or nothing: if three ports were asked for and the third bind failed, the caller gets
    // none rather than two.
    if (ports.size() != std::size_t(count)) ports.clear();
    return ports;
}

}  // namespace

QString programDir() {
    // A variable that is set but empty counts as unset.
    if (auto dir = rawEnvValue("KAVLO_PROGRAM_DIR"); dir && !dir->isEmpty()) return withTrailingSlash(*dir);
    // tests live in <build>/tests/, programs in <build>/bin/
    return withTrailingSlash(QFileInfo(programFolder() + QStringLiteral("../bin")).absoluteFilePath());
}

QString pictureFolder(const QString& fallback) {
    const QString dir = envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + u'/' + fallback);
    QDir().mkpath(dir);
    return withTrailingSlash(dir);
}

QString testHelperPath() {
    return programDir() + QStringLiteral("kavlo_test_helper");
}

SocketFile::SocketFile(const QString& path) : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    // The name needs room for its closing zero byte, hence >= and not >. A path that is too long
    // leaves m_fd at -1, so ok() is false.
    if (std::size_t(native.size()) >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, native.constData(), std::size_t(native.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

SocketFile::~SocketFile() {
    // Only a name this object bound is removed. When bind failed because the path was already
    // taken, what lies there stays.
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(QFile::encodeName(m_path).constData());
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents();
        if (cond()) return true;
        // Checked after the condition, so `cond` runs at least once even with a timeout of zero,
        // and once more after the last sleep.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList threadNames(qint64 pid) {
    QStringList names;
    const QString task = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        names << QString::fromUtf8(readFile(task + tid + QStringLiteral("/comm"))).trimmed();
    return names;
}

std::string threadStates(qint64 pid) {
    std::string out;
    const QString task = QStringLiteral("/proc/%1/task/").arg(pid);
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto read = [&](const char* what) {
            QFile f(task + tid + u'/' + QLatin1String(what));
            // A thread can end between the folder listing and this open; it then shows as "?".
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string("?");
        };
        const std::string stat = read("stat");
        // The thread's name stands in parentheses and may hold spaces or ")" itself, so the last
        // ")" counts. In "42 (a) b) S 1" the state is two characters after it: "S".
        const std::size_t shut = stat.rfind(')');
        out += read("comm") + ' ' + (shut != std::string::npos && shut + 2 < stat.size() ? stat.substr(shut + 2, 1) : "?") +
               ' ' + read("wchan") + "; ";
    }
    return out;
}

std::string stacksOf(qint64 pid) {
    const std::string states = threadStates(pid);
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    // No states means no thread was listed, so there is nothing gdb could attach to.
    if (gdb.isEmpty() || states.empty()) return states;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(gdb, {QStringLiteral("-nx"), QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(pid),
                  QStringLiteral("-ex"), QStringLiteral("thread apply all bt 40")});
    // After two minutes gdb is killed, and what it has printed until then is still used.
    if (!p.waitForFinished(120000)) p.kill();
    QByteArray stacks = p.readAll();
    constexpr qsizetype most = 60000;
    if (stacks.size() > most) stacks = stacks.left(most) + "\n[...]";
    return states + '\n' + stacks.toStdString();
}

bool writeScript(const QString& path, const QString& body) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = body.toUtf8();
    const bool written = f.write(bytes) == bytes.size();
    // Closed before anyone runs the script: the buffered bytes must be in the file, and Linux can
    // refuse to execute a file that is still open for writing.
    f.close();
    return written && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

bool waitForNoOtherKavlo3x(std::chrono::milliseconds timeout) {
    return waitUntil([] { return process::countProcesses(u"Kavlo3x") == 0; }, timeout);
}

// Members are initialised in the order of their declaration, so m_before takes the old folder
// before setCurrent changes it. Swapping the two in the class would break the way back.
CurrentFolder::CurrentFolder(const QString& folder) : m_before(QDir::currentPath()), m_ok(QDir::setCurrent(folder)) {}

CurrentFolder::~CurrentFolder() { QDir::setCurrent(m_before); }

void emptyFolder(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

std::uint16_t closedPort() {
    const std::vector<std::uint16_t> p = freePorts(SOCK_STREAM, 1);
    return p.empty() ? 0 : p.front();
}

std::vector<std::uint16_t> freeUdpPorts(int count) { return freePorts(SOCK_DGRAM, count); }

}  // namespace kavlo::testing
