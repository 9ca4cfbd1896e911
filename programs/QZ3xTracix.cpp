// QZ3xTracix: the debugging tool. Creates its forms in order and runs the event loop; the main
// form's first activation does the rest.

#include <memory>

#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "tools/ToolProgram.h"
#include "tools/Tracix30ExtFrameViewer.h"
#include "tools/Tracix30Main.h"
#include "tools/Tracix30MsgEd.h"
#include "tools/Tracix30SendMsg.h"

namespace {

// Owns the tool's forms. The lambda in main fills it, publishes each form through a global
// pointer, shows the main form and hands the set to runtool. Members are destroyed in reverse
// order of declaration, so the main form goes last.
struct Forms {
    std::unique_ptr<kavlo::tracix::TMain> main;
    std::unique_ptr<kavlo::tracix::TExtFrameViewer> frameviewer;
    std::unique_ptr<kavlo::tracix::TMsgEd> msged;
    std::unique_ptr<kavlo::tracix::TSendMsg> sendmsg;
    std::unique_ptr<kavlo::TLanguageForm> language;
    std::unique_ptr<kavlo::TPasswordDlg> password;
    std::unique_ptr<kavlo::TQZFE> qzfe;
    std::unique_ptr<kavlo::TSettingsForm> settings;
};

}  // namespace

int main(int argc, char** argv) {
    return kavlo::tools::runtool(argc, argv, [] {
        namespace tx = kavlo::tracix;
        QApplication::setApplicationName(QLatin1String(tx::TMain::Caption));
        auto f = std::make_unique<Forms>();
        // The argument list can be read only once the application object exists. mid(1) drops the
        // program name: "prog a b" gives the form "a" and "b", and a start without arguments gives
        // an empty list.
        f->main = std::make_unique<tx::TMain>(kavlo::TSettings::instance(), QApplication::arguments().mid(1));
        tx::Main = f->main.get();
        f->frameviewer = std::make_unique<tx::TExtFrameViewer>();
        tx::ExtFrameViewer = f->frameviewer.get();
        f->msged = std::make_unique<tx::TMsgEd>();
        tx::MsgEd = f->msged.get();
        f->sendmsg = std::make_unique<tx::TSendMsg>();
        tx::SendMsg = f->sendmsg.get();
        f->language = std::make_unique<kavlo::TLanguageForm>();
        Language = f->language.get();
        f->password = std::make_unique<kavlo::TPasswordDlg>();
        kavlo::PasswordDlg = f->password.get();
        f->qzfe = std::make_unique<kavlo::TQZFE>();
        kavlo::QZFE = f->qzfe.get();
        f->settings = std::make_unique<kavlo::TSettingsForm>();
        kavlo::Settings = f->settings.get();
        f->main->show();
        // Returning the unique_ptr hands over ownership without moving the forms themselves, so
        // the raw pointers published above still point at them.
        return f;
    });
}
