// The panel's transport store and its history copy thread: what the 2.x side adds to the shared
// store and thread (the local folder, setdbdir, the message to the main thread, an empty copy).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <chrono>
#include <cstring>

#include "platform/Files.h"
#include "stationpanel/Hist20HistCopyThread.h"
#include "stationpanel/QZ20QZFahrtObj.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/PrivateNodes.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::TransportFileBuilder;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        data = tmp.mkdir(QStringLiteral("data"));
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        local = tmp.path() + QStringLiteral("public/Quorvel/Kavlo2x/");
    }
    QString live() const { return data + QStringLiteral("JobHist20.qzw"); }
    QString copy() const { return local + QStringLiteral("JobHist20_copy.qzw"); }
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TempDir tmp;
    QString data, local;
};

}  // namespace

TEST_F(Folders, StoreIsABaseComponentWithThePackagesRecordRules) {
    panel::TQZFahrt store;
    EXPECT_TRUE(store.setdbdir(data));
    EXPECT_EQ(store.localdir(), local);
    store.init(live());
    transport a = kavlo::testing::sampleTransport(0);
    a.tan = 0;
    ASSERT_EQ(store.writefahrt(a), 0);
    EXPECT_EQ(a.tan, 0u);  // TAN 0 at offset 0 stays 0
    transport b = kavlo::testing::sampleTransport(0x01000005);
    ASSERT_EQ(store.writefahrt(b), 0);
    EXPECT_EQ(b.prev, b.offset);
    transport c = kavlo::testing::sampleTransport(0);
    c.tan = 0;
    ASSERT_EQ(store.writefahrt(c), 0);
    EXPECT_EQ(c.tan, 216u);  // the low 28 bits of its offset
    transport d = kavlo::testing::sampleTransport(0x01000005);
    ASSERT_EQ(store.writefahrt(d), 0);
    EXPECT_EQ(d.prev, b.offset);
    transport r;
    ASSERT_EQ(store.readfahrt(r, 2, b.offset), 0);
    EXPECT_EQ(r.next, d.offset);
    // Reading at the end: seven size checks, a 50 ms pause, then 2.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(store.readfahrt(r, 2, 4 * 108), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
    EXPECT_EQ(store.searchTANindex(0x01000005, 999), d.offset);
    EXPECT_EQ(store.searchTANindex(0x01000005, 1000), 999u);
    store.shutdown();
    panel::TQZFahrt again;
    again.init(live());
    EXPECT_EQ(again.initTANindex(), 2);
    EXPECT_EQ(again.readfahrt(r, 4), 0);
    EXPECT_EQ(r.offset, d.offset);
}

TEST_F(Folders, CopyLiesInTheLocalFolder) {
    TransportFileBuilder b;
    for (int i = 0; i < 5; ++i) b.add(std::uint32_t(0x01000001 + i % 2));
    ASSERT_TRUE(b.write(live()));
    panel::QZHistCopy thread;
    thread.setdbdir(data);
    EXPECT_EQ(thread.copypath(), copy());
    EXPECT_EQ(kavlo::testing::readFile(copy()), kavlo::testing::readFile(live()));
    ASSERT_TRUE(thread.resume());
    transport n = kavlo::testing::sampleTransport(0x01000001, 99);
    {
        panel::TQZFahrt writer;
        writer.init(live());
        ASSERT_EQ(writer.writefahrt(n), 0);
    }
    EXPECT_TRUE(waitUntil([&] { return kavlo::testing::readFile(copy()) == kavlo::testing::readFile(live()); }, 30s));
    thread.stop();
}

TEST_F(Folders, EmptyCopyFillsFromTheStart) {
    // The live file was missing when the thread got its folder: the copy starts empty and the
    // passes bring every record in at the live file's offsets.
    panel::QZHistCopy thread;
    thread.setdbdir(data);
    ASSERT_TRUE(thread.resume());
    TransportFileBuilder b;
    for (int i = 0; i < 4; ++i) b.add(std::uint32_t(0x02000001 + i));
    ASSERT_TRUE(b.write(live()));
    EXPECT_TRUE(waitUntil([&] { return kavlo::testing::readFile(copy()) == kavlo::testing::readFile(live()); }, 30s));
    thread.stop();
}

TEST_F(Folders, FailedCopyIsShownInTheMainThread) {
    TransportFileBuilder b;
    b.add(0x01000001);
    ASSERT_TRUE(b.write(live()));
    // The copy's name is taken by a folder: the whole-file copy fails.
    ASSERT_TRUE(files::makeFolder(tmp.path() + QStringLiteral("public/Quorvel")));
    ASSERT_TRUE(files::makeFolder(local));
    ASSERT_TRUE(files::makeFolder(copy()));
    QCoreApplication* app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    panel::QZHistCopy thread;
    QStringList shown;
    std::thread::id where;
    thread.setmessagetarget(app, [&](const QString& text) {
        shown << text;
        where = std::this_thread::get_id();
    });
    thread.setdbdir(data);
    EXPECT_TRUE(shown.isEmpty());  // not shown at once: it travels as a queued call
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Copying History-File failed")});
    EXPECT_EQ(where, std::this_thread::get_id());
}

// A device, pipe or socket where the copy goes, in place or through a link: left as it is, and the
// failed copy shown as any other.
TEST(PanelHistoryCopy, LeavesANodeInItsPlaceAlone) {
    kavlo::testing::PrivateTmpfs fs;
    if (fs.noNamespace()) GTEST_SKIP() << fs.error().toStdString();
    ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    EnvGuard::set("PUBLIC", fs.path() + QStringLiteral("public"));
    const QString data = fs.path() + QStringLiteral("data/");
    ASSERT_TRUE(QDir().mkpath(data));
    TransportFileBuilder b;
    b.add(0x01000001);
    ASSERT_TRUE(b.write(data + QStringLiteral("JobHist20.qzw")));
    const QString copy = fs.path() + QStringLiteral("public/Quorvel/Kavlo2x/JobHist20_copy.qzw");
    for (const kavlo::testing::OddNode& n : kavlo::testing::oddNodes()) {
        SCOPED_TRACE(kavlo::testing::describe(n).toStdString());
        ASSERT_TRUE(fs.put(copy, n));
        panel::QZHistCopy thread;
        QStringList shown;
        thread.setmessagetarget(QCoreApplication::instance(), [&](const QString& text) { shown << text; });
        thread.setdbdir(data);
        EXPECT_EQ(thread.copypath(), copy);
        ASSERT_TRUE(thread.resume());
        // Some passes, each of which would append to a copy that took records.
        const auto passes = thread.passes();
        EXPECT_TRUE(waitUntil([&] { return thread.passes() >= passes + 3; }, 20000ms));
        thread.stop();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown, QStringList{QStringLiteral("Copying History-File failed")});
        EXPECT_TRUE(kavlo::testing::PrivateTmpfs::still(copy, n)) << "replaced";
    }
}

TEST_F(Folders, NoLocalFolderMakesNoCopy) {
    EnvGuard::set("PUBLIC", QString());
    EnvGuard::set("ALLUSERSPROFILE", QString());
    TransportFileBuilder b;
    b.add(0x01000001);
    ASSERT_TRUE(b.write(live()));
    panel::QZHistCopy thread;
    QStringList shown;
    thread.setmessagehandler([&](const QString& t) { shown << t; });
    thread.setdbdir(data);
    EXPECT_TRUE(thread.copypath().isEmpty());
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(QFile::exists(QStringLiteral("JobHist20_copy.qzw")));
}
