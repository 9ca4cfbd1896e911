/*
 * Exercises RecordFile on real files in temporary folders: what each open mode creates or refuses,
 * how position and size move, and when an open handle notices that its path has come to name
 * another file. Locked appends are tried twice, once by forked processes racing on one file and
 * once on a file that was deleted or that ends in part of a record. Results are checked where
 * possible by another route than the call under test, such as a read at an absolute position or
 * the size the file system reports.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <cstring>

#include "platform/Files.h"
#include "platform/RecordFile.h"
#include "testing/TempDir.h"

using kavlo::RecordFile;
using kavlo::testing::TempDir;
using Mode = RecordFile::Mode;

namespace {

// A failed read comes back empty and a short one is cut to what arrived, so asking for 10 bytes of
// a 5-byte file gives 5 and a plain comparison catches both cases.
QByteArray readBack(RecordFile& f, std::int64_t pos, std::int64_t n) {
    QByteArray b(n, '\0');
    const std::int64_t r = f.readAt(pos, b.data(), n);
    b.resize(r < 0 ? 0 : r);
    return b;
}

}  // namespace

TEST(RecordFile, ModesCreateOrRefuseAsStdioDoes) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("a.qzw"));
    RecordFile f;
    EXPECT_FALSE(f.open(path, Mode::Read));
    EXPECT_FALSE(f.open(path, Mode::Update));
    EXPECT_FALSE(f.isOpen());
    // With nothing open the size is -1, which keeps it apart from the 0 of an empty file.
    EXPECT_EQ(f.size(), -1);

    ASSERT_TRUE(f.open(path, Mode::Append));
    ASSERT_TRUE(f.write("abc", 3));
    ASSERT_TRUE(f.seek(0));  // appends ignore the position
    ASSERT_TRUE(f.write("de", 2));
    EXPECT_EQ(f.size(), 5);

    // The object is still open for appending here; open() has to let go of the old handle itself.
    ASSERT_TRUE(f.open(path, Mode::Update));
    ASSERT_TRUE(f.seek(1));
    ASSERT_TRUE(f.write("XY", 2));
    EXPECT_EQ(f.tell(), 3);
    EXPECT_EQ(readBack(f, 0, 10), QByteArray("aXYde"));
    char c[4];
    ASSERT_TRUE(f.seek(3));
    // The file holds 5 bytes, so from position 3 a request for 4 yields 2, and the next one 0
    // rather than an error.
    EXPECT_EQ(f.read(c, 4), 2);  // short at the end
    EXPECT_EQ(f.read(c, 4), 0);
    EXPECT_FALSE(f.seek(-1));

    ASSERT_TRUE(f.open(path, Mode::Create));
    EXPECT_EQ(f.size(), 0);
    f.close();
    EXPECT_FALSE(f.open(dir.path(), Mode::Read));  // a folder is not a record file
}

TEST(RecordFile, ReplacedNoticesRenameAndDeleteButNotRewriteInPlace) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("s.qzw"), QByteArray(48, 'a'));
    RecordFile reader;
    ASSERT_TRUE(reader.open(path, Mode::Read));
    EXPECT_FALSE(reader.replaced());

    {
        RecordFile writer;  // rewritten in place: same file, the reader sees the new bytes
        ASSERT_TRUE(writer.open(path, Mode::Update));
        ASSERT_TRUE(writer.write(QByteArray(48, 'b').constData(), 48));
    }
    EXPECT_FALSE(reader.replaced());
    EXPECT_EQ(readBack(reader, 0, 1), QByteArray("b"));

    const QString other = dir.write(QStringLiteral("n.qzw"), QByteArray(24, 'c'));
    ASSERT_TRUE(kavlo::files::renameFile(other, path));
    EXPECT_TRUE(reader.replaced());
    // A handle that was replaced keeps showing the old file until it is opened again; the size of
    // 24 instead of 48 proves the new one was reached.
    ASSERT_TRUE(reader.open(reader.path(), Mode::Read));
    EXPECT_EQ(reader.size(), 24);

    ASSERT_TRUE(kavlo::files::deleteFile(path));
    EXPECT_TRUE(reader.replaced());
}

// Several processes append batches at once: each batch lands whole at the end position that its
// stamp saw.
TEST(RecordFile, LockedAppendsOfSeveralProcessesNeverInterleave) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("q.can"));
    constexpr int kChildren = 4, kBatches = 200, kRecord = 32;
    pid_t pids[kChildren];
    for (int c = 0; c < kChildren; ++c) {
        pids[c] = ::fork();
        ASSERT_GE(pids[c], 0);
        // The child must leave through _exit: returning would run the rest of the test, and the
        // destructor of dir, a second time. Codes 2 and 3 tell a failed open from a failed append.
        if (pids[c] == 0) {
            RecordFile f;
            if (!f.open(path, Mode::Append)) ::_exit(2);
            for (int b = 0; b < kBatches; ++b) {
                // Batches vary from 1 to 5 records, so that the end moves by uneven steps: child 0
                // writes 1, 3, 5, 2, 4 and starts over.
                const int n = 1 + (b * 7 + c) % 5;
                QByteArray bytes(n * kRecord, char('A' + c));
                // Stamps each record with its own offset in the file. Two records appended at end
                // 96 get 96 and 128, which is right only if nobody else writes between the stamp
                // and the write.
                const bool ok = f.appendLocked(bytes, [](std::int64_t end, QByteArray& rec) {
                    for (qsizetype i = 0; i < rec.size(); i += kRecord) {
                        const std::uint32_t at = static_cast<std::uint32_t>(end + i);
                        std::memcpy(rec.data() + i, &at, 4);
                    }
                });
                if (!ok) ::_exit(3);
            }
            ::_exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    RecordFile f;
    ASSERT_TRUE(f.open(path, Mode::Read));
    const QByteArray all = readBack(f, 0, f.size());
    ASSERT_EQ(all.size() % kRecord, 0);
    int counts[kChildren] = {};
    for (qsizetype i = 0; i < all.size(); i += kRecord) {
        std::uint32_t at;
        std::memcpy(&at, all.constData() + i, 4);
        ASSERT_EQ(at, static_cast<std::uint32_t>(i));
        const int c = all[i + 4] - 'A';
        ASSERT_TRUE(c >= 0 && c < kChildren);
        // Bytes 4 to 31 carry the letter of one child; a second letter would mean that two writes
        // were mixed.
        for (int k = 5; k < kRecord; ++k) ASSERT_EQ(all[i + k], all[i + 4]);
        ++counts[c];
    }
    for (int c = 0; c < kChildren; ++c) {
        int expected = 0;
        // Repeats the children's formula. Five batches in a row add up to 15 records, so 200
        // batches make 600 for each child.
        for (int b = 0; b < kBatches; ++b) expected += 1 + (b * 7 + c) % 5;
        EXPECT_EQ(counts[c], expected);
    }
}

TEST(RecordFile, TruncateAndMove) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("t.qzw"), QByteArray(100, 'x'));
    RecordFile a;
    ASSERT_TRUE(a.open(path, Mode::Update));
    ASSERT_TRUE(a.truncate(64));
    EXPECT_EQ(a.size(), 64);
    RecordFile b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_TRUE(b.isOpen());
    EXPECT_EQ(b.path(), path);
    EXPECT_EQ(kavlo::files::fileSize(path).value_or(-1), 64);
}

// A batch must not land in a file that was deleted or replaced while the writer waited for it.
TEST(RecordFile, LockedAppendRefusesAReplacedFileAndLeavesNothingOfAFailedOne) {
    TempDir dir;
    const QString path = dir.write(QStringLiteral("q.can"), QByteArray(32, 'a'));
    RecordFile f;
    ASSERT_TRUE(f.open(path, Mode::Append));
    // The descriptor stays valid after the delete, so a plain write would succeed and its bytes
    // would vanish with the nameless file.
    ASSERT_TRUE(kavlo::files::deleteFile(path));
    QByteArray bytes(32, 'b');
    EXPECT_FALSE(f.appendLocked(bytes, nullptr));
    EXPECT_TRUE(f.appendFoundReplaced());

    dir.write(QStringLiteral("q.can"), QByteArray(40, 'a'));  // a torn tail of 8 bytes
    ASSERT_TRUE(f.open(path, Mode::Append));
    std::int64_t at = -1;
    // The callback runs before the write and may shorten the file, so the place to write must be
    // taken after it: 40 - 40 % 32 cuts the file to 32, the batch lands there, and the size
    // becomes 64.
    ASSERT_TRUE(f.appendLocked(
        bytes, [&](std::int64_t end, QByteArray&) { ASSERT_TRUE(f.truncate(end - end % 32)); }, &at));
    EXPECT_FALSE(f.appendFoundReplaced());
    EXPECT_EQ(at, 32);
    EXPECT_EQ(kavlo::files::fileSize(path).value_or(-1), 64);
}
