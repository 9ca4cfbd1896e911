// QZ3xFCCDisplay: the viewer of a CC's four screen texts. Creates its forms in order and runs the
// event loop; the main form's first activation does the rest.

#include <memory>

#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30SettingsForm.h"
#include "tools/FCCDisp30Main.h"
#include "tools/ToolProgram.h"

namespace {

struct Forms {
    std::unique_ptr<kavlo::fccdisplay::TMain> main;
    std::unique_ptr<kavlo::TSettingsForm> settings;
    std::unique_ptr<kavlo::TLanguageForm> language;
    std::unique_ptr<kavlo::TPasswordDlg> password;
};

}  // namespace

int main(int argc, char** argv) {
    return kavlo::tools::runtool(argc, argv, [] {
        auto f = std::make_unique<Forms>();
        f->main = std::make_unique<kavlo::fccdisplay::TMain>();
        kavlo::fccdisplay::Main = f->main.get();
        f->settings = std::make_unique<kavlo::TSettingsForm>();
        kavlo::Settings = f->settings.get();
        f->language = std::make_unique<kavlo::TLanguageForm>();
        Language = f->language.get();
        f->password = std::make_unique<kavlo::TPasswordDlg>();
        kavlo::PasswordDlg = f->password.get();
        f->main->show();
        return f;
    });
}
