// QZ20StationPanel: the full-screen panel of one 2.x station. Creates its forms in order, runs
// the event loop and, at the end, stops the panel's threads before any form they use goes.

#include <QApplication>
#include <memory>

#include "platform/ui/Program.h"
#include "shared/QZ30PassWord.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20Language.h"
#include "stationpanel/QZ20QZFE.h"
#include "stationpanel/QZ20Settings.h"
#include "stationpanel/QZ20Setup.h"
#include "stationpanel/QZ20allgFunkt.h"
#include "stationpanel/StationPanel20Alert.h"
#include "stationpanel/StationPanel20Main.h"
#include "stationpanel/StationPanel20KelmarModul.h"
#include "stationpanel/StationPanel20OptionsForm.h"

namespace {

namespace sp = kavlo::panel;

struct Forms {
    // The ini store serves the main form's creation (its default file), so it is made first;
    // the windows follow in the program's order.
    std::unique_ptr<sp::TFormIni> formini = std::make_unique<sp::TFormIni>();
    std::unique_ptr<sp::TMain> main;
    std::unique_ptr<sp::TQZ20Fkts> fkts;
    std::unique_ptr<sp::TLanguage> language;
    std::unique_ptr<sp::TSettings> settings;
    std::unique_ptr<kavlo::TPasswordDlg> password;
    std::unique_ptr<sp::TOptions> options;
    std::unique_ptr<sp::TQZFE> qzfe;
    std::unique_ptr<sp::TSetup> setup;
    std::unique_ptr<sp::TAlert> alert;
    std::unique_ptr<sp::TKelmarModul> kelmar;

    ~Forms() {
        // The threads end first; then the forms go, the main form last.
        if (main) main->shutdown();
        sp::KelmarModul = nullptr;
        kelmar.reset();
        sp::Alert = nullptr;
        alert.reset();
        sp::Setup = nullptr;
        setup.reset();
        sp::QZFE = nullptr;
        qzfe.reset();
        sp::Options = nullptr;
        options.reset();
        kavlo::PasswordDlg = nullptr;
        password.reset();
        sp::Settings = nullptr;
        settings.reset();
        language.reset();
        sp::QZ20Fkts = nullptr;
        fkts.reset();
        sp::Main = nullptr;
        main.reset();
        sp::FormIni = nullptr;
    }
};

std::unique_ptr<Forms> build() {
    auto f = std::make_unique<Forms>();
    sp::FormIni = f->formini.get();
    f->main = std::make_unique<sp::TMain>();
    sp::Main = f->main.get();
    f->fkts = std::make_unique<sp::TQZ20Fkts>();
    sp::QZ20Fkts = f->fkts.get();
    f->language = std::make_unique<sp::TLanguage>();
    sp::Language = f->language.get();
    f->settings = std::make_unique<sp::TSettings>(*f->formini);
    sp::Settings = f->settings.get();
    f->password = std::make_unique<kavlo::TPasswordDlg>();
    kavlo::PasswordDlg = f->password.get();
    f->options = std::make_unique<sp::TOptions>(*f->formini);
    sp::Options = f->options.get();
    f->qzfe = std::make_unique<sp::TQZFE>(*f->formini);
    f->setup = std::make_unique<sp::TSetup>(*f->qzfe);
    sp::Setup = f->setup.get();
    sp::QZFE = f->qzfe.get();
    f->alert = std::make_unique<sp::TAlert>(f->main.get());
    sp::Alert = f->alert.get();
    f->kelmar = std::make_unique<sp::TKelmarModul>();
    sp::KelmarModul = f->kelmar.get();

    sp::TMain::Links links;
    sp::TOptions* options = f->options.get();
    sp::TKelmarModul* kelmar = f->kelmar.get();
    links.options = options;
    links.passwordok = [options] { return options->passwordok(); };
    links.showoptions = [options] { options->ShowModal(); };
    links.startreader = [kelmar] { kelmar->start(); };
    // Closing the port joins the serial receive thread.
    links.stopreader = [kelmar] { kelmar->FormCloseQuery(); };
    f->main->setlinks(std::move(links));
    f->main->showMaximized();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    return kavlo::ui::runprogram(argc, argv, [] {
        QApplication::setApplicationName(QLatin1String(sp::TMain::Caption));
        return build();
    });
}
