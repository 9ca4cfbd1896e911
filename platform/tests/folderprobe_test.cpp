// The probe that tells whether a folder takes files, against the folders where it must say no or
// must not leave its file behind: each made in a tmpfs of the test's own mount namespace.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FolderProbe.h"
#include "testing/PrivateNodes.h"
#include "testing/TempDir.h"

namespace kavlo::files {
namespace {

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

QString why(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

QStringList listing(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool readOnlyBind(const QString& folder) {
    return ::mount(enc(folder).constData(), enc(folder).constData(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, enc(folder).constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// Files can be made in it, none removed (the append-only attribute; root is held by it too).
bool appendOnly(const QString& folder, bool on) {
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// A tmpfs of its own at `folder`, filled up to the last byte.
bool fullDisk(const QString& folder) {
    if (::mount("kavlo-full", enc(folder).constData(), "tmpfs", MS_NOSUID, "size=64k,mode=0755") != 0) return false;
    const int fd = ::open(enc(folder + QStringLiteral("filler")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), std::size_t(block.size())) > 0) {
    }
    const int err = errno;
    ::close(fd);
    return err == ENOSPC;
}

TEST(FolderProbe, SaysWhyAFolderTakesNoFilesAndLeavesNothingBehind) {
    testing::PrivateTmpfs fs;
    if (fs.noNamespace()) GTEST_SKIP() << fs.error().toStdString();
    ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
    auto folder = [&](const char* name) {
        const QString f = fs.path() + QString::fromLatin1(name) + u'/';
        EXPECT_TRUE(QDir().mkpath(f));
        return f;
    };
    const QString writable = folder("writable");
    const QString readonly = folder("readonly");
    ASSERT_TRUE(readOnlyBind(readonly)) << std::strerror(errno);
    // What an earlier probe of a process with this number left, before the share went read-only.
    const QString leftover = folder("leftover");
    {
        QFile f(leftover + QStringLiteral(".kavlo-probe-") + QString::number(::getpid()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(readOnlyBind(leftover)) << std::strerror(errno);
    const QString noremoval = folder("noremoval");
    // Where tmpfs has no append-only folders (kernels before 6.0) the other cases still run.
    std::string notrun;
    if (!appendOnly(noremoval, true)) notrun = std::string("no append-only folders on tmpfs here: ") + std::strerror(errno);
    const QString full = folder("full");
    ASSERT_TRUE(fullDisk(full)) << std::strerror(errno);

    struct Case {
        const char* what;
        QString folder;
        int failure;    // errno the probe names; 0: it takes files
        bool leftover;  // the named probe's file stays (it says so)
    };
    const Case cases[] = {
        {"writable folder", writable, 0, false},
        {"read-only bind mount", readonly, EROFS, false},
        {"an old probe file of this process number in a read-only folder", leftover, EROFS, false},
        {"files made but not removed", noremoval, 0, true},
        {"full tmpfs (a file is made, the disk is full)", full, 0, false},
    };
    for (const Case& c : cases) {
        if (c.leftover && !notrun.empty()) continue;
        for (const ProbeFile how : {ProbeFile::Unnamed, ProbeFile::Named}) {
            const bool named = how == ProbeFile::Named;
            SCOPED_TRACE(std::string(c.what) + (named ? ", named" : ", unnamed"));
            const QStringList before = listing(c.folder);
            const FolderProbe p = probeFolder(c.folder, how);
            EXPECT_EQ(p.failure.toStdString(), c.failure ? why(c.failure).toStdString() : std::string());
            EXPECT_EQ(p.ok(), c.failure == 0);
            const QStringList after = listing(c.folder);
            if (named && c.leftover) {
                // The file stays, and the probe names it with the reason.
                EXPECT_EQ(after.size(), before.size() + 1) << after.join(u' ').toStdString();
                QString made;
                for (const QString& n : after)
                    if (!before.contains(n)) made = n;
                EXPECT_TRUE(made.startsWith(QStringLiteral(".kavlo-probe-"))) << made.toStdString();
                EXPECT_EQ(p.leftover.toStdString(), (c.folder + made + QStringLiteral(" (") + why(EPERM) + u')').toStdString());
            } else {
                EXPECT_EQ(after.join(u' ').toStdString(), before.join(u' ').toStdString()) << "left behind";
                EXPECT_EQ(p.leftover.toStdString(), std::string());
            }
        }
    }

    ::umount2(enc(full).constData(), MNT_DETACH);
    ::umount2(enc(leftover).constData(), MNT_DETACH);
    ::umount2(enc(readonly).constData(), MNT_DETACH);
    if (!notrun.empty()) GTEST_SKIP() << notrun;

    // Two named probes never share a name, and neither takes the other's file for its own.
    const FolderProbe again = probeFolder(noremoval, ProbeFile::Named);
    EXPECT_TRUE(again.ok());
    EXPECT_EQ(listing(noremoval).size(), 2);
    EXPECT_TRUE(appendOnly(noremoval, false));
}

// A folder that is not there, or is a file: the probe says so.
TEST(FolderProbe, MissingFolderOrAFileIsNamed) {
    testing::TempDir dir;
    const QString base = dir.path();
    const QString file = base + QStringLiteral("a-file");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const ProbeFile how : {ProbeFile::Unnamed, ProbeFile::Named}) {
        EXPECT_EQ(probeFolder(base + QStringLiteral("missing/"), how).failure.toStdString(), why(ENOENT).toStdString());
        EXPECT_EQ(probeFolder(file, how).failure.toStdString(), why(ENOTDIR).toStdString());
        EXPECT_TRUE(probeFolder(base, how).ok());
    }
    EXPECT_EQ(listing(base).join(u' ').toStdString(), "a-file");
}

}  // namespace
}  // namespace kavlo::files
