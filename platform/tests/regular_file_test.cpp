// The openers of data, ini and language files: whatever stands in a file's place that is not a
// regular file (a named pipe nobody writes or reads, a folder, a device) is refused at once by
// every way of opening, as a missing file is; a regular file opens as before.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/RecordFile.h"
#include "platform/RegularFile.h"
#include "testing/TempDir.h"

namespace kavlo::files {
namespace {

using namespace std::chrono_literals;
using kavlo::testing::TempDir;

struct Opener {
    const char* name;
    // True when it opened `path` (and closed it again).
    std::function<bool(const QString& path)> open;
};

std::vector<Opener> openers() {
    std::vector<Opener> out;
    for (auto [name, mode] : {std::pair{"record file rb", RecordFile::Mode::Read},
                              std::pair{"record file r+b", RecordFile::Mode::Update},
                              std::pair{"record file ab", RecordFile::Mode::Append},
                              std::pair{"record file ab+", RecordFile::Mode::AppendRead},
                              std::pair{"record file wb", RecordFile::Mode::Create}})
        out.push_back({name, [mode](const QString& p) { return RecordFile().open(p, mode); }});
    for (auto [name, mode] : {std::pair{"QFile read", QIODevice::OpenMode(QIODevice::ReadOnly)},
                              std::pair{"QFile write", QIODevice::OpenMode(QIODevice::WriteOnly)},
                              std::pair{"QFile append", QIODevice::OpenMode(QIODevice::Append)},
                              std::pair{"QFile read/write", QIODevice::OpenMode(QIODevice::ReadWrite)}})
        out.push_back({name, [mode](const QString& p) {
                           QFile f(p);
                           return openRegular(f, mode);
                       }});
    for (const char* mode : {"rb", "r+b", "ab", "ab+", "wb"})
        out.push_back({mode, [mode](const QString& p) {
                           std::FILE* f = openRegularStream(QFile::encodeName(p), mode);
                           if (f) std::fclose(f);
                           return f != nullptr;
                       }});
    out.push_back({"whole read", [](const QString& p) { return readRegularFile(p).has_value(); }});
    out.push_back({"tail read", [](const QString& p) { return readRegularFile(p, 10, FilePart::Tail).has_value(); }});
    out.push_back({"ini load", [](const QString& p) {
                       IniFile ini;
                       return ini.load(p) == IniFile::LoadStatus::Loaded;
                   }});
    return out;
}

// Runs `open` where a blocked open can be seen: when it has not returned within half a minute, the
// pipe gets a reader and a writer (which lets it return) and the case fails.
bool openedWithoutWaiting(const Opener& o, const QString& path, bool& waited) {
    auto done = std::async(std::launch::async, [&] { return o.open(path); });
    waited = done.wait_for(30s) != std::future_status::ready;
    if (waited) {
        const int both = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        done.wait();
        if (both >= 0) ::close(both);
    }
    return done.get();
}

TEST(RegularFile, EveryOpenerRefusesAPipeAFolderAndADeviceAtOnce) {
    TempDir dir;
    const QString pipe = dir.file(QStringLiteral("JobHist20.qzw"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    const QString linked = dir.file(QStringLiteral("linked.qzw"));
    ASSERT_EQ(::symlink(QFile::encodeName(pipe).constData(), QFile::encodeName(linked).constData()), 0);
    const QString folder = dir.mkdir(QStringLiteral("folder.qzw")).chopped(1);
    struct Thing {
        const char* what;
        QString path;
    };
    const std::vector<Thing> things = {
        {"named pipe", pipe},
        {"link to a named pipe", linked},
        {"folder", folder},
        {"device", QStringLiteral("/dev/null")},
    };
    for (const Opener& o : openers()) {
        for (const Thing& t : things) {
            SCOPED_TRACE(std::string(o.name) + " on a " + t.what);
            bool waited = false;
            EXPECT_FALSE(openedWithoutWaiting(o, t.path, waited));
            EXPECT_FALSE(waited) << "the open waited for the other end";
        }
        // Refused, not replaced: a writer that creates or empties files leaves the pipe a pipe.
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(pipe).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << o.name;
    }
}

TEST(RegularFile, ARegularFileOpensBlockingAndCloseOnExec) {
    TempDir dir;
    for (const Opener& o : openers()) {
        SCOPED_TRACE(o.name);
        const QString file = dir.write(QStringLiteral("f.qzw"), QByteArray("[a]\r\nb=1\r\n"));
        EXPECT_TRUE(o.open(file));
    }
    const QString file = dir.write(QStringLiteral("g.qzw"), QByteArray("abc"));
    const int fd = openRegular(file, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    // What may be created still is, and a missing file to be read says it is missing.
    EXPECT_TRUE(RecordFile().open(dir.file(QStringLiteral("new.qzw")), RecordFile::Mode::Append));
    EXPECT_EQ(openRegular(dir.file(QStringLiteral("missing.qzw")), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(openRegular(QStringLiteral("/dev/null"), O_RDONLY), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(RegularFile, BoundedReadsTakeTheHeadOrTheTail) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("t.qzw"), QByteArray("0123456789"));
    struct Case {
        std::int64_t limit;
        FilePart part;
        const char* bytes;
    };
    const std::vector<Case> cases = {
        {-1, FilePart::Head, "0123456789"}, {-1, FilePart::Tail, "0123456789"}, {4, FilePart::Head, "0123"},
        {4, FilePart::Tail, "6789"},        {0, FilePart::Tail, ""},            {20, FilePart::Tail, "0123456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.part == FilePart::Tail ? " tail" : " head"));
        std::int64_t size = -1;
        const auto got = readRegularFile(file, c.limit, c.part, &size);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, QByteArray(c.bytes));
        EXPECT_EQ(size, 10);
    }
}

TEST(RegularFile, AGiantSparseFileIsReadOnlyAsFarAsAsked) {
    TempDir dir;
    const QString giant = dir.file(QStringLiteral("giant.qzw"));
    {
        QFile f(giant);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(3LL << 30));
        ASSERT_TRUE(f.seek((3LL << 30) - 3));
        ASSERT_EQ(f.write("end"), 3);
    }
    std::int64_t size = 0;
    const auto tail = readRegularFile(giant, 1 << 20, FilePart::Tail, &size);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(size, 3LL << 30);
    EXPECT_EQ(tail->size(), 1 << 20);
    EXPECT_TRUE(tail->endsWith("end"));
}

TEST(RegularFile, BoundedReadTakesAWholeFileUpToItsBoundOnly) {
    TempDir dir;
    const QString file = dir.write(QStringLiteral("b.ini"), QByteArray("0123456789"));
    for (const std::int64_t bound : {10, 11, 1 << 20}) {
        const auto got = readBoundedFile(file, bound);
        ASSERT_TRUE(got.has_value()) << bound;
        EXPECT_EQ(*got, QByteArray("0123456789"));
    }
    errno = 0;
    EXPECT_FALSE(readBoundedFile(file, 9).has_value());
    EXPECT_EQ(errno, EFBIG);

    // A giant sparse ini file is refused from its size, without reading it; IniFile says it cannot
    // read it and keeps it from being written over.
    const QString giant = dir.file(QStringLiteral("QZ3X.ini"));
    {
        QFile f(giant);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_GT(f.write("[Program]\r\nLanguage=1\r\n"), 0);
        ASSERT_TRUE(f.resize(3LL << 30));
    }
    EXPECT_FALSE(readBoundedFile(giant, kMaxIniFileBytes).has_value());
    EXPECT_EQ(errno, EFBIG);
    IniFile ini;
    EXPECT_EQ(ini.load(giant), IniFile::LoadStatus::Unreadable);
    EXPECT_FALSE(ini.sectionExists(QStringLiteral("Program")));
    EXPECT_FALSE(ini.save());
    EXPECT_EQ(fileSize(giant).value_or(0), 3LL << 30);
    // Just past the bound is too much already.
    {
        QFile f(giant);
        ASSERT_TRUE(f.resize(kMaxIniFileBytes + 1));
    }
    EXPECT_EQ(ini.load(giant), IniFile::LoadStatus::Unreadable);
}

TEST(RegularFile, CopyKeepsHolesAndCanBeBrokenOff) {
    TempDir dir;
    const QString from = dir.file(QStringLiteral("from.qzw"));
    constexpr std::int64_t kSize = 64LL << 20;
    {
        QFile f(from);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write("head"), 4);
        ASSERT_TRUE(f.resize(kSize));
        ASSERT_TRUE(f.seek(kSize - 4));
        ASSERT_EQ(f.write("tail"), 4);
    }
    const QString to = dir.file(QStringLiteral("to.qzw"));
    ASSERT_TRUE(copyFile(from, to, false));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &st), 0);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_LT(std::int64_t(st.st_blocks) * 512, 8LL << 20) << "the holes were written out";
    const auto head = readRegularFile(to, 4);
    const auto tail = readRegularFile(to, 4, FilePart::Tail);
    ASSERT_TRUE(head && tail);
    EXPECT_EQ(*head, QByteArray("head"));
    EXPECT_EQ(*tail, QByteArray("tail"));

    // Broken off after its first block: the target is as it was.
    const QString kept = dir.write(QStringLiteral("kept.qzw"), QByteArray("old"));
    int asked = 0;
    EXPECT_FALSE(copyRegularFile(from, kept, false, [&] { return ++asked > 1; }));
    EXPECT_EQ(readRegularFile(kept), QByteArray("old"));
}

}  // namespace
}  // namespace kavlo::files
