// QZ3xHistory: the history viewer. Creates its forms in order and runs the event loop; the main
// form's first activation does the rest.

#include <memory>

#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "tools/ToolProgram.h"

int main(int argc, char** argv) {
    return kavlo::tools::runtool(argc, argv, [] {
        QApplication::setApplicationName(QStringLiteral("Kavlo History"));
        QApplication::setQuitOnLastWindowClosed(false);
        auto program = std::make_unique<kavlo::history::QZ3xHistoryProgram>();
        kavlo::history::Main->show();
        return program;
    });
}
