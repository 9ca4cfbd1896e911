// The setup editor (its tree editor opened) and the 3D view started from the program folder on a
// demo installation whose system setup file cannot be used: each says so in a message box over its
// window and logs it; a missing or empty file is a new installation's setup and is not reported.
// Run on a desktop with a window manager; the boxes' pictures are kept in the test's output folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Language.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/DesktopWindows.h"

using namespace kavlo;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;
using Window = kavlo::testing::DesktopWindow;
using kavlo::testing::windowsOf;

namespace {

QString outputFolder() {
    const QString dir = kavlo::envValue("KAVLO_TEST_OUTPUT").value_or(QDir::tempPath() + QStringLiteral("/kavlo-setupfile-word"));
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

QString readText(const QString& path) { return QString::fromUtf8(kavlo::testing::readFile(path)); }

// What a person finds in place of the file.
enum class Made { Folder, RandomBytes, Missing, Empty, Giant };

bool make(const QString& path, Made m) {
    QFile::remove(path);
    QDir(path).removeRecursively();
    switch (m) {
        case Made::Folder:
            return QDir().mkpath(path);
        case Made::RandomBytes: {
            std::mt19937 gen(40);
            QByteArray b(40 * 1024, '\0');
            for (char& c : b) c = char(gen() & 0xFF);
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
        }
        case Made::Missing:
            return true;
        case Made::Empty: {
            QFile f(path);
            return f.open(QIODevice::WriteOnly);
        }
        case Made::Giant: {
            // 3 GB, sparse: nothing of it on the disk, but far more than any setup file.
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("[Header]\r\n") > 0 && f.resize(3LL << 30);
        }
    }
    return false;
}

struct Tool {
    const char* name;
    QString program;  // from the program folder, or the tests' folder
    QString logName;  // the program's own log
    QString said;     // what its box says, in part
};

class SetupFileWord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        kavlo::testing::DemoOptions o;
        o.viewer = true;
        o.unattended = true;
        d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, o);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        ASSERT_TRUE(files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"),
                                    d.iniFolder + QStringLiteral("qz3xlanguage.qzw"), true));
        qputenv("XDG_RUNTIME_DIR", d.runtimeFolder.toLocal8Bit());
        bar.setProcessEnvironment(d.processEnvironment());
        bar.start(kavlo::testing::testHelperPath(),
                  {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("300")});
        ASSERT_TRUE(bar.waitForStarted() && waitUntil([this] { return bar.canReadLine(); }, 20s));
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
        tools = {
            {"setup editor", kavlo::testing::programDir() + QStringLiteral("../tests/setupeditor_child"),
             QStringLiteral("QZ3xSetupEd-Log"), QStringLiteral("The system setup file")},
            {"3D view", kavlo::testing::programDir() + QStringLiteral("QZ3xVistane"), QStringLiteral("QZ3xVistane-Log"),
             QStringLiteral("Could not load Setup!")},
        };
    }
    void TearDown() override {
        TLanguage::reset();
        if (bar.state() != QProcess::NotRunning) {
            bar.kill();
            bar.waitForFinished();
        }
    }

    QProcessEnvironment env(bool attended) const {
        QProcessEnvironment e = d.processEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1:intercept_strndup=0"));
        if (attended) e.remove(QStringLiteral("KAVLO_MESSAGE_LOG"));
        return e;
    }
    QString setupFile() const { return d.dataFolder + QStringLiteral("QZ2XSystemSetup.qzw"); }
    QString logOf(const Tool& t) const {
        QString all;
        for (const QString& n : files::listFolder(d.logFolder, t.logName + QLatin1Char('*'))) all += readText(d.logFolder + n);
        return all;
    }
    static void end(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.kill();
        p.waitForFinished(20000);
    }

    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoInstallation d;
    QProcess bar;
    std::vector<Tool> tools;
};

}  // namespace

TEST_F(SetupFileWord, EachProgramSaysAndLogsWhyTheFileCannotBeUsed) {
    struct Case {
        const char* what;
        Made made;
        bool said;
    };
    const Case cases[] = {
        {"a folder", Made::Folder, true},
        {"40 KB of random bytes", Made::RandomBytes, true},
        {"a giant file of 3 GB", Made::Giant, true},
        {"no file: a new installation", Made::Missing, false},
        {"an empty file: a new installation", Made::Empty, false},
    };
    for (const Tool& t : tools) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + ", " + c.what);
            ASSERT_TRUE(make(setupFile(), c.made));
            QFile::remove(d.messageLog);
            QDir(d.logFolder).removeRecursively();
            QProcess p;
            p.setProcessEnvironment(env(false));
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(t.program, {});
            ASSERT_TRUE(p.waitForStarted());
            // Either way the load is over once the view says it cannot load or the tree is shown.
            const bool view = QString::fromLatin1(t.name) == QLatin1String("3D view");
            if (c.said || (view && c.made == Made::Missing)) {
                EXPECT_TRUE(waitUntil([&] { return readText(d.messageLog).contains(t.said); }, 60s))
                    << readText(d.messageLog).toStdString();
            } else {
                EXPECT_TRUE(waitUntil([&] { return WindowPresence::exists(QStringLiteral("QZ-Gfx-RC")) || p.canReadLine(); }, 60s));
                std::this_thread::sleep_for(1500ms);
                EXPECT_FALSE(readText(d.messageLog).contains(QStringLiteral("system setup file"))) << readText(d.messageLog).toStdString();
            }
            const QString logged = logOf(t);
            EXPECT_EQ(logged.contains(QStringLiteral("The system setup file")), c.said) << logged.toStdString();
            if (c.said) {
                EXPECT_TRUE(logged.contains(setupFile())) << logged.toStdString();
            }
            end(p);
        }
    }
}

// The box as a person meets it: over the program's window, on the desktop; its picture is kept.
TEST_F(SetupFileWord, TheBoxShowsOverTheWindow) {
    ASSERT_TRUE(make(setupFile(), Made::RandomBytes));
    for (const Tool& t : tools) {
        SCOPED_TRACE(t.name);
        QProcess p;
        p.setProcessEnvironment(env(true));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(t.program, {});
        ASSERT_TRUE(p.waitForStarted());
        // The box takes its owner's title: two windows of that title while it is open.
        std::vector<Window> box;
        const bool shown = waitUntil(
            [&] {
                const std::vector<Window> all = windowsOf(p.processId());
                box.clear();
                for (const Window& w : all)
                    for (const Window& v : all)
                        if (w.id != v.id && w.title == v.title && w.client.width() * w.client.height() <= v.client.width() * v.client.height())
                            box.push_back(w);
                return !box.empty();
            },
            60s);
        EXPECT_TRUE(shown) << "no box over the window";
        std::this_thread::sleep_for(500ms);  // painted
        const QString name = outputFolder() + QString::fromLatin1(t.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(name + QStringLiteral("-screen.png")));
        if (shown) {
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(box.front().id).save(name + QStringLiteral("-box.png")));
        }
        end(p);
    }
}
