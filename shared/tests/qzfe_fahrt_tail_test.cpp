// The server start's repair of a transport file that ends in much more than a torn record: a tail
// of megabytes to gigabytes of fill (sparse or written), with stray bytes or a record somewhere in
// it. The file keeps what it kept when the tail was looked at a record at a time: everything up to
// the last record that holds its own offset, and the log names the bytes cut off.

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::TransportFileBuilder;

namespace {

constexpr std::int64_t kRec = 108;
constexpr std::int64_t kMiB = 1 << 20;

TransportFileBuilder closedRecords(int n) {
    TransportFileBuilder b;
    for (int i = 0; i < n; ++i) {
        transport& t = b.add(0x01000000u + std::uint32_t(i + 1));
        t.flags = fahrtflag::Closed;
        t.result = 0;
    }
    return b;
}

// Writes `bytes` at `pos` of the file, which grows with holes to there.
bool putAt(const QString& path, std::int64_t pos, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(pos) && f.write(bytes) == bytes.size();
}

bool growTo(const QString& path, std::int64_t size) {
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.resize(size);
}

// Ten closed records in a temp data folder, the ini folder beside it.
class QzfeFahrtTail : public ::testing::Test {
protected:
    void SetUp() override { EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public"))); }

    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    const QString file = tmp.file(QStringLiteral("JobHist20.qzw"));
    const TransportFileBuilder ten = closedRecords(10);
};

TEST_F(QzfeFahrtTail, LongTailsAreCutAfterTheLastRecordAndNamed) {

    struct Case {
        const char* what;
        std::function<bool()> make;  // after the ten records are written
        std::int64_t kept;           // bytes
    };
    // A sound record far out, on the record grid, past block boundaries of the look.
    transport far = ten[9];
    const std::int64_t farAt = (5 * kMiB / kRec) * kRec;
    far.offset = std::uint32_t(farAt);
    far.prev = std::uint32_t(farAt);
    far.next = 0;
    far.tan = 0x01000077;
    const QByteArray farBytes(reinterpret_cast<const char*>(&far), kRec);
    const std::vector<Case> cases = {
        {"3 GB of holes", [&] { return growTo(file, 3LL << 30); }, 10 * kRec},
        {"3 MiB of written zeros", [&] { return putAt(file, 10 * kRec, QByteArray(3 * kMiB, '\0')); }, 10 * kRec},
        // A record's worth of 0xAB on the grid: no own offset, links off the grid.
        {"stray bytes between megabytes of zeros",
         [&] { return putAt(file, (2 * kMiB / kRec) * kRec, QByteArray(kRec, '\xAB')) && growTo(file, 4 * kMiB + 50); },
         10 * kRec},
        {"a sound record far out in the fill",
         [&] { return putAt(file, farAt, farBytes) && growTo(file, 7 * kMiB + 3); }, farAt + kRec},
        {"a sound record at the end of a block of fill",
         [&] {
             transport at = far;
             const std::int64_t pos = (1 * kMiB / kRec) * kRec;  // the first block's last record, seen from the end
             at.offset = std::uint32_t(pos);
             at.prev = std::uint32_t(pos);
             return putAt(file, pos, QByteArray(reinterpret_cast<const char*>(&at), kRec)) &&
                    growTo(file, 3 * kMiB + 1);
         },
         (1 * kMiB / kRec) * kRec + kRec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        ASSERT_TRUE(ten.write(file));
        ASSERT_TRUE(c.make());
        const std::int64_t size = files::fileSize(file).value_or(0);
        TQZFE server;
        server.init(tmp.path(), 1);
        ASSERT_EQ(server.fahrtfilehealth(), 0);
        server.shutdown();
        ASSERT_EQ(files::fileSize(file).value_or(-1), c.kept);
        const QByteArray now = files::readRegularFile(file).value_or(QByteArray());
        EXPECT_EQ(now.left(10 * kRec), ten.bytes().left(10 * kRec));
        EXPECT_EQ(server.startproblems(),
                  QStringList{QStringLiteral("The transport file ended in %1 bytes that hold no record, cut off: ")
                                  .arg(size - c.kept) +
                              file});
    }
}

// A torn last record is what every power loss leaves: cut without a word, as before.
TEST_F(QzfeFahrtTail, ATornRecordIsCutWithoutAWord) {
    ASSERT_TRUE(ten.write(file));
    ASSERT_TRUE(putAt(file, 10 * kRec, QByteArray(40, '\x11')));
    TQZFE server;
    server.init(tmp.path(), 1);
    ASSERT_EQ(server.fahrtfilehealth(), 0);
    EXPECT_EQ(files::fileSize(file).value_or(-1), 10 * kRec);
    EXPECT_TRUE(server.startproblems().isEmpty()) << server.startproblems().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
