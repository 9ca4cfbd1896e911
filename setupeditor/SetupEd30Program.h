#pragma once
// The setup editor's forms and services, created in the program's order with their global
// pointers; the program's main and the tests that run the program in one process build it.

#include "platform/ProgramPart.h"

namespace kavlo {
class TLanguageForm;
class TPasswordDlg;
class TQZFE;
class TQZMsg;
class TSettingsForm;
class TSetup;
}  // namespace kavlo

namespace kavlo::setupeditor {

class TBlockTrans;
class TDevEd;
class TDownload;
class TMain;
class TProgStatNames;
class TPropMask;
class TSetupPrint;
class TUsers;
class TWert;

class SetupEdProgram {
public:
    // Needs a QApplication. Every form but Main stays hidden.
    SetupEdProgram();
    // The forms go in reverse order, each global pointer cleared first.
    ~SetupEdProgram();
    SetupEdProgram(const SetupEdProgram&) = delete;
    SetupEdProgram& operator=(const SetupEdProgram&) = delete;

    static constexpr const char* MessageCaption = "QZ3xSetupEd";

private:
    ProgramPart<TMain> m_main;
    ProgramPart<TBlockTrans> m_blocktrans;
    ProgramPart<TLanguageForm> m_language;
    ProgramPart<TQZMsg> m_qzmsg;
    ProgramPart<TPasswordDlg> m_password;
    ProgramPart<TQZFE> m_qzfe;
    ProgramPart<TSettingsForm> m_settings;
    ProgramPart<TSetup> m_setup;
    ProgramPart<TDevEd> m_deved;
    ProgramPart<TDownload> m_download;
    ProgramPart<TSetupPrint> m_setupprint;
    ProgramPart<TProgStatNames> m_progstatnames;
    ProgramPart<TPropMask> m_propmask;
    ProgramPart<TUsers> m_users;
    ProgramPart<TWert> m_wert;
};

}  // namespace kavlo::setupeditor
