// QZ3xProgrammer: the remote terminal of a zone controller's display and keypad. Creates its forms
// in order and runs the event loop; the main form's first activation does the rest.

#include <memory>

#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "tools/Prog30Main.h"
#include "tools/ToolProgram.h"

namespace {

struct Forms {
    std::unique_ptr<kavlo::programmer::TMain> main;
    std::unique_ptr<kavlo::TLanguageForm> language;
    std::unique_ptr<kavlo::TPasswordDlg> password;
    std::unique_ptr<kavlo::TQZFE> qzfe;
    std::unique_ptr<kavlo::TSettingsForm> settings;
};

}  // namespace

int main(int argc, char** argv) {
    return kavlo::tools::runtool(argc, argv, [] {
        QApplication::setApplicationName(QLatin1String(kavlo::programmer::TMain::Title));
        auto f = std::make_unique<Forms>();
        f->main = std::make_unique<kavlo::programmer::TMain>();
        kavlo::programmer::Main = f->main.get();
        f->language = std::make_unique<kavlo::TLanguageForm>();
        Language = f->language.get();
        f->password = std::make_unique<kavlo::TPasswordDlg>();
        kavlo::PasswordDlg = f->password.get();
        f->qzfe = std::make_unique<kavlo::TQZFE>();
        kavlo::QZFE = f->qzfe.get();
        f->settings = std::make_unique<kavlo::TSettingsForm>();
        kavlo::Settings = f->settings.get();
        f->main->show();
        return f;
    });
}
