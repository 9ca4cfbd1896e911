// What wakes a reader that waits on a folder watch with a prefix: the kernel's descriptor is to
// become readable for the matching files only, however they came into the folder, and stay quiet
// while the folder's other files are written (the engine appends to its hour file there message by
// message and waits on the same watch).

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "platform/Files.h"
#include "platform/FolderWatch.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using kavlo::testing::TempDir;

QString q(const char* s) { return QString::fromUtf8(s); }

// Readable now: the wait on the descriptor would end.
bool wakes(const FolderWatch& w) {
    pollfd p{w.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

void append(const QString& path, const QByteArray& bytes = QByteArray(32, 'r')) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(FolderWatch, WakesForTheMatchingFilesOnly) {
    TempDir dir;
    const QString folder = dir.mkdir(q("CAN-Data")) + u'/';
    const QString early = folder + q("QZ20SendCAN202603140000.CAN");
    const QString late = folder + q("QZ20SendCAN202603140001.CAN");
    const QString moved = folder + q("QZ20SendCAN202603140002.CAN");
    const QString hour = folder + q("QZ3xCAN2026031407.CAN3");
    append(early, {});
    append(hour, {});
    FolderWatch watch(q("QZ20SendCAN"));
    ASSERT_TRUE(watch.watch(folder));
    ASSERT_FALSE(wakes(watch));
    ASSERT_FALSE(watch.changed());

    // One hour file kept open and appended to, as the engine writes it.
    QFile hourFile(hour);
    ASSERT_TRUE(hourFile.open(QIODevice::Append));
    struct Step {
        const char* what;
        std::function<void()> change;
        bool wakes;
        bool changed;  // a matching name's
    };
    const Step steps[] = {
        {"the hour file appended", [&] { ASSERT_EQ(hourFile.write(QByteArray(40, 'h')), 40); ASSERT_TRUE(hourFile.flush()); }, false, false},
        {"the hour file appended again", [&] { ASSERT_EQ(hourFile.write(QByteArray(80, 'h')), 80); ASSERT_TRUE(hourFile.flush()); }, false, false},
        // A file made wakes the wait once, whatever its name; only a matching one is a change.
        {"another program's file made", [&] { append(folder + q("other.log"), "x"); }, true, false},
        {"the same file appended again", [&] { append(folder + q("other.log"), "y"); }, false, false},
        {"a queue file there before the watch appended", [&] { append(early); }, true, true},
        {"a queue file made", [&] { append(late, {}); }, true, true},
        {"the new queue file appended", [&] { append(late); }, true, true},
        {"a queue file written under another name and moved in", [&] {
             append(folder + q("tmp.part"), QByteArray(64, 'm'));
             ASSERT_TRUE(files::renameFile(folder + q("tmp.part"), moved));
         }, true, true},
        {"the moved-in queue file appended", [&] { append(moved); }, true, true},
        {"the hour file appended once more", [&] { ASSERT_EQ(hourFile.write(QByteArray(40, 'h')), 40); ASSERT_TRUE(hourFile.flush()); }, false, false},
        {"a queue file deleted", [&] { ASSERT_TRUE(files::deleteFile(early)); }, true, true},
        {"nothing", [] {}, false, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        st.change();
        EXPECT_EQ(wakes(watch), st.wakes);
        EXPECT_EQ(watch.changed(), st.changed);
        EXPECT_FALSE(wakes(watch)) << "taken already";
    }
}

// The folder removed and made again: watched anew, and the files in it are watched again too.
TEST(FolderWatch, FolderMadeAgainIsWatchedWithItsFiles) {
    TempDir dir;
    const QString folder = dir.mkdir(q("CAN-Data")) + u'/';
    const QString queue = folder + q("QZ20SendCAN202603140000.CAN");
    FolderWatch watch(q("QZ20SendCAN"));
    ASSERT_TRUE(watch.watch(folder));
    append(queue, {});
    EXPECT_TRUE(watch.changed());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(watch.changed());
    EXPECT_FALSE(watch.watching());
    ASSERT_TRUE(QDir().mkpath(folder));
    append(queue, {});
    ASSERT_TRUE(watch.watch(folder));
    EXPECT_FALSE(watch.changed());
    append(queue);
    EXPECT_TRUE(wakes(watch));
    EXPECT_TRUE(watch.changed());
    append(folder + q("QZ3xCAN2026031407.CAN3"), {});  // made: one wake, no change
    (void)watch.changed();
    append(folder + q("QZ3xCAN2026031407.CAN3"));
    EXPECT_FALSE(wakes(watch));
}

}  // namespace
}  // namespace kavlo
