// A replacing write that fails says why: the cause of the call that failed, not what a clean-up
// after it left in errno. Each writer against a folder without write permission, a read-only
// mount, a full disk and a folder in the file's place (mounts in the test's own namespace). The old
// file stays as it was and nothing is left beside it.

#include <gtest/gtest.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/tests/ReplacingWriters.h"
#include "testing/TempDir.h"
#include "testing/WriteFaults.h"

namespace kavlo::files {
namespace {

using kavlo::testing::FolderFault;
using kavlo::testing::TempDir;
using kavlo::testing::WithoutDacOverride;
using kavlo::testing::WriteFault;

// With a rename, which needs its source on the same disk.
std::vector<Writer> writers() {
    std::vector<Writer> all = replacingWriters();
    all.push_back({"rename", [](const QString& s, const QString& t) { return renameFile(s, t); }});
    return all;
}

TEST(WriteFaults, EachWriterNamesTheCauseThatFailed) {
    for (const auto& c : kavlo::testing::writeFaults()) {
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(w.name) + " with " + c.name);
            TempDir tmp;
            const QString folder = tmp.mkdir(QStringLiteral("folder"));
            const QString target = folder + QStringLiteral("target.qzw");
            const QString source = tmp.write(QStringLiteral("source.qzw"), QByteArray("new"));
            if (c.fault != WriteFault::NotRegularFile) tmp.write(QStringLiteral("folder/target.qzw"), QByteArray("old"));
            // A rename within one file system needs the source in the faulty folder.
            const QString from = QString::fromLatin1(w.name) == QLatin1String("rename")
                                     ? tmp.write(QStringLiteral("folder/source.qzw"), QByteArray("new"))
                                     : source;
            // A rename within one disk takes no room, and replaces what the program itself made.
            if (from != source && (c.fault == WriteFault::FullDisk || c.fault == WriteFault::NotRegularFile)) continue;

            FolderFault fault(c.fault, {folder}, {}, {target});
            if (fault.noNamespace()) GTEST_SKIP() << fault.error().toStdString();
            ASSERT_TRUE(fault.ok()) << fault.error().toStdString();
            const QStringList before = listFolder(folder, QStringLiteral("*"), {false});
            WriteResult r;
            int after = 0;
            {
                WithoutDacOverride plain;
                ASSERT_TRUE(plain.error().isEmpty()) << plain.error().toStdString();
                errno = 0;
                r = w.write(from, target);
                after = errno;
            }
            EXPECT_FALSE(r);
            EXPECT_EQ(r.error(), c.err) << std::strerror(r.error());
            EXPECT_EQ(after, c.err) << std::strerror(after);
            if (c.fault != WriteFault::NotRegularFile) {
                const auto kept = readRegularFile(target);
                EXPECT_EQ(kept.value_or("missing"), QByteArray("old"));
            }
            EXPECT_EQ(listFolder(folder, QStringLiteral("*"), {false}), before) << "something left beside it";
        }
    }
}

TEST(WriteFaults, ReasonsInWords) {
    EXPECT_EQ(failureReason(EINVAL), QStringLiteral("not a regular file"));
    EXPECT_EQ(failureReason(EROFS), QString::fromLocal8Bit(std::strerror(EROFS)));
    EXPECT_EQ(failureReason(ENOSPC), QString::fromLocal8Bit(std::strerror(ENOSPC)));
}

}  // namespace
}  // namespace kavlo::files
