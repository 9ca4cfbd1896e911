#include "testing/Helpers.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstring>
#include <thread>
#include <QFileInfo>

#include "platform/Environment.h"

namespace kavlo::testing {

QString programDir() {
    if (auto dir = rawEnvValue("KAVLO_PROGRAM_DIR"); dir && !dir->isEmpty()) return withTrailingSlash(*dir);
    // tests live in <build>/tests/, programs in <build>/bin/
    return withTrailingSlash(QFileInfo(programFolder() + QStringLiteral("../bin")).absoluteFilePath());
}

QString testHelperPath() {
    return programDir() + QStringLiteral("kavlo_test_helper");
}

SocketFile::SocketFile(const QString& path) : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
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
    if (m_fd < 0) return;
    ::close(m_fd);
    ::unlink(QFile::encodeName(m_path).constData());
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        QCoreApplication::processEvents();
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kavlo::testing
