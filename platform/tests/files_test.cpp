/*
 * Checks the file helpers against a real file system: lookups, times, wildcard listing, the cached
 * FolderListing, FolderWatch, copying, renaming, atomic writing and disk space. Tests that touch
 * files work in a TempDir of their own and mostly check the result through dir.read, stat or a
 * listing, not just by the returned flag. allEntries shows temporary files that a copy or a write
 * left behind. Some cases change state of the whole process, such as the time zone, the file size
 * limit or a signal handler, and put it back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <functional>
#include <map>
#include <QDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "platform/FolderWatch.h"
#include "testing/TempDir.h"
#include "testing/EnvGuard.h"

using kavlo::testing::TzGuard;

namespace kavlo::files {
namespace {

using kavlo::testing::TempDir;

// The literals hold UTF-8 bytes, such as \xC3\xA4 for ä, so they must be decoded as UTF-8.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Permission bits with setuid, setgid and sticky, or -1 when stat fails. It follows links, so a
// link gives the mode of its target.
int modeOf(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

void chmodPath(const QString& path, int mode) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// Everything in the folder, temporary files included.
QStringList allEntries(const TempDir& dir) {
    return listFolder(dir.path(), q("*"), {.filesOnly = false});
}


TEST(Files, ExistsAndSize) {
    TempDir dir;
    const QString file = dir.write(q("f.bin"), QByteArray(1234, 'x'));
    const QString empty = dir.write(q("empty"), QByteArray());
    const QString folder = dir.mkdir(q("sub"));
    const QString missing = dir.file(q("missing"));
    const QString utf8 = dir.write(q("\xC3\xA4rger.txt"), QByteArray("abc"));

    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(fileExists(empty));
    EXPECT_TRUE(fileExists(utf8));
    EXPECT_FALSE(fileExists(folder));
    EXPECT_FALSE(fileExists(missing));
    EXPECT_FALSE(fileExists(QString()));
    EXPECT_TRUE(folderExists(folder));
    EXPECT_TRUE(folderExists(dir.path()));
    EXPECT_FALSE(folderExists(file));
    EXPECT_FALSE(folderExists(missing));
    EXPECT_FALSE(folderExists(QString()));

    EXPECT_EQ(fileSize(file), 1234);
    EXPECT_EQ(fileSize(empty), 0);
    EXPECT_EQ(fileSize(utf8), 3);
    // A folder gives no value instead of 0, which an empty file gives.
    EXPECT_FALSE(fileSize(folder).has_value());
    EXPECT_FALSE(fileSize(missing).has_value());
}

TEST(Files, MakeFolderCreatesOneLevel) {
    TempDir dir;
    const QString file = dir.write(q("plain"), "x");
    EXPECT_TRUE(makeFolder(dir.file(q("Kavlo"))));
    EXPECT_TRUE(folderExists(dir.file(q("Kavlo"))));
    EXPECT_TRUE(makeFolder(dir.file(q("Kavlo/Kavlo3x/"))));  // a closing "/" is fine
    EXPECT_TRUE(folderExists(dir.file(q("Kavlo/Kavlo3x"))));
    EXPECT_TRUE(makeFolder(dir.file(q("Kavlo"))));  // already there
    EXPECT_FALSE(makeFolder(dir.file(q("a/b"))));   // parent missing
    // The refused call must not leave the missing parent behind.
    EXPECT_FALSE(folderExists(dir.file(q("a"))));
    EXPECT_FALSE(makeFolder(file));  // a file is in the way
    EXPECT_FALSE(makeFolder(QString()));
}

TEST(Files, ModificationTimeSetAndGet) {
    TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    TempDir dir;
    const QString file = dir.write(q("f"), "x");
    const TDateTime times[] = {
        encodeDateTime(2018, 5, 23, 10, 12, 40, 123),  // summer time
        encodeDateTime(2021, 1, 15, 23, 59, 59, 999),  // winter time
        encodeDateTime(2000, 2, 29, 0, 0, 0, 0),
    };
    for (TDateTime t : times) {
        ASSERT_TRUE(setModificationTime(file, t));
        const auto got = modificationTime(file);
        ASSERT_TRUE(got.has_value());
        // Exact equality of the doubles: the millisecond part, here .123 and .999, has to survive
        // the way to the file's time and back.
        EXPECT_EQ(*got, t);
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        // Looks at the file's own time as well, since errors in setting and reading that cancel
        // out would pass the check above.
        EXPECT_EQ(std::int64_t(st.st_mtim.tv_sec), toUnixTime(t));
    }
    // 10:12:40 in Berlin summer time is 08:12:40 UTC.
    ASSERT_TRUE(setModificationTime(file, encodeDateTime(2018, 5, 23, 10, 12, 40)));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(std::int64_t(st.st_mtim.tv_sec), 1527063160);

    EXPECT_FALSE(setModificationTime(dir.file(q("missing")), times[0]));
    EXPECT_FALSE(modificationTime(dir.file(q("missing"))).has_value());
}

TEST(Files, WildcardMatch) {
    struct Case {
        const char *name, *pattern;
        bool caseInsensitive, want;
    };
    // *.* also matches a name without a dot, but *. wants the dot at the end. Brackets and
    // backslash stand for themselves. ? takes one character, not one byte: ä is two bytes in
    // UTF-8. The long row of a's makes a matcher that retries every split of the stars run almost
    // without end.
    const Case cases[] = {
        {"abc", "abc", false, true},
        {"abc", "ABC", false, false},
        {"abc", "ABC", true, true},
        {"\xC3\xA4rger", "\xC3\x84RGER", true, true},
        {"abc", "a*c", false, true},
        {"ac", "a*c", false, true},
        {"abcd", "a*c", false, false},
        {"abc", "a?c", false, true},
        {"ac", "a?c", false, false},
        {"\xC3\xA4.log", "?.log", false, true},
        {"aXbXc", "a*b*c", false, true},
        {"abXbc", "a*bc", false, true},
        {"", "*", false, true},
        {"", "", false, true},
        {"a", "", false, false},
        {"README", "*.*", false, true},
        {"a.b", "*.*", false, true},
        {"README", "*.", false, false},
        {"[x].log", "[x].log", false, true},
        {"x.log", "[x].log", false, false},
        {"a\\b", "a\\b", false, true},
        {"log-2024-01.log", "log*", false, true},
        {"catalog", "log*", false, false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "a*a*a*a*a*a*a*a*a*a*a*a*c", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcardMatch(q(c.name), q(c.pattern), c.caseInsensitive), c.want)
            << c.name << " ~ " << c.pattern << (c.caseInsensitive ? " (any case)" : "");
    }
}

TEST(Files, ListFolderOrderAndPatterns) {
    TempDir dir;
    for (const char* name : {"b.log", "a.log", "B.log", "a.txt", "log-2024-02.log", "log-2024-01.log",
                             "logger.txt", "[x].log", "\xC3\xA4.log", ".hidden", "README"})
        dir.write(q(name), "x");
    // Folders whose names fit the patterns log* and ?.log, to show that filesOnly leaves them out
    // by kind and not by name.
    dir.mkdir(q("log-dir"));
    dir.mkdir(q("z.log"));

    struct Case {
        const char* pattern;
        ListOptions options;
        QStringList want;
    };
    // The order goes by character number, not by language: . then B, R, [, a and last ä. Dated
    // names such as log-2024-01.log and log-2024-02.log therefore come out oldest first.
    const Case cases[] = {
        {"*",
         {},
         {q(".hidden"), q("B.log"), q("README"), q("[x].log"), q("a.log"), q("a.txt"), q("b.log"),
          q("log-2024-01.log"), q("log-2024-02.log"), q("logger.txt"), q("\xC3\xA4.log")}},
        {"log*", {}, {q("log-2024-01.log"), q("log-2024-02.log"), q("logger.txt")}},
        {"log*",
         {.filesOnly = false},
         {q("log-2024-01.log"), q("log-2024-02.log"), q("log-dir"), q("logger.txt")}},
        {"?.log", {}, {q("B.log"), q("a.log"), q("b.log"), q("\xC3\xA4.log")}},
        {"?.log", {.filesOnly = false}, {q("B.log"), q("a.log"), q("b.log"), q("z.log"), q("\xC3\xA4.log")}},
        {"[x].log", {}, {q("[x].log")}},
        {"A.LOG", {}, {}},
        {"A.LOG", {.caseInsensitive = true}, {q("a.log")}},
        {"\xC3\x84.LOG", {.caseInsensitive = true}, {q("\xC3\xA4.log")}},
        {"*.txt", {}, {q("a.txt"), q("logger.txt")}},
        {"*.*",
         {},
         {q(".hidden"), q("B.log"), q("README"), q("[x].log"), q("a.log"), q("a.txt"), q("b.log"),
          q("log-2024-01.log"), q("log-2024-02.log"), q("logger.txt"), q("\xC3\xA4.log")}},
        {"nothing*", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listFolder(dir.path(), q(c.pattern), c.options), c.want)
            << c.pattern << (c.options.filesOnly ? "" : " (all)")
            << (c.options.caseInsensitive ? " (any case)" : "");
    }
    // The folder text may come without its closing "/".
    EXPECT_EQ(listFolder(dir.path().chopped(1), q("a.*")), (QStringList{q("a.log"), q("a.txt")}));
    EXPECT_TRUE(listFolder(dir.file(q("missing/")), q("*")).isEmpty());
    // Their sizes, by name, the folder with or without its "/".
    dir.write(q("a.log"), "12345");
    // a.log was just rewritten with 5 bytes. The folder z.log fits the pattern but has no entry.
    const std::map<QString, std::int64_t> sizes{{q("B.log"), 1}, {q("a.log"), 5}, {q("b.log"), 1}, {q("\xC3\xA4.log"), 1}};
    EXPECT_EQ(fileSizes(dir.path(), q("?.log")), sizes);
    EXPECT_EQ(fileSizes(dir.path().chopped(1), q("?.log")), sizes);
    EXPECT_EQ(fileSizes(dir.path(), q("A.LOG"), {.caseInsensitive = true}), (std::map<QString, std::int64_t>{{q("a.log"), 5}}));
    EXPECT_TRUE(fileSizes(dir.file(q("missing/")), q("*")).empty());
}

// Folders are left out by the entry's type; a link counts as what it points to.
TEST(Files, ListFolderFilesOnlyByEntryType) {
    TempDir dir;
    dir.write(q("f.dat"), "x");
    dir.mkdir(q("d.dat"));
    auto link = [&](const char* target, const char* name) {
        ASSERT_EQ(::symlink(QFile::encodeName(dir.file(q(target))).constData(),
                            QFile::encodeName(dir.file(q(name))).constData()),
                  0);
    };
    link("f.dat", "to-file.dat");
    link("d.dat", "to-folder.dat");
    link("missing", "dangling.dat");
    // Opening a pipe for reading waits for a writer, so a listing that opened its entries would
    // hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file(q("pipe.dat"))).constData(), 0600), 0);
    // The pipe stays because it is not a folder. The dangling link goes, as it has no target whose
    // type could count as a file.
    EXPECT_EQ(listFolder(dir.path(), q("*.dat")), (QStringList{q("f.dat"), q("pipe.dat"), q("to-file.dat")}));
    EXPECT_EQ(listFolder(dir.path(), q("*.dat"), {.filesOnly = false}),
              (QStringList{q("d.dat"), q("dangling.dat"), q("f.dat"), q("pipe.dat"), q("to-file.dat"),
                           q("to-folder.dat")}));
}

TEST(Files, FolderListingListsAgainOnlyWhenTheFolderChanged) {
    TempDir dir;
    const QString folder = dir.mkdir(q("CAN-Data"));
    dir.write(q("CAN-Data/QZ3xCAN2026031407.CAN3"), "");
    dir.write(q("CAN-Data/other.txt"), "");
    const TDateTime hourAgo = fromUnixTime(std::int64_t(::time(nullptr)) - 3600, 0);
    // Sets the folder's time back an hour, so that it no longer counts as changed just now.
    auto age = [&] { ASSERT_TRUE(setModificationTime(folder, hourAgo)); };

    FolderListing listing(q("QZ3xCAN*"));
    // The generation grows when the folder is listed anew, so comparing two values shows whether a
    // call read the folder or answered from memory.
    EXPECT_EQ(listing.generation(), 0u);
    bool exists = false;

    // Changed just now: every look lists, since a coarse time could hide a change in the same tick.
    EXPECT_EQ(listing.names(folder, &exists), QStringList{q("QZ3xCAN2026031407.CAN3")});
    EXPECT_TRUE(exists);
    const std::uint64_t g1 = listing.generation();
    listing.names(folder);
    EXPECT_GT(listing.generation(), g1);

    // Unchanged for an hour: listed once, then only looked at.
    age();
    // Setting the time is itself a change to the folder, so this call may list again; the
    // generation to compare with is taken after it.
    listing.names(folder);
    const std::uint64_t g2 = listing.generation();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(listing.names(folder), QStringList{q("QZ3xCAN2026031407.CAN3")});
    EXPECT_EQ(listing.generation(), g2);

    // A file that comes (or goes) moves the folder's time: listed again.
    dir.write(q("CAN-Data/QZ3xCAN2026031408.CAN3"), "");
    EXPECT_EQ(listing.names(folder), (QStringList{q("QZ3xCAN2026031407.CAN3"), q("QZ3xCAN2026031408.CAN3")}));
    // ... also when its modification time is put back as it was: the change time moved.
    age();
    listing.names(folder);
    ASSERT_TRUE(deleteFile(folder + q("QZ3xCAN2026031407.CAN3")));
    age();
    // The folder's modification time equals the one already seen. A program can set that time but
    // not the change time, so the deletion still shows.
    EXPECT_EQ(listing.names(folder), QStringList{q("QZ3xCAN2026031408.CAN3")});
    // Appending to a file leaves the folder as it is: nothing to list.
    age();
    listing.names(folder);
    const std::uint64_t g3 = listing.generation();
    dir.write(q("CAN-Data/QZ3xCAN2026031408.CAN3"), "more");
    EXPECT_EQ(listing.names(folder), QStringList{q("QZ3xCAN2026031408.CAN3")});
    EXPECT_EQ(listing.generation(), g3);
    // Asked to: listed again.
    listing.invalidate();
    listing.names(folder);
    EXPECT_GT(listing.generation(), g3);

    // Another folder, or a folder that is gone.
    const QString other = dir.mkdir(q("other"));
    EXPECT_TRUE(listing.names(other, &exists).isEmpty());
    EXPECT_TRUE(exists);
    ASSERT_TRUE(renameFile(folder, dir.file(q("moved"))));
    EXPECT_TRUE(listing.names(folder, &exists).isEmpty());
    // exists tells the two empty results apart: the folder "other" is there but empty, this one is
    // gone.
    EXPECT_FALSE(exists);
    EXPECT_TRUE(listing.names(QString(), &exists).isEmpty());
    EXPECT_FALSE(exists);
    // A new folder under the old name, with the same time as the one seen: another folder.
    ASSERT_TRUE(makeFolder(folder));
    dir.write(q("CAN-Data/QZ3xCAN2026031409.CAN3"), "");
    age();
    listing.names(folder);
    ASSERT_TRUE(renameFile(folder, dir.file(q("moved2"))));
    ASSERT_TRUE(renameFile(dir.file(q("moved")), folder));
    ASSERT_TRUE(setModificationTime(folder, hourAgo));
    // The folder now back under the name holds the file ending in 08, and the one last listed held
    // 09, both with the time hourAgo. An answer kept by path and time alone would still give 09.
    EXPECT_EQ(listing.names(folder), QStringList{q("QZ3xCAN2026031408.CAN3")});
}

// A reader that is caught up skips its looks until the watch says a file of its own changed.
TEST(Files, FolderWatchTellsChangesOfMatchingNamesOnly) {
    TempDir dir;
    const QString folder = dir.mkdir(q("CAN-Data"));
    // The watch takes the start of a name, without the * that the FolderListing above is given.
    FolderWatch watch(q("QZ20SendCAN"));
    // Without a watch the answer is yes, so a reader looks once too often instead of missing a
    // change.
    EXPECT_TRUE(watch.changed()) << "nothing watched yet";
    ASSERT_TRUE(watch.watch(folder));
    EXPECT_FALSE(watch.changed());

    auto append = [](const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write("0123456789abcdef0123456789abcdef"), 32);
    };
    const QString queue = folder + q("/QZ20SendCAN202603140000.CAN");
    struct Step {
        const char* name;
        std::function<void()> change;
        bool seen;
    };
    // The steps build on each other: the file made in the first is appended to in the second and
    // deleted in the last.
    const Step steps[] = {
        {"a queue file made", [&] { dir.write(q("CAN-Data/QZ20SendCAN202603140000.CAN"), ""); }, true},
        {"a record appended", [&] { append(queue); }, true},
        {"an hourly message file written", [&] { dir.write(q("CAN-Data/QZ3xCAN2026031407.CAN3"), "x"); }, false},
        {"nothing", [] {}, false},
        {"a queue file deleted", [&] { ASSERT_TRUE(deleteFile(queue)); }, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        st.change();
        EXPECT_EQ(watch.changed(), st.seen);
        // Asking takes the change away, so the second call says no until something new happens.
        EXPECT_FALSE(watch.changed()) << "taken already";
    }

    // The folder itself gone: a change, and watching again needs the new folder.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.watching());
    // Unlike after a step, the answer stays yes: with nothing watched, changes could go by unseen.
    EXPECT_TRUE(watch.changed());
    dir.mkdir(q("CAN-Data"));
    ASSERT_TRUE(watch.watch(folder));
    // The queue file went with the folder; opening for Append makes it again.
    append(queue);
    EXPECT_TRUE(watch.changed());
}

TEST(Files, CopyFile) {
    TempDir dir;
    const QString src = dir.write(q("src.bin"), QByteArray(200'000, 's'));
    chmodPath(src, 0640);
    // Together with the mode 0640, a past time with 250 ms makes a copy that took default rights
    // or the current time show up.
    const TDateTime stamp = encodeDateTime(2019, 7, 1, 8, 30, 0, 250);
    ASSERT_TRUE(setModificationTime(src, stamp));

    const QString dst = dir.file(q("dst.bin"));
    ASSERT_TRUE(copyFile(src, dst, true));
    EXPECT_EQ(dir.read(q("dst.bin")), QByteArray(200'000, 's'));
    EXPECT_EQ(modificationTime(dst), stamp);
    EXPECT_EQ(modeOf(dst), 0640);

    // An existing target stays untouched with failIfExists, and is replaced without it.
    dir.write(q("dst.bin"), "old");
    EXPECT_FALSE(copyFile(src, dst, true));
    EXPECT_EQ(dir.read(q("dst.bin")), QByteArray("old"));
    EXPECT_TRUE(copyFile(src, dst, false));
    EXPECT_EQ(dir.read(q("dst.bin")), QByteArray(200'000, 's'));

    // A failed copy leaves the target as it was.
    dir.write(q("dst.bin"), "old");
    EXPECT_FALSE(copyFile(dir.file(q("missing")), dst, false));
    EXPECT_EQ(dir.read(q("dst.bin")), QByteArray("old"));
    EXPECT_FALSE(copyFile(dir.mkdir(q("folder")), dst, false));
    EXPECT_EQ(dir.read(q("dst.bin")), QByteArray("old"));
    EXPECT_FALSE(copyFile(src, dir.file(q("folder")), false));  // will not replace a folder
    EXPECT_FALSE(copyFile(src, dir.file(q("nofolder/x")), false));

    // Onto itself: the content survives.
    EXPECT_TRUE(copyFile(src, src, false));
    EXPECT_EQ(dir.read(q("src.bin")), QByteArray(200'000, 's'));

    // Exactly the three known names: neither the good copies nor the refused ones left a temporary
    // file.
    EXPECT_EQ(allEntries(dir), (QStringList{q("dst.bin"), q("folder"), q("src.bin")}));
}

TEST(Files, DeleteAndRename) {
    TempDir dir;
    const QString a = dir.write(q("a"), "A");
    const QString b = dir.write(q("b"), "B");
    const QString folder = dir.mkdir(q("sub"));

    // The last argument allows replacing the target; a refusal leaves both files as they were.
    EXPECT_FALSE(renameFile(a, b, false));  // target exists
    EXPECT_EQ(dir.read(q("a")), QByteArray("A"));
    EXPECT_EQ(dir.read(q("b")), QByteArray("B"));
    EXPECT_TRUE(renameFile(a, b, true));
    EXPECT_FALSE(fileExists(a));
    EXPECT_EQ(dir.read(q("b")), QByteArray("A"));
    EXPECT_TRUE(renameFile(b, dir.file(q("c")), false));
    EXPECT_EQ(dir.read(q("c")), QByteArray("A"));
    EXPECT_FALSE(renameFile(dir.file(q("missing")), dir.file(q("d"))));

    EXPECT_TRUE(deleteFile(dir.file(q("c"))));
    EXPECT_FALSE(fileExists(dir.file(q("c"))));
    EXPECT_FALSE(deleteFile(dir.file(q("c"))));
    EXPECT_FALSE(deleteFile(folder));
    EXPECT_TRUE(folderExists(folder));
}

TEST(Files, WriteFileAtomicModes) {
    TempDir dir;
    struct Case {
        const char* what;
        int existingMode;  // -1: no file before
        int newFileMode;
        int want;
    };
    // An existing file's mode wins, then the mode asked for, and with -1 for both the result is
    // 0644. A file with 0664 stays 0664 even when 0600 is asked for.
    const Case cases[] = {
        {"new file, default mode", -1, -1, 0644},
        {"new file for secrets", -1, 0600, 0600},
        {"existing file keeps its mode", 0640, -1, 0640},
        {"existing file ignores the new-file mode", 0664, 0600, 0664},
        {"existing owner-only file stays owner-only", 0600, -1, 0600},
    };
    // Gives each case a fresh file name and, at the end, the number of files the folder must hold.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = q("f") + QString::number(n++);
        const QString path = dir.file(name);
        if (c.existingMode >= 0) {
            dir.write(name, "old content");
            chmodPath(path, c.existingMode);
        }
        ASSERT_TRUE(writeFileAtomic(path, QByteArray("new"), c.newFileMode));
        EXPECT_EQ(dir.read(name), QByteArray("new"));
        EXPECT_EQ(modeOf(path), c.want);
    }
    EXPECT_EQ(allEntries(dir).size(), n);  // no temporary files left
}

TEST(Files, WriteFileAtomicFailureKeepsOldContent) {
    TempDir dir;
    const QString path = dir.write(q("settings.ini"), "old content");

    EXPECT_FALSE(writeFileAtomic(dir.file(q("missing/settings.ini")), "x"));
    // Without its closing slash the path names the folder itself as the file to be replaced.
    EXPECT_FALSE(writeFileAtomic(dir.mkdir(q("folder")).chopped(1), "x"));
    EXPECT_TRUE(folderExists(dir.file(q("folder"))));
    EXPECT_FALSE(writeFileAtomic(QString(), "x"));

    // A file size limit makes the write itself fail half-way, as a full disk would.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers just the soft limit; the hard limit stays, so the old value can be set again without
    // extra rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit is lifted, as test output going to a file
    // falls under the same limit.
    const bool written = writeFileAtomic(path, QByteArray(100'000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(dir.read(q("settings.ini")), QByteArray("old content"));
    EXPECT_EQ(allEntries(dir), (QStringList{q("folder"), q("settings.ini")}));
}

TEST(Files, WriteFileAtomicThroughSymlinkKeepsTheLink) {
    TempDir dir;
    const QString real = dir.write(q("real.ini"), "old");
    const QString link = dir.file(q("link.ini"));
    // A relative target is resolved from the folder of the link, so this works whatever the
    // current folder is.
    ASSERT_EQ(::symlink("real.ini", QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(writeFileAtomic(link, "new"));
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read(q("real.ini")), QByteArray("new"));
}

TEST(Files, ReadersNeverSeeHalfAFile) {
    TempDir dir;
    const QString path = dir.file(q("status.dat"));
    // Different lengths and letters, so that a cut or mixed file equals neither.
    const QByteArray a(64 * 1024, 'a'), b(96 * 1024, 'b');
    ASSERT_TRUE(writeFileAtomic(path, a));

    // A reader that opened the file before a rewrite keeps reading the old content whole.
    QFile early(path);
    ASSERT_TRUE(early.open(QIODevice::ReadOnly));
    ASSERT_TRUE(writeFileAtomic(path, b));
    // A rewrite by rename puts a new file under the name, and the open handle keeps the old one.
    // Writing into the old file could show b here.
    EXPECT_EQ(early.readAll(), a);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                torn++;  // the name must exist at every moment
                continue;
            }
            const QByteArray got = f.readAll();
            if (got != a && got != b) torn++;
            reads++;
        }
    });
    // A hundred rewrites at least, and on until the reader has read a few times meanwhile (on a busy
    // machine its thread may start after the hundredth).
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Goes on until both hold: 100 rewrites done, and 10 reads seen or 30 seconds gone, so a
    // reader that never starts cannot keep it running for good.
    for (int i = 0; i < 100 || (reads.load() < 10 && std::chrono::steady_clock::now() < guard); ++i)
        ASSERT_TRUE(writeFileAtomic(path, i % 2 ? a : b));
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    // No torn reads would prove nothing if there had been no reads.
    EXPECT_GT(reads.load(), 0);
}

TEST(Files, DiskSpace) {
    TempDir dir;
    const auto space = diskSpace(dir.path());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->freeBytes, 0u);
    EXPECT_GE(space->totalBytes, space->freeBytes);
    // A path that does not exist gives no value, though its parent folder is on a disk.
    EXPECT_FALSE(diskSpace(dir.file(q("missing"))).has_value());
}

}  // namespace
}  // namespace kavlo::files
