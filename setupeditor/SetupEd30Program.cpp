/*
 * Builds the forms and services of the setup editor in a fixed order and has create() fill their
 * global pointers. The main window comes first because several others take it as parent; QZFE
 * comes before the setup, the tree editor and the report, which are constructed with a reference
 * to it.
 */
#include "setupeditor/SetupEd30Program.h"

#include "package/QZ3xBasic.h"
#include "platform/ui/Exports.h"
#include "setupeditor/QZ30BlockTrans.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30Download.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30Print.h"
#include "setupeditor/SetupEd30PrintCanvas.h"
#include "setupeditor/SetupEd30ProgStatNames.h"
#include "setupeditor/SetupEd30PropMask.h"
#include "setupeditor/SetupEd30Users.h"
#include "setupeditor/SetupEd30Wert.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30Msg.h"
#include "shared/QZ30PassWord.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

SetupEdProgram::SetupEdProgram() {
    // The flag is global and may still be set from an earlier program in the same process.
    setprogramending(false);
    m_main.create(Main);
    // The save dialogs start where the user last saved with this program.
    ui::setSaveFolderFile(TQZ3xBasic().inifilename());
    m_blocktrans.create(BlockTrans);
    m_language.create(::Language);
    m_qzmsg.create(QZMsg, m_main.get());
    m_password.create(PasswordDlg);
    m_qzfe.create(QZFE);
    m_settings.create(Settings);
    m_setup.create(Setup, *m_qzfe);
    m_deved.create(DevEd, *m_qzfe, m_main.get());
    m_download.create(Download, m_main.get());
    m_setupprint.create(SetupPrint, *m_qzfe, printercanvas(), printmessage());
    m_progstatnames.create(ProgStatNames, m_main.get());
    // A window of the tree editor's own: its modality blocks the main window, not the sheet.
    m_propmask.create(PropMask, m_deved.get());
    m_users.create(Users, m_main.get());
    // Handed over by hand: the main window is created long before the users form.
    m_main->Users = m_users.get();
    m_wert.create(Wert, m_main.get());
}

SetupEdProgram::~SetupEdProgram() {
    ui::setSaveFolderFile({});
}

}  // namespace kavlo::setupeditor
