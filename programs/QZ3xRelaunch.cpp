// QZ3xRelaunch: restarts the control-centre program after a countdown.

#include <QApplication>

#include "platform/ui/Forms.h"
#include "utilities/Relaunch30Main.h"

// Shows a single form and runs the event loop until the form's quit handler ends it; closing the
// window alone does not.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::startprogram();
    QApplication::setQuitOnLastWindowClosed(false);
    kavlo::relaunch::TMain main;
    kavlo::relaunch::Main = &main;
    main.setquithandler([] { QApplication::quit(); });
    main.show();
    const int rc = QApplication::exec();
    kavlo::relaunch::Main = nullptr;
    return rc;
}
