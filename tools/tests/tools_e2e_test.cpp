// Once end to end: Kavlo3x as its own process on a demo installation, linked to a fake controller
// that announces zone 3 and answers keys as the zone's display does; the terminal and the CC screen
// viewer in this process on the demo's folders, and the debugging tool's send window. A key goes out through the send queue, the engine
// and the link; the display's answer comes back through CAN scan 2 into QZ20Prog.qzw and the
// terminal's cells; a screen text reaches the viewer; both close when Kavlo3x ends.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>
#include <chrono>

#include "platform/Files.h"
#include "platform/WindowPresence.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30QZFE.h"
#include "testing/DemoInstallation.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/RunningKavlo3x.h"
#include "testing/TempDir.h"
#include "tools/FCCDisp30Main.h"
#include "tools/Prog30Main.h"
#include "tools/Tracix30SendMsg.h"

using namespace kavlo;
using kavlo::testing::FakeController;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// The display's row of the terminal as text.
QString row(const programmer::TMain& t, int r) {
    QString s;
    for (int c = 0; c < programmer::kColumns; ++c) s += t.AdvStringGrid1->cell(c, r);
    return s;
}

// A key as the engine sends it. Polled with waitUntil: the fake's own waits would stop this
// thread's timers, and with them the terminal.
bool keyFrame(const kavlo::testing::Observed& o, std::uint8_t key) {
    for (const auto& f : o.framesWithCmd(61)) {
        const auto d = f.data();
        if (f.sender() == 0x03FF && f.receiver() == 0x0300 && d.size() == 1 && d[0] == key) return true;
    }
    return false;
}

TEST(ToolsEndToEnd, TerminalAndViewerWithTheRunningProgram) {
    FakeController::Config cfg;
    cfg.zones = {3};
    cfg.keypadEcho = true;
    FakeController fake(cfg);
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();

    kavlo::testing::TempDir tmp;
    kavlo::testing::DemoOptions options;
    options.unattended = true;
    const auto d = kavlo::testing::makeDemoInstallation(tmp.path(), fake.port(), options);
    ASSERT_TRUE(d.ok()) << d.error.toStdString();
    const kavlo::testing::DemoEnvironment env(d);

    kavlo::testing::RunningKavlo3x kavlo3x(d);
    QString why;
    const auto started = kavlo3x.start(fake, why);
    if (started == kavlo::testing::RunningKavlo3x::Result::Busy) GTEST_SKIP() << "another Kavlo3x runs on this machine";
    ASSERT_EQ(started, kavlo::testing::RunningKavlo3x::Result::Ready) << why.toStdString();

    TQZFE fe;
    QZFE = &fe;
    TSettings terminalSettings;
    TSettings viewerSettings;
    auto terminal = std::make_unique<programmer::TMain>(terminalSettings);
    auto viewer = std::make_unique<fccdisplay::TMain>(viewerSettings);
    struct Clear {
        ~Clear() { QZFE = nullptr; }
    } clear;
    viewer->show();
    terminal->show();
    terminal->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return !terminal->Edit1->text().isEmpty(); }, 10s));
    terminal->Edit1->setText(QStringLiteral("3"));

    // The activation key, then the display's answer in the cells.
    ASSERT_TRUE(waitUntil([&] { return keyFrame(fake.observed(), ':'); }, 30s)) << [&] {
        std::string out = "terminal visible " + std::to_string(terminal->isVisible()) + " zone " +
                          terminal->Edit1->text().toStdString() + " data " + fe.getdbdir().toStdString() + "\n";
        for (const auto& f : fake.observed().framesWithCmd(61))
            out += "61 from " + std::to_string(f.sender()) + " to " + std::to_string(f.receiver()) + "\n";
        for (const QString& n : files::listFolder(d.canFolder, QStringLiteral("*")))
            out += n.toStdString() + " " + std::to_string(QFileInfo(d.canFolder + n).size()) + "\n";
        return out;
    }();
    // CAN scan 2 follows the message file from where it finds it when it starts: an answer that came
    // before is not its to show, so the activation key goes again until the display answers.
    const auto ready = [&] { return row(*terminal, 0).startsWith(QStringLiteral("Ready")); };
    for (int i = 0; i < 10 && !waitUntil(ready, 3s); ++i) terminal->sendkey(':');
    ASSERT_TRUE(ready())
        << row(*terminal, 0).toStdString() << [&] {
               std::string out;
               for (const QString& n : files::listFolder(d.canFolder, QStringLiteral("*")))
                   out += n.toStdString() + " " + std::to_string(QFileInfo(d.canFolder + n).size()) + "\n";
               out += "prog " + std::to_string(QFileInfo(d.dataFolder + QStringLiteral("QZ20Prog.qzw")).size());
               return out;
           }();

    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(terminal->Dummy, &key);
    ASSERT_TRUE(waitUntil([&] { return keyFrame(fake.observed(), 'A'); }, 30s));
    EXPECT_TRUE(waitUntil([&] { return terminal->AdvStringGrid1->cell(0, 1) == QStringLiteral("A"); }, 30s));
    // The cursor blinks in the next cell.
    EXPECT_TRUE(waitUntil([&] {
        return terminal->AdvStringGrid1->cellColor(1, 1) == QColor(128, 128, 128);
    }, 10s));

    // A screen text of screen 2 of CC 1 in the viewer's upper right screen.
    ASSERT_TRUE(waitUntil([&] { return viewer->ccnumber() == 1; }, 10s));
    ASSERT_TRUE(fake.send(fake.screenText(2, 1, QByteArray("hello screen two\n"))));
    EXPECT_TRUE(waitUntil([&] { return viewer->RichEdit3->toPlainText().contains(QStringLiteral("hello screen two")); },
                          30s))
        << viewer->RichEdit3->toPlainText().toStdString();

    // A group of the debugging tool's send window goes out through the queue and the link with the
    // templates' fields, in slot order.
    auto sendmsg = std::make_unique<tracix::TSendMsg>();
    sendmsg->show();
    sendmsg->FormActivate();
    const auto type = [&](int row, int col, const QString& text) {
        sendmsg->Grid1->setCell(col, row, text);
        sendmsg->Grid1EditCellDone(col, row);
    };
    for (const int row : {2, 5}) {
        type(row, 0, QStringLiteral("3"));
        type(row, 1, QStringLiteral("252"));
        type(row, 2, QStringLiteral("0"));
        type(row, 3, QStringLiteral("46"));
        type(row, 5, QStringLiteral("04"));
        type(row, 6, QString::number(row));
        type(row, 15, QStringLiteral("2"));
        type(row, 17, QStringLiteral("5"));
        type(row, 18, QStringLiteral("9"));
    }
    sendmsg->Grid1ButtonClick(19, 5);
    const auto templates = [&] {
        std::vector<int> got;
        for (const auto& f : fake.observed().framesWithCmd(0x46)) {
            const auto dd = f.data();
            if (f.sender() == 0x03FC && f.receiver() == 0x0300 && dd.size() == 2 && dd[0] == 4) got.push_back(dd[1]);
        }
        return got;
    };
    EXPECT_TRUE(waitUntil([&] { return templates().size() == 2; }, 30s));
    EXPECT_EQ(templates(), (std::vector<int>{2, 5}));
    sendmsg->hide();

    // Kavlo3x ends: both close.
    ASSERT_TRUE(kavlo3x.stop());
    // Each at its own watchdog's ticks: the terminal looks at two of every four, the viewer at each.
    int terminalTicks = 0, viewerTicks = 0;
    QObject::connect(&terminal->Timer1, &QTimer::timeout, terminal.get(), [&] { ++terminalTicks; });
    QObject::connect(&viewer->Timer2, &QTimer::timeout, viewer.get(), [&] { ++viewerTicks; });
    EXPECT_TRUE(waitUntil([&] { return !terminal->isVisible() && !viewer->isVisible(); }, 60s));
    EXPECT_LE(terminalTicks, 3);
    EXPECT_LE(viewerTicks, 1);
}

}  // namespace
