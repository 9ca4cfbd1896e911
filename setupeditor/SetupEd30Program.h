#pragma once
// The setup editor's forms and services, created in the program's order with their global
// pointers; the program's main and the tests that run the program in one process build it.

#include <memory>

namespace kavlo {
class TLanguageForm;
class TPasswordDlg;
class TQZFE;
class TQZMsg;
class TSettingsForm;
class TSetup;
}  // namespace kavlo

namespace kavlo::setupeditor {

class TDevEd;
class TMain;
class TPropMask;
class TWert;

class SetupEdProgram {
public:
    // Needs a QApplication. Every form but Main stays hidden.
    SetupEdProgram();
    // Destroys the forms in reverse order and clears the global pointers.
    ~SetupEdProgram();
    SetupEdProgram(const SetupEdProgram&) = delete;
    SetupEdProgram& operator=(const SetupEdProgram&) = delete;

    static constexpr const char* MessageCaption = "QZ3xSetupEd";

private:
    std::unique_ptr<TMain> m_main;
    std::unique_ptr<TLanguageForm> m_language;
    std::unique_ptr<TQZMsg> m_qzmsg;
    std::unique_ptr<TPasswordDlg> m_password;
    std::unique_ptr<TQZFE> m_qzfe;
    std::unique_ptr<TSettingsForm> m_settings;
    std::unique_ptr<TSetup> m_setup;
    std::unique_ptr<TDevEd> m_deved;
    std::unique_ptr<TPropMask> m_propmask;
    std::unique_ptr<TWert> m_wert;
};

}  // namespace kavlo::setupeditor
