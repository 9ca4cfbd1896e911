// The setup editor with its tree editor opened, for program tests that need it open in a process
// of its own: after the main window's first activation it opens the tree editor modally, as the
// button does, and reports on stdout:
//   deved        the tree editor is shown
//   editlink N   the property sheet got the navigation pad's state N (0 or 1)
//   sheet T      the property sheet is shown, on tab T
//   picked T     a click on the first zone row shows the property sheet on tab T
//   ended        the event loop has ended

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30Program.h"
#include "setupeditor/SetupEd30PropMask.h"

using namespace kavlo::setupeditor;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::answerMessagesUnattended();
    QApplication::setQuitOnLastWindowClosed(false);
    {
        SetupEdProgram program;
        Main->show();
        bool opened = false, shown = false, picked = false, sheetup = false;
        int editlink = -1;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!opened && !Main->firstactivation()) {
                opened = true;
                // Clicks reach the windows through the window system, modal checks included.
                QTimer::singleShot(0, Main, [] {
                    QTest::mouseClick(Main->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                      Main->Button2->mapTo(Main, Main->Button2->rect().center()));
                });
            }
            if (!shown && DevEd && DevEd->isVisible()) {
                shown = true;
                std::printf("deved\n");
            }
            // One tick after the sheet shows: its first activation, which follows the show, has run.
            const bool up = shown && PropMask && PropMask->isVisible();
            if (up && !picked && sheetup) {
                picked = true;
                std::printf("sheet %d\n", PropMask->PageControl1->currentIndex());
                const TreeRows& rows = DevEd->model().rows();
                for (int r = 1; r < rows.rowCount(); ++r) {
                    if (DevEd->getdevice(rows.slot(r)).typ != 4) continue;
                    kavlo::ui::Grid* g = DevEd->AdvStringGrid1;
                    g->scrollToRow(r);
                    const QPoint at = g->mapTo(DevEd, g->cellRect(ColDevice, r).center());
                    QTest::mouseClick(DevEd->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
                    std::printf("picked %d\n", PropMask->PageControl1->currentIndex());
                    break;
                }
            }
            sheetup = up;
            const int e = PropMask && PropMask->editlink() ? 1 : 0;
            if (shown && e != editlink) {
                editlink = e;
                std::printf("editlink %d\n", e);
            }
            std::fflush(stdout);
        });
        poll.start();
        QApplication::exec();
    }
    std::printf("ended\n");
    std::fflush(stdout);
    return 0;
}
