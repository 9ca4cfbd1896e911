// QZ3xProgrammer: the remote terminal of a zone controller's display and keypad. Creates its forms
// in order and runs the event loop; the main form's first activation does the rest.

#include <QApplication>
#include <exception>
#include <memory>

#include "platform/ui/Forms.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "tools/Prog30Main.h"

namespace {

void showexception(const QString& text) {
    kavlo::ui::messageBox(nullptr, text, QApplication::applicationName(), kavlo::ui::Buttons::Ok,
                          kavlo::ui::Icon::Error);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::answerMessagesUnattended();
    QApplication::setApplicationName(QLatin1String(kavlo::programmer::TMain::Title));
    try {
        auto main = std::make_unique<kavlo::programmer::TMain>();
        kavlo::programmer::Main = main.get();
        auto language = std::make_unique<kavlo::TLanguageForm>();
        Language = language.get();
        auto password = std::make_unique<kavlo::TPasswordDlg>();
        kavlo::PasswordDlg = password.get();
        auto qzfe = std::make_unique<kavlo::TQZFE>();
        kavlo::QZFE = qzfe.get();
        auto settings = std::make_unique<kavlo::TSettingsForm>();
        kavlo::Settings = settings.get();

        main->show();
        QApplication::exec();

        kavlo::Settings = nullptr;
        kavlo::QZFE = nullptr;
        kavlo::PasswordDlg = nullptr;
        Language = nullptr;
        kavlo::programmer::Main = nullptr;
    } catch (const std::exception& e) {
        showexception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showexception(QString());
    }
    return 0;
}
