// QZ3xFCCDisplay: the viewer of a CC's four screen texts. Creates its forms in order and runs the
// event loop; the main form's first activation does the rest.

#include <QApplication>
#include <exception>
#include <memory>

#include "platform/ui/Forms.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30SettingsForm.h"
#include "tools/FCCDisp30Main.h"

namespace {

void showexception(const QString& text) {
    kavlo::ui::messageBox(nullptr, text, QApplication::applicationName(), kavlo::ui::Buttons::Ok,
                          kavlo::ui::Icon::Error);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::answerMessagesUnattended();
    try {
        auto main = std::make_unique<kavlo::fccdisplay::TMain>();
        kavlo::fccdisplay::Main = main.get();
        auto settings = std::make_unique<kavlo::TSettingsForm>();
        kavlo::Settings = settings.get();
        auto language = std::make_unique<kavlo::TLanguageForm>();
        Language = language.get();
        auto password = std::make_unique<kavlo::TPasswordDlg>();
        kavlo::PasswordDlg = password.get();

        main->show();
        QApplication::exec();

        kavlo::PasswordDlg = nullptr;
        Language = nullptr;
        kavlo::Settings = nullptr;
        kavlo::fccdisplay::Main = nullptr;
    } catch (const std::exception& e) {
        showexception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showexception(QString());
    }
    return 0;
}
