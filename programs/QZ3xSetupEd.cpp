// QZ3xSetupEd: the setup editor. Creates its forms in order, shows the main window and runs the
// event loop; the main window's first activation starts the rest.

#include <QApplication>
#include <exception>

#include "platform/ui/Forms.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30Program.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::answerMessagesUnattended();
    // The main window ends the program itself; hidden forms do not count.
    QApplication::setQuitOnLastWindowClosed(false);
    using kavlo::setupeditor::SetupEdProgram;
    try {
        SetupEdProgram program;
        kavlo::setupeditor::Main->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        kavlo::ui::messageBox(nullptr, QString::fromLocal8Bit(e.what()), QLatin1String(SetupEdProgram::MessageCaption),
                              kavlo::ui::Buttons::Ok, kavlo::ui::Icon::Error);
    } catch (...) {
        kavlo::ui::messageBox(nullptr, QString(), QLatin1String(SetupEdProgram::MessageCaption),
                              kavlo::ui::Buttons::Ok, kavlo::ui::Icon::Error);
    }
    return 0;
}
