// QZ3xFileManager: deletes old hourly message files of the data folder and ends by itself.

#include <QApplication>
#include <memory>

#include "platform/ui/Forms.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "utilities/FManager30Main.h"

// Builds the forms as locals after the QApplication, publishes each through its global pointer and
// runs the event loop. Once the loop ends the pointers are cleared while the forms still exist;
// the forms then go in reverse order of creation, the main form last, all before the application
// object.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::startprogram();
    // Closing the last window does not end the loop; the quit handler given to the main form does.
    QApplication::setQuitOnLastWindowClosed(false);
    auto main = std::make_unique<kavlo::filemanager::TMain>();
    kavlo::filemanager::Main = main.get();
    auto language = std::make_unique<kavlo::TLanguageForm>();
    Language = language.get();
    auto password = std::make_unique<kavlo::TPasswordDlg>();
    kavlo::PasswordDlg = password.get();
    auto qzfe = std::make_unique<kavlo::TQZFE>();
    kavlo::QZFE = qzfe.get();
    auto settings = std::make_unique<kavlo::TSettingsForm>();
    kavlo::Settings = settings.get();
    main->setquithandler([] { QApplication::quit(); });
    main->show();
    const int rc = QApplication::exec();
    kavlo::Settings = nullptr;
    kavlo::QZFE = nullptr;
    kavlo::PasswordDlg = nullptr;
    Language = nullptr;
    kavlo::filemanager::Main = nullptr;
    return rc;
}
