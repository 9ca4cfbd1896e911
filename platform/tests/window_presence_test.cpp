/*
 * Tests a registry of window captions that several processes share. The fixture points
 * XDG_RUNTIME_DIR at a folder of its own before any helper starts, so this process and its
 * children meet in the same registry. A test then registers captions here, lets a helper hold or
 * poll the same one, and compares what both sides report. A helper's first output line says how
 * its registration went and has to be read before anything is concluded about the registry.
 * Ownership must end with the object or with the process, however that process dies.
 */
#include "platform/WindowPresence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/Process.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using kavlo::testing::TempDir;
using kavlo::testing::testHelperPath;

// Upper limit for each wait on a child, in milliseconds. The waits return as soon as the event
// comes, so the full time is spent only when something has gone wrong.
constexpr int kWaitMs = 30000;

// The helper in "hold-window" or "poll-exists" mode; it ends when we close its stdin.
class Helper {
public:
    // Blocks until the helper has written one complete line. Data may arrive in pieces, hence the
    // loop on canReadLine() instead of a single wait. If the helper does not start, or ends
    // silently, the line stays empty and ready() is false.
    Helper(const char* mode, const QString& caption) {
        m_process.start(testHelperPath(), {QString::fromLatin1(mode), caption, QStringLiteral("60")});
        if (m_process.waitForStarted(kWaitMs))
            while (!m_process.canReadLine() && m_process.waitForReadyRead(kWaitMs)) {
            }
        m_firstLine = QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // A failed ASSERT leaves the test early, so a helper that is still running is ended here and
    // cannot go on holding its caption.
    ~Helper() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }
    bool ready() const { return m_firstLine == u"ready"; }
    const QString& firstLine() const { return m_firstLine; }
    // Closing the channel gives the helper end-of-file on its stdin. A crash, a timeout or a
    // non-zero exit code all count as failure.
    bool endNormally() {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(kWaitMs) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }
    // Waiting matters: once it returns true the process is gone and the kernel has closed its
    // files, so the caller may check the registry at once. The exit status is not looked at, since
    // a killed process never ends normally.
    bool killHard() {
        m_process.kill();  // SIGKILL: no destructor runs
        return m_process.waitForFinished(kWaitMs);
    }

private:
    QProcess m_process;
    QString m_firstLine;
};

// What a second process answers to `exists`.
std::optional<bool> existsElsewhere(const QString& caption) {
    QProcess p;
    p.start(testHelperPath(), {QStringLiteral("exists"), caption});
    // No answer is kept apart from "no": nullopt equals neither true nor false, so a helper that
    // fails makes either expectation fail.
    if (!p.waitForFinished(kWaitMs) || p.exitCode() != 0) return std::nullopt;
    const QByteArray out = p.readAllStandardOutput().trimmed();
    if (out != "1" && out != "0") return std::nullopt;
    return out == "1";
}

// Every test gets a registry of its own through XDG_RUNTIME_DIR; helpers inherit it.
class WindowPresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFileInfo(testHelperPath()).isExecutable()) << testHelperPath().toStdString();
        // The value is copied because setenv may invalidate the pointer from getenv. An unset
        // variable leaves m_saved empty, which TearDown tells apart from one set to an empty
        // string.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) m_saved = v;
        ::setenv("XDG_RUNTIME_DIR", runtime.path().toUtf8().constData(), 1);
    }
    void TearDown() override {
        if (m_saved)
            ::setenv("XDG_RUNTIME_DIR", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    // Nothing is put between the two parts, so this relies on runtime.path() ending in a slash.
    QString registry() const { return runtime.path() + QStringLiteral("kavlo/windows/"); }

    TempDir runtime;
    // The process id keeps runs side by side apart, which matters where the registry is a folder
    // shared by all of a user's runs.
    const QString caption = QStringLiteral("Probe window ") + QString::number(::getpid());

private:
    std::optional<std::string> m_saved;
};

TEST_F(WindowPresenceTest, OtherProcessHoldsCaptionUntilItEnds) {
    // The killed pass shows that a caption is freed by the end of the process itself, not by
    // clean-up code in it. The first pass leaves nothing behind: its last object goes at the end
    // of the loop body, before the second pass starts.
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "killed" : "ends normally");
        EXPECT_FALSE(WindowPresence::exists(caption));
        auto holder = std::make_unique<Helper>("hold-window", caption);
        ASSERT_TRUE(holder->ready()) << holder->firstLine().toStdString();
        EXPECT_TRUE(WindowPresence::exists(caption));
        // Captions match exactly: one trailing space or a change of case makes a different window.
        EXPECT_FALSE(WindowPresence::exists(caption + QStringLiteral(" ")));
        EXPECT_FALSE(WindowPresence::exists(caption.toLower()));
        {
            WindowPresence second(caption);  // held elsewhere: not ours
            EXPECT_FALSE(second.owned());
            EXPECT_TRUE(WindowPresence::exists(caption));
        }
        // The refused object has been destroyed by now, and that must not have taken away the
        // holder's registration.
        EXPECT_TRUE(WindowPresence::exists(caption));

        ASSERT_TRUE(hard ? holder->killHard() : holder->endNormally());
        EXPECT_FALSE(WindowPresence::exists(caption));
        WindowPresence now(caption);
        EXPECT_TRUE(now.owned());
    }
}

TEST_F(WindowPresenceTest, OwnRegistrationIsSeenHereAndElsewhere) {
    {
        WindowPresence window(caption);
        ASSERT_TRUE(window.owned());
        EXPECT_EQ(window.caption(), caption);
        EXPECT_TRUE(WindowPresence::exists(caption));
        // Both views are checked, as a process may know its own registrations by other means than
        // a stranger does.
        EXPECT_EQ(existsElsewhere(caption), true);
        Helper other("hold-window", caption);
        EXPECT_EQ(other.firstLine(), u"not-owned");
    }
    EXPECT_FALSE(WindowPresence::exists(caption));
    EXPECT_EQ(existsElsewhere(caption), false);
}

// Within one process a caption can be owned twice, unlike across processes, where the second is
// refused. The registration must outlast the first object and end with the last.
TEST_F(WindowPresenceTest, SameCaptionTwiceInOneProcessLastsUntilBothGo) {
    auto first = std::make_unique<WindowPresence>(caption);
    auto second = std::make_unique<WindowPresence>(caption);
    EXPECT_TRUE(first->owned());
    EXPECT_TRUE(second->owned());
    first.reset();
    EXPECT_TRUE(WindowPresence::exists(caption));
    EXPECT_EQ(existsElsewhere(caption), true);
    second.reset();
    EXPECT_FALSE(WindowPresence::exists(caption));
    EXPECT_EQ(existsElsewhere(caption), false);
}

TEST_F(WindowPresenceTest, MovesCarryTheCaption) {
    const QString other = caption + QStringLiteral(" B");
    auto a = std::make_unique<WindowPresence>(caption);
    WindowPresence b(std::move(*a));
    // Reading the moved-from object is intended: it has to be left unowned and without a caption.
    EXPECT_FALSE(a->owned());
    EXPECT_TRUE(a->caption().isEmpty());
    EXPECT_TRUE(b.owned());
    a.reset();  // the moved-from object lets go of nothing
    EXPECT_TRUE(WindowPresence::exists(caption));

    // The target of the assignment owns a different caption, so the move has to give that up as
    // well as take the new one.
    WindowPresence c(other);
    c = std::move(b);  // c's own caption goes, b's comes along
    EXPECT_FALSE(WindowPresence::exists(other));
    EXPECT_TRUE(c.owned());
    EXPECT_EQ(c.caption(), caption);
    EXPECT_FALSE(b.owned());
    EXPECT_TRUE(WindowPresence::exists(caption));
    // Letting go early has the same effect as destruction, while the object itself lives on.
    c.release();
    EXPECT_FALSE(c.owned());
    EXPECT_FALSE(WindowPresence::exists(caption));

    WindowPresence empty;
    EXPECT_FALSE(empty.owned());
    WindowPresence moved(std::move(empty));
    EXPECT_FALSE(moved.owned());
}

TEST_F(WindowPresenceTest, ChangingTheCaption) {
    const QString next = caption + QStringLiteral(" - changed");
    WindowPresence window(caption);
    ASSERT_TRUE(window.owned());
    EXPECT_TRUE(window.setCaption(next));
    EXPECT_FALSE(WindowPresence::exists(caption));
    EXPECT_TRUE(WindowPresence::exists(next));
    EXPECT_EQ(existsElsewhere(next), true);
    EXPECT_EQ(existsElsewhere(caption), false);
    // Setting the caption already owned succeeds and must not drop the registration on the way.
    EXPECT_TRUE(window.setCaption(next));
    EXPECT_TRUE(WindowPresence::exists(next));

    // A caption another process holds: the old one is still given up, and a later try succeeds.
    auto holder = std::make_unique<Helper>("hold-window", caption);
    ASSERT_TRUE(holder->ready());
    // The object takes the new caption even when it cannot own it, so caption() alone does not
    // tell whether the window is registered.
    EXPECT_FALSE(window.setCaption(caption));
    EXPECT_EQ(window.caption(), caption);
    EXPECT_FALSE(WindowPresence::exists(next));
    ASSERT_TRUE(holder->endNormally());
    // The text is the same as in the failed call, yet it must be tried again: an equal caption may
    // be skipped only when it is owned.
    EXPECT_TRUE(window.setCaption(caption));
    EXPECT_TRUE(WindowPresence::exists(caption));
}

// A child that inherited the open registry file could keep its lock alive after this process let
// go. Both ways of starting a program are covered, QProcess and startProgram.
TEST_F(WindowPresenceTest, StartedProgramsDoNotKeepOurWindows) {
    auto window = std::make_unique<WindowPresence>(caption);
    ASSERT_TRUE(window->owned());
    QProcess viaQt;
    viaQt.start(testHelperPath(), {QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(viaQt.waitForStarted(kWaitMs));
    const process::StartResult ours = process::startProgram(
        testHelperPath(), {QStringLiteral("sleep"), QStringLiteral("30")}, runtime.path());
    ASSERT_TRUE(ours.started);

    // Has to happen while both children still run; after their end the check would prove nothing.
    window.reset();
    EXPECT_FALSE(WindowPresence::exists(caption));
    EXPECT_EQ(existsElsewhere(caption), false);

    ::kill(ours.pid, SIGKILL);
    viaQt.kill();
    viaQt.waitForFinished(kWaitMs);
}

TEST_F(WindowPresenceTest, RegistrationWinsAgainstBusyLookers) {
    // Each `exists` elsewhere holds a shared lock for a moment; no registration may fail on it.
    Helper looker("poll-exists", caption);
    ASSERT_TRUE(looker.ready());
    // Each round registers and lets go again, so the attempts fall at many different moments of
    // the helper's polling.
    for (int i = 0; i < 300; ++i) {
        WindowPresence window(caption);
        ASSERT_TRUE(window.owned()) << "attempt " << i;
    }
    EXPECT_TRUE(looker.endNormally());
}

TEST_F(WindowPresenceTest, FileNamesAndFolder) {
    const QString longCaption(150, QChar(u'x'));
    // Names are the lower-case hex of the UTF-8 bytes: in "Größe" the ö gives c3b6 and the ß c39f,
    // so five characters become 14 digits. 150 letters would need 300, more than the 255 bytes
    // usual for a file name, so "h" and a 64-digit SHA-256 stand in. As "h" is no hex digit, the
    // two forms cannot collide.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("RI3rOvavuDov"), QStringLiteral("524933724f76617675446f76")},
        {QStringLiteral("Größe"), QStringLiteral("4772c3b6c39f65")},
        {QString(100, QChar(u'a')), QString::fromLatin1(QByteArray(100, 'a').toHex())},
        {longCaption,
         QStringLiteral("h") +
             QString::fromLatin1(
                 QCryptographicHash::hash(longCaption.toUtf8(), QCryptographicHash::Sha256).toHex())},
    };
    for (const auto& [text, file] : cases) {
        EXPECT_EQ(WindowPresence::fileNameFor(text), file);
        EXPECT_FALSE(QFileInfo::exists(registry() + file));
        EXPECT_FALSE(WindowPresence::exists(text));
        EXPECT_FALSE(QFileInfo::exists(registry() + file)) << "looking must not create files";
        WindowPresence window(text);
        EXPECT_TRUE(window.owned());
        EXPECT_TRUE(QFileInfo::exists(registry() + file));
        EXPECT_EQ(existsElsewhere(text), true);
    }
    EXPECT_EQ(WindowPresence::registryFolder(), registry());
    // Both levels are checked, since the outer folder is created too and must be closed to other
    // users as well.
    for (const QString& dir : {runtime.path() + QStringLiteral("kavlo"), registry()}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir.toStdString();
    }
    // A name too long for a file on its own still works across processes.
    Helper holder("hold-window", longCaption);
    ASSERT_TRUE(holder.ready());
    EXPECT_TRUE(WindowPresence::exists(longCaption));
}

TEST_F(WindowPresenceTest, EmptyCaptionIsNeverAWindow) {
    // Braces make this an object; with parentheses it would declare a function.
    WindowPresence window{QString()};
    EXPECT_FALSE(window.owned());
    EXPECT_FALSE(WindowPresence::exists(QString()));
    EXPECT_EQ(WindowPresence::fileNameFor(QString()), QString());
}

TEST_F(WindowPresenceTest, FallsBackToTmpWithoutAnAbsoluteRuntimeFolder) {
    // The user id in the name gives each user a separate folder: for id 1000 it is
    // /tmp/kavlo-1000/windows/.
    const QString fallback = QStringLiteral("/tmp/kavlo-%1/windows/").arg(::geteuid());
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/run"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(WindowPresence::registryFolder(), fallback);
        {
            WindowPresence window(caption);
            EXPECT_TRUE(window.owned());
            // The helper inherits the changed variable and has to arrive at the same fallback by
            // itself.
            EXPECT_EQ(existsElsewhere(caption), true);
        }
        EXPECT_EQ(existsElsewhere(caption), false);
        QFile::remove(fallback + WindowPresence::fileNameFor(caption));  // ours alone, nobody races us
    }
}

TEST(EnsurePrivateFolder, AcceptsOnlyOurOwnRealFolder) {
    TempDir tmp;
    const auto bytes = [&](const char* name) {
        return QFile::encodeName(tmp.file(QString::fromLatin1(name)));
    };
    // lstat looks at the entry itself and does not follow a link. A missing entry gives 0, which
    // cannot be mistaken for 0700.
    const auto mode = [](const QByteArray& p) {
        struct stat st {};
        return ::lstat(p.constData(), &st) == 0 ? (st.st_mode & 0777) : 0u;
    };
    tmp.mkdir(QStringLiteral("open"));
    ::chmod(bytes("open").constData(), 0777);
    tmp.mkdir(QStringLiteral("target"));
    ASSERT_EQ(::symlink(bytes("target").constData(), bytes("link").constData()), 0);
    tmp.write(QStringLiteral("file"), "x");

    // A missing folder is created, and one of our own that is too open is narrowed from 0777 to
    // 0700.
    EXPECT_TRUE(detail::ensurePrivateFolder(bytes("new")));
    EXPECT_EQ(mode(bytes("new")), 0700u);
    EXPECT_TRUE(detail::ensurePrivateFolder(bytes("open")));
    EXPECT_EQ(mode(bytes("open")), 0700u);
    // Refused although the link leads to a folder of our own.
    EXPECT_FALSE(detail::ensurePrivateFolder(bytes("link")));
    EXPECT_FALSE(detail::ensurePrivateFolder(bytes("file")));
    // Only the last level is created, so a missing parent is a failure.
    EXPECT_FALSE(detail::ensurePrivateFolder(bytes("missing/child")));
    EXPECT_FALSE(detail::ensurePrivateFolder(QByteArray()));

    if (::geteuid() == 0) {  // only root can hand a folder to somebody else
        tmp.mkdir(QStringLiteral("foreign"));
        ASSERT_EQ(::chown(bytes("foreign").constData(), 65534, 65534), 0);
        // Root could use this folder despite its owner, so the refusal has to come from comparing
        // owners.
        EXPECT_FALSE(detail::ensurePrivateFolder(bytes("foreign")));
    }
}

}  // namespace
}  // namespace kavlo
