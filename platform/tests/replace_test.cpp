// The writers that replace a whole file replace only a regular file, or make a missing one: a
// device, a named pipe or a socket in its place, directly or through a link, is left as it is and
// the writer fails as for a file it cannot open. The nodes live in a tmpfs of the test's own.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/RegularFile.h"
#include "platform/tests/ReplacingWriters.h"
#include "testing/PrivateNodes.h"

namespace kavlo::files {
namespace {

using kavlo::testing::OddNode;
using kavlo::testing::PrivateTmpfs;

TEST(ReplacingWriters, LeaveAnythingButARegularFileAsItIs) {
    PrivateTmpfs fs;
    if (fs.noNamespace()) GTEST_SKIP() << fs.error().toStdString();
    ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
    const QString source = fs.path() + QStringLiteral("source.qzw");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write("new"), 3);
    }
    for (const Writer& w : replacingWriters()) {
        for (const OddNode& n : kavlo::testing::oddNodes()) {
            SCOPED_TRACE(std::string(w.name) + " on a " + kavlo::testing::describe(n).toStdString());
            const QString target = fs.path() + QStringLiteral("folder/target.qzw");
            ASSERT_TRUE(fs.put(target, n)) << std::strerror(errno);
            errno = 0;
            EXPECT_FALSE(w.write(source, target));
            EXPECT_EQ(errno, EINVAL);
            EXPECT_TRUE(PrivateTmpfs::still(target, n)) << "replaced";
            // No temporary file is left beside it.
            EXPECT_EQ(listFolder(fs.path() + QStringLiteral("folder"), QStringLiteral("*"), {false}).size(), 1);
        }
        // What they are for they still do: a missing file is made, a regular one replaced, also
        // through a link, which stays.
        SCOPED_TRACE(w.name);
        const QString made = fs.path() + QStringLiteral("made.qzw");
        QFile::remove(made);
        EXPECT_TRUE(w.write(source, made));
        EXPECT_TRUE(readRegularFile(made).has_value());
        const QString link = fs.path() + QStringLiteral("link.qzw");
        QFile::remove(link);
        ASSERT_EQ(::symlink(QFile::encodeName(made).constData(), QFile::encodeName(link).constData()), 0);
        EXPECT_TRUE(w.write(source, link));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

}  // namespace
}  // namespace kavlo::files
