// QZ3xHistory: the history viewer. Creates its forms in order and runs the event loop; the main
// form's first activation does the rest.

#include <QApplication>
#include <exception>

#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "platform/ui/Forms.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::answerMessagesUnattended();
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        kavlo::history::QZ3xHistoryProgram program;
        kavlo::history::Main->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        kavlo::ui::messageBox(nullptr, QString::fromLocal8Bit(e.what()), QStringLiteral("Kavlo History"),
                              kavlo::ui::Buttons::Ok, kavlo::ui::Icon::Error);
    } catch (...) {
        kavlo::ui::messageBox(nullptr, QString(), QStringLiteral("Kavlo History"), kavlo::ui::Buttons::Ok,
                              kavlo::ui::Icon::Error);
    }
    return 0;
}
