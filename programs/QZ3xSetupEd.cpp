// QZ3xSetupEd: the setup editor. Creates its forms in order, shows the main window and runs the
// event loop; the main window's first activation starts the rest.

#include <memory>

#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30Program.h"
#include "tools/ToolProgram.h"

int main(int argc, char** argv) {
    return kavlo::tools::runtool(argc, argv, [] {
        using kavlo::setupeditor::SetupEdProgram;
        QApplication::setApplicationName(QLatin1String(SetupEdProgram::MessageCaption));
        // The main window ends the program itself; hidden forms do not count.
        QApplication::setQuitOnLastWindowClosed(false);
        auto program = std::make_unique<SetupEdProgram>();
        kavlo::setupeditor::Main->show();
        return program;
    });
}
