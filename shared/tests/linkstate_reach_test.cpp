// The link states of a data folder that goes out of reach while a server wrote the monitor's file
// there: every way it goes (renamed, removed, a share unmounted or mounted over, a file in the
// folder's place, a permission refused) is a server out of reach, and no zone stays live. Only a
// folder that answers, without the file, is one that no server with a link writes to. The folders
// are mounted in this test's own mount namespace (testing/mountns-run); the permission is refused
// to a child process under an unprivileged uid.

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/Clock.h"
#include "shared/QZ30LinkState.h"
#include "testing/PrivateNodes.h"

using namespace kavlo;

namespace {

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

struct TickPin {
    std::uint32_t tick = 1000;
    TickPin() { clock::setTickCount(tick); }
    ~TickPin() { clock::setTickCount(std::nullopt); }
    void advance(std::uint32_t ms) {
        tick += ms;
        clock::setTickCount(tick);
    }
};

class ReachTest : public ::testing::Test {
public:
    void SetUp() override {
        if (fs.noNamespace()) GTEST_SKIP() << fs.error().toStdString();
        ASSERT_TRUE(fs.ok()) << fs.error().toStdString();
        share = fs.path() + QStringLiteral("share/");
        data = share + QStringLiteral("data/");
        ASSERT_TRUE(QDir().mkpath(data));
        links.setzonecc(3, 1);
        links.setzonecc(5, 2);
    }
    void TearDown() override {
        for (const QByteArray& m : mounts) ::umount2(m.constData(), MNT_DETACH);
    }
    // The server's write: a new file renamed over the old one, a second later on the reader's tick.
    bool serverwrites() {
        const QString next = data + QStringLiteral("ComScreen.new");
        QFile f(next);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write("1;127.0.0.1 : 7000;;12;1;\r\n2;127.0.0.1 : 7001;;3;1;\r\n");
        f.write(QByteArray(int(++writes % 2), ' '));
        f.close();
        if (::rename(enc(next).constData(), enc(data + QLatin1String(TLinkStates::FileName)).constData()) != 0)
            return false;
        look();
        return true;
    }
    void look() {
        tick.advance(1000);
        links.refresh(data);
    }
    bool mount(const QString& source, const QString& target, const char* type, unsigned long flags) {
        if (::mount(enc(source).constData(), enc(target).constData(), type, flags, nullptr) != 0) return false;
        mounts.push_back(enc(target));
        return true;
    }

    kavlo::testing::PrivateTmpfs fs;
    TickPin tick;
    TLinkStates links;
    QString share, data;
    std::vector<QByteArray> mounts;
    int writes = 0;
};

TEST_F(ReachTest, AFolderOutOfReachIsAServerOutOfReach) {
    struct Case {
        const char* name;
        // Whatever the share exported gets between the server's writes and the reader's next look.
        std::function<bool(ReachTest&)> fault;
        bool mounted;  // the folder is a share's mount point
    } cases[] = {
        {"the folder renamed away",
         [](ReachTest& t) { return QDir().rename(t.data, t.share + QStringLiteral("moved")); }, false},
        {"the folder removed", [](ReachTest& t) { return QDir(t.data).removeRecursively(); }, false},
        {"a file in the folder's place",
         [](ReachTest& t) {
             if (!QDir(t.data).removeRecursively()) return false;
             QFile f(t.data.chopped(1));
             return f.open(QIODevice::WriteOnly);
         },
         false},
        {"the share unmounted",
         [](ReachTest& t) {
             // An empty folder of this PC is left where the share was.
             if (::umount2(t.mounts.back().constData(), MNT_DETACH) != 0) return false;
             t.mounts.pop_back();
             return true;
         },
         true},
        {"another, empty share mounted over it",
         [](ReachTest& t) { return t.mount(QStringLiteral("kavlo-empty"), t.data, "tmpfs", MS_NOSUID); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A share of the server's own folder, mounted where the reader looks.
        const QString exported = fs.path() + QStringLiteral("export-") + QString::number(writes) + u'/';
        ASSERT_TRUE(QDir().mkpath(exported));
        ASSERT_TRUE(QDir().mkpath(data));
        if (c.mounted) {
            ASSERT_TRUE(mount(exported, data, nullptr, MS_BIND)) << std::strerror(errno);
        }
        links = TLinkStates();
        links.setzonecc(3, 1);
        links.setzonecc(5, 2);
        ASSERT_TRUE(serverwrites());
        ASSERT_TRUE(serverwrites());
        ASSERT_TRUE(links.zonelive(3));
        ASSERT_TRUE(links.zonelive(5));
        // The server PC dies and its share with it: nobody writes the file again.
        ASSERT_TRUE(c.fault(*this)) << std::strerror(errno);
        look();
        EXPECT_FALSE(links.nofile());
        EXPECT_FALSE(links.zonelive(3));
        EXPECT_FALSE(links.zonelive(5));
        // And so it stays, look after look.
        for (int i = 0; i < 3; ++i) look();
        EXPECT_FALSE(links.zonelive(3));
        // Put back for the next case.
        for (const QByteArray& m : mounts) ::umount2(m.constData(), MNT_DETACH);
        mounts.clear();
        QFile::remove(data.chopped(1));
        QDir(data).removeRecursively();
        QDir(share + QStringLiteral("moved")).removeRecursively();
    }
}

TEST_F(ReachTest, OnlyAFolderThatAnswersCanBeOneWithoutTheFile) {
    // A reader that comes to a folder without the file: no server with a link writes there.
    look();
    EXPECT_TRUE(links.nofile());
    EXPECT_TRUE(links.zonelive(3));
    // A reader that comes when the folder itself is gone knows nothing of the server: not live.
    TLinkStates late;
    late.setzonecc(3, 1);
    late.refresh(fs.path() + QStringLiteral("nothing/here/"));
    EXPECT_FALSE(late.nofile());
    EXPECT_FALSE(late.zonelive(3));
}

// What a reader under an unprivileged uid makes of `folder`: 1 no file (zones live), 2 out of
// reach (not live), another value when the probe itself failed.
int probeAsNobody(const QString& folder) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(10);
        TLinkStates links;
        links.setzonecc(3, 1);
        links.refresh(folder);
        ::_exit(links.nofile() && links.zonelive(3) ? 1 : !links.nofile() && !links.zonelive(3) ? 2 : 11);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(ReachTest, APermissionRefusedIsAServerOutOfReach) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the reader under another uid";
    // The folder open to everybody: the probe itself works, and finds no file.
    ASSERT_EQ(::chmod(enc(share).constData(), 0755), 0);
    ASSERT_EQ(::chmod(enc(data).constData(), 0755), 0);
    ASSERT_EQ(probeAsNobody(data), 1);
    // The share refuses this reader: the server's file may lie there, written every second.
    ASSERT_TRUE(serverwrites());
    ASSERT_EQ(::chmod(enc(share).constData(), 0700), 0);
    EXPECT_EQ(probeAsNobody(data), 2);
    // The folder answers, but its listing is refused: nothing says the file is missing.
    ASSERT_EQ(::chmod(enc(share).constData(), 0755), 0);
    ASSERT_TRUE(QFile::remove(data + QLatin1String(TLinkStates::FileName)));
    ASSERT_EQ(::chmod(enc(data).constData(), 0311), 0);
    EXPECT_EQ(probeAsNobody(data), 2);
}

}  // namespace
