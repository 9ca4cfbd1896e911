#include "setupeditor/SetupEd30Program.h"

#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30PropMask.h"
#include "setupeditor/SetupEd30Wert.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

SetupEdProgram::SetupEdProgram() {
    setprogramending(false);
    m_main = std::make_unique<TMain>();
    Main = m_main.get();
    m_language = std::make_unique<TLanguageForm>();
    ::Language = m_language.get();
    m_qzmsg = std::make_unique<TQZMsg>(m_main.get());
    QZMsg = m_qzmsg.get();
    m_password = std::make_unique<TPasswordDlg>();
    PasswordDlg = m_password.get();
    m_qzfe = std::make_unique<TQZFE>();
    QZFE = m_qzfe.get();
    m_settings = std::make_unique<TSettingsForm>();
    Settings = m_settings.get();
    m_setup = std::make_unique<TSetup>(*m_qzfe);
    Setup = m_setup.get();
    m_deved = std::make_unique<TDevEd>(*m_qzfe, m_main.get());
    DevEd = m_deved.get();
    m_propmask = std::make_unique<TPropMask>();
    PropMask = m_propmask.get();
    m_wert = std::make_unique<TWert>(m_main.get());
    Wert = m_wert.get();
}

SetupEdProgram::~SetupEdProgram() {
    Wert = nullptr;
    m_wert.reset();
    PropMask = nullptr;
    m_propmask.reset();
    DevEd = nullptr;
    m_deved.reset();
    Setup = nullptr;
    m_setup.reset();
    Settings = nullptr;
    m_settings.reset();
    QZFE = nullptr;
    m_qzfe.reset();
    PasswordDlg = nullptr;
    m_password.reset();
    QZMsg = nullptr;
    m_qzmsg.reset();
    ::Language = nullptr;
    m_language.reset();
    Main = nullptr;
    m_main.reset();
}

}  // namespace kavlo::setupeditor
