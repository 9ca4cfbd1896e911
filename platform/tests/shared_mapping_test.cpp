/*
 * Checks that a shared mapping and plain file reads and writes see each other's bytes, and that a
 * file cut short under the mapping does no harm. Touching a mapped page past the end of a file
 * raises SIGBUS; the mapping has to turn that into zeros and a lost() flag, while a SIGBUS from
 * elsewhere still ends the process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cstring>

#include "platform/SharedMapping.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using kavlo::testing::TempDir;

constexpr std::size_t kSize = 64 * 1024;

struct Fd {
    int fd;
    explicit Fd(const QString& path) : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(SharedMapping, StoresAreInTheFileForOtherReadersAtOnce) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("f.qzw"), QByteArray(kSize, '\0'));
    // Two separate opens of one path, so the bytes pass through the file and not through a shared
    // descriptor.
    Fd writer(path), reader(path);
    ASSERT_GE(writer.fd, 0);
    SharedMapping map;
    ASSERT_TRUE(map.map(writer.fd, kSize));
    std::memcpy(map.data() + 5000, "status", 6);
    char got[6] = {};
    ASSERT_EQ(::pread(reader.fd, got, 6, 5000), 6);
    EXPECT_EQ(std::memcmp(got, "status", 6), 0);
    // And the other way round: a plain write is in the mapping.
    ASSERT_EQ(::pwrite(reader.fd, "plain", 5, 100), 5);
    EXPECT_EQ(std::memcmp(map.data() + 100, "plain", 5), 0);
    EXPECT_FALSE(map.lost());

    SharedMapping tooLong;
    EXPECT_FALSE(tooLong.map(writer.fd, kSize + 1)) << "a file shorter than asked for is not mapped";
    EXPECT_FALSE(tooLong.mapped());
}

// A file of 'x' bytes, mapped whole.
class MappedFile : public ::testing::Test {
protected:
    // The order of these members matters: path needs dir, and fd needs path. Destruction runs
    // backwards, so the mapping goes before its descriptor and the folder last.
    TempDir dir;
    QString path = dir.write(QStringLiteral("f.qzw"), QByteArray(kSize, 'x'));
    Fd fd{path};
    SharedMapping map;
    void SetUp() override { ASSERT_TRUE(map.map(fd.fd, kSize)); }
};

TEST_F(MappedFile, FileCutWhileMappedReadsAsZeroAndIsReported) {
    ASSERT_EQ(::ftruncate(fd.fd, 4096), 0);
    EXPECT_EQ(map.data()[10], 'x') << "what is left is still the file's";
    // The cut alone is not noticed. The flag rises once a lost page is touched, as the next line
    // does.
    EXPECT_FALSE(map.lost());
    EXPECT_EQ(map.data()[kSize - 1], 0) << "the lost part reads as zero";
    map.data()[kSize - 100] = 'y';  // and takes stores without harm
    EXPECT_TRUE(map.lost());
    EXPECT_EQ(QFile(path).size(), 4096) << "nothing went back into the file";
    map.unmap();
    EXPECT_FALSE(map.mapped());
}

TEST_F(MappedFile, OtherBusErrorsStillEndTheProcess) {
    EXPECT_DEATH(::raise(SIGBUS), "") << "with a mapping, and so the handler, in place";
}

}  // namespace
}  // namespace kavlo
