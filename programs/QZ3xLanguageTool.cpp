// QZ3xLanguageTool: the editor of the language files and the display's include-file compiler.

#include <QApplication>

#include "platform/ui/Forms.h"
#include "utilities/Lang30Compile.h"
#include "utilities/LangTool30Main.h"

// Runs the editor with both forms as locals of main, reachable through global pointers. The
// pointers are cleared after the loop, before the compile form and then the tool form are
// destroyed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::startprogram();
    kavlo::languagetool::TLanguageTool tool;
    kavlo::languagetool::LanguageTool = &tool;
    kavlo::languagetool::TLangCompile compile;
    kavlo::languagetool::LangCompile = &compile;
    tool.show();
    const int rc = QApplication::exec();
    kavlo::languagetool::LangCompile = nullptr;
    kavlo::languagetool::LanguageTool = nullptr;
    return rc;
}
