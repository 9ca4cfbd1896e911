// QZ3xVistane: the 3D view of the tube network with live device status. Sets the default surface
// format, creates its forms in order and runs the event loop; the main form's first activation
// does the rest.

#include <QSurfaceFormat>
#include <memory>

#include "history/Gfx30Purge.h"
#include "history/Gfx30Status.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "shared/QZ30Setup.h"
#include "tools/Gfx30Frontend.h"
#include "tools/Gfx30Main.h"
#include "tools/Gfx30Options.h"
#include "tools/ToolProgram.h"

namespace {

struct Forms {
    std::unique_ptr<kavlo::vistane::TMain> main;
    std::unique_ptr<kavlo::vistane::TGfxFront> front;
    std::unique_ptr<kavlo::vistane::TGfxOptions> options;
    std::unique_ptr<kavlo::history::TGfxPurge> purge;
    std::unique_ptr<kavlo::history::TGfxStatus> status;
    std::unique_ptr<kavlo::TLanguageForm> language;
    std::unique_ptr<kavlo::TPasswordDlg> password;
    std::unique_ptr<kavlo::TQZFE> qzfe;
    std::unique_ptr<kavlo::TSettingsForm> settings;
    std::unique_ptr<kavlo::TSetup> setup;

    ~Forms() {
        // The dialogs and the pad go before the main form, which owns the scene they point into.
        status.reset();
        purge.reset();
        options.reset();
        front.reset();
        main.reset();
        if (qzfe) qzfe->shutdown();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The fixed-function pipeline of the scene needs a compatibility context.
    QSurfaceFormat::setDefaultFormat(kavlo::vistane::surfaceformat());
    return kavlo::tools::runtool(argc, argv, [] {
        using namespace kavlo;
        QApplication::setApplicationName(QStringLiteral("QZ3xVistane"));
        auto f = std::make_unique<Forms>();
        f->main = std::make_unique<vistane::TMain>();
        vistane::Main = f->main.get();
        f->front = std::make_unique<vistane::TGfxFront>(f->main.get());
        vistane::GfxFront = f->front.get();
        // The dialogs are the view's own: they stay above it however often the scene is clicked.
        f->options = std::make_unique<vistane::TGfxOptions>(f->main.get(), f->main.get());
        vistane::GfxOptions = f->options.get();
        f->purge = std::make_unique<history::TGfxPurge>(f->main.get());
        history::GfxPurge = f->purge.get();
        f->status = std::make_unique<history::TGfxStatus>(f->main.get());
        history::GfxStatus = f->status.get();
        f->language = std::make_unique<TLanguageForm>();
        Language = f->language.get();
        f->password = std::make_unique<TPasswordDlg>();
        PasswordDlg = f->password.get();
        f->qzfe = std::make_unique<TQZFE>();
        QZFE = f->qzfe.get();
        f->settings = std::make_unique<TSettingsForm>();
        Settings = f->settings.get();
        f->setup = std::make_unique<TSetup>(*QZFE);
        Setup = f->setup.get();
        f->main->show();
        return f;
    });
}
