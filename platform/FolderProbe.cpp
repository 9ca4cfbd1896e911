#include "platform/FolderProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

namespace kavlo::files {

namespace {

QString why(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QString folderpath(const QString& folder) {
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Writes the byte and closes `fd`: 0, or the errno of the first step that failed. A disk that is
// full takes files all the same (one was just made): the server's store faults say it is full
// while it lasts, and the messages are stored again once it is freed, with no restart.
int writeandclose(int fd) {
    const char byte = 0;
    ssize_t n;
    do n = ::write(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    int err = n == 1 ? 0 : (n < 0 ? errno : EIO);
    // A share may tell of a failed write only at the close.
    if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    return err == ENOSPC || err == EDQUOT ? 0 : err;
}

}  // namespace

FolderProbe probeFolder(const QString& folder, ProbeFile how) {
    FolderProbe result;
    const QString dir = folderpath(folder);
    if (how == ProbeFile::Unnamed) {
        const int fd = ::open(QFile::encodeName(dir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (const int err = writeandclose(fd)) result.failure = why(err);
            return result;
        }
        // Other answers are the folder's own; these say the file system has no unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            result.failure = why(errno);
            return result;
        }
    }
    // A name of its own: a file left by an earlier probe, or another program's, is never taken for
    // one made now (process numbers repeat, in containers from one start to the next).
    for (int attempt = 0;; ++attempt) {
        const QString name = QStringLiteral(".kavlo-probe-%1-%2")
                                 .arg(::getpid())
                                 .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        const QByteArray path = QFile::encodeName(dir + name);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            result.failure = why(errno);
            return result;
        }
        if (const int err = writeandclose(fd)) result.failure = why(err);
        if (::unlink(path.constData()) != 0) result.leftover = dir + name + QStringLiteral(" (") + why(errno) + u')';
        return result;
    }
}

}  // namespace kavlo::files
