// The QZ3xProgrammer program as installed, on a desktop with a window manager (openbox on its own
// Xvfb, see testing/with-window-manager): the display mirror's control characters, the all-zero
// record that a server start leaves included, are drawn as blank cells, like blanks. The picture of
// the terminal with its empty display goes to the test output folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "shared/QZ30QZFERecords.h"
#include "testing/DemoInstallation.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

constexpr int kZone = 1;

progdata record(std::uint8_t zone, const std::vector<char16_t>& chars) {
    progdata r{};
    r.zone = zone;
    for (std::size_t k = 0; k < 64; ++k) r.chars[k] = chars.empty() ? u'\0' : chars[k % chars.size()];
    return r;
}

// The mirror file with zone 0's record and the terminal's zone's, rewritten in place as the main
// program does.
bool writemirror(const QString& path, const progdata& shown) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    const progdata first = record(0, {u'-'});
    f.write(reinterpret_cast<const char*>(&first), sizeof first);
    f.write(reinterpret_cast<const char*>(&shown), sizeof shown);
    return f.flush();
}

QString xdotool(const QStringList& args) {
    QProcess x;
    x.start(QStandardPaths::findExecutable(QStringLiteral("xdotool")), args);
    if (!x.waitForFinished(5000) || x.exitCode() != 0) return {};
    return QString::fromLatin1(x.readAllStandardOutput()).trimmed();
}

QImage grab(WId window) {
    return QGuiApplication::primaryScreen()->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
}

int colours(const QImage& picture) {
    QSet<QRgb> seen;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) seen.insert(picture.pixel(x, y));
    return int(seen.size());
}

// The smallest rectangle holding every pixel in which the two pictures differ.
QRect difference(const QImage& a, const QImage& b) {
    QRect out;
    if (a.size() != b.size()) return QRect(QPoint(0, 0), a.size());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) out |= QRect(x, y, 1, 1);
    return out;
}

}  // namespace

TEST(TerminalProgram, ControlCharactersDrawAsBlankCells) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool missing";
    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    files::copyFile(kavlo::testing::programDir() + QStringLiteral("qz3xlanguage.qzw"),
                    d.iniFolder + QStringLiteral("qz3xlanguage.qzw"), true);
    {
        IniFile ini;
        ini.setPath(d.iniFolder + QStringLiteral("QZ3xProgrammer.ini"));
        ini.writeInteger(QStringLiteral("zone"), QStringLiteral("zone"), kZone);
        ASSERT_TRUE(ini.save());
    }
    const QString mirror = d.dataFolder + QStringLiteral("QZ20Prog.qzw");
    ASSERT_TRUE(writemirror(mirror, record(kZone, {u' '})));

    // The launcher bar the terminal watches, held by a second process.
    QProcess launcher;
    launcher.setProcessEnvironment(d.processEnvironment());
    launcher.start(kavlo::testing::testHelperPath(), {QStringLiteral("hold-window"), QStringLiteral("RI3rOvavuDov"), QStringLiteral("60")});
    ASSERT_TRUE(launcher.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return launcher.canReadLine(); }, 60s));

    QProcess terminal;
    QProcessEnvironment env = d.processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    terminal.setProcessEnvironment(env);
    terminal.setProcessChannelMode(QProcess::ForwardedChannels);
    terminal.start(kavlo::testing::programDir() + QStringLiteral("QZ3xProgrammer"), {});
    ASSERT_TRUE(terminal.waitForStarted());
    WId window = 0;
    ASSERT_TRUE(waitUntil([&] {
        const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(terminal.processId()), QStringLiteral("--name"),
                                       QStringLiteral("^Programmer ")});
        window = found.section(QLatin1Char('\n'), 0, 0).toULongLong();
        return window != 0;
    }, 90s));

    // The window active, as when a person works with it, so that its look stays the same.
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    // Settled: painted, and the same picture over a second (the active look is checked every half
    // second). A window not painted yet shows one colour, and that one stays too.
    const auto settled = [&](QImage& picture) {
        return waitUntil([&] {
            const QImage a = grab(window);
            QThread::msleep(1000);
            picture = grab(window);
            return !picture.isNull() && a == picture && colours(picture) > 10;
        }, 60s);
    };
    QImage blanks;
    ASSERT_TRUE(settled(blanks));

    // Letters show where the display is: the cells are the part of the window they change.
    ASSERT_TRUE(writemirror(mirror, record(kZone, {u'A', u'W', u'8'})));
    ASSERT_TRUE(waitUntil([&] { return !difference(blanks, grab(window)).isEmpty(); }, 60s));
    QImage letters;
    ASSERT_TRUE(settled(letters));
    const QRect display = difference(blanks, letters);
    ASSERT_FALSE(display.isEmpty());
    // Only the display changed (4 x 16 cells), not the window's whole look.
    ASSERT_LT(display.width() * display.height(), blanks.width() * blanks.height() / 3) << display.width() << "x" << display.height();

    struct Case {
        const char* what;
        std::vector<char16_t> chars;
    };
    const Case cases[] = {
        {"the all-zero record of a server start", {}},
        {"other control characters", {u'\x01', u'\x07', u'\x09', u'\x0A', u'\x0D', u'\x1B', u'\x1F', u'\x7F', u'\x85', u'\x9F'}},
    };
    const QString out = qEnvironmentVariable("KAVLO_TEST_OUTPUT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writemirror(mirror, record(kZone, {u'A', u'W', u'8'})));
        ASSERT_TRUE(waitUntil([&] { return grab(window).copy(display) == letters.copy(display); }, 60s));
        ASSERT_TRUE(writemirror(mirror, record(kZone, c.chars)));
        QImage shown;
        ASSERT_TRUE(waitUntil([&] { return (shown = grab(window)).copy(display) != letters.copy(display); }, 60s));
        // The first change seen may be a repaint under way: the picture once it stays.
        ASSERT_TRUE(settled(shown));
        EXPECT_EQ(difference(blanks.copy(display), shown.copy(display)), QRect());
        if (c.chars.empty() && !out.isEmpty() && QDir().mkpath(out)) shown.save(out + QStringLiteral("/terminal_empty_display.png"));
    }

    // The terminal ends with the launcher bar.
    launcher.closeWriteChannel();
    launcher.waitForFinished(10000);
    EXPECT_TRUE(terminal.waitForFinished(60000));
    EXPECT_EQ(terminal.exitCode(), 0);
}
