#pragma once
// The communication settings form: owns the network engine and is the only way the rest of the
// program configures, starts and stops it; edits the stand-alone controller list dav-connect.ini in
// the ini folder, which lets a PC without controllers in its settings run the engine from that file.
//
// In server role the start-up hands the engine the settings' list (startcomm(1)); from then on every
// start re-applies that list and a Save here only rewrites the file. Main thread only; the engine
// is its own thread and guards what these calls touch.

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "controlcentre/QZ30LinvarThread.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30Settings.h"

class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kavlo {

namespace ui {
class Grid;
}
class TLabeledEdit;
class TLinvarFrontEnd;

class TLinvar : public QWidget {
public:
    static constexpr const char* LogName = "LinvarLog";
    static constexpr const char* ConnectIniName = "dav-connect.ini";
    static constexpr const char* Caption = "Kavlo for Windows - Communication Settings";
    static constexpr const char* WriteFailedText = "Write Settings failed!";
    static constexpr std::uint16_t DefaultPort = 6161;

    // The engine is created here with these UDP ports and broadcast address and runs idle.
    explicit TLinvar(const LinvarAddresses& addresses = {}, QWidget* parent = nullptr);
    ~TLinvar() override;

    // The monitor that setmonitormode/showmonitor/stopcomm forward to (may stay null in tests).
    void setfrontend(TLinvarFrontEnd* monitor);
    // Called by a monitor that goes away before this form.
    void forgetfrontend(const TLinvarFrontEnd* monitor);

    // flag 1: the settings' list; 0: dav-connect.ini. Returns 0, readconnectini's code, or 5 when
    // the engine did not start for want of a data folder.
    int startcomm(int flag);
    // 0, or the engine's refusal (5); nothing to start is 0.
    int startthread();
    // The last call of a run: stops the engine and waits until it has stopped.
    void stopcomm();
    // A program refused at its start (another server runs) ends without a line in the log that
    // the running server writes.
    void endsilently() { m_silentend = true; }
    void setmonitormode(const QString& datafolder, bool viewer);
    void showmonitor();

    int getlinkstate(QString& text, int cc);
    QString takelinktext(int cc);
    std::uint32_t getrate(int cc);
    void toggletesttraffic();

    TQZ30LinvarThread& engine();

    // --- dav-connect.ini ---
    // 0 ok, 5 no ini object, 9 not marked as existing, 10 no controller, 11 no data folder.
    int readconnectini();
    // 0 written, 5 nothing written (no ini object, no data folder, or the file could not be saved).
    int writeconnectini();
    void fillgrid();
    // Takes the controls into the list; true when anything differs from before.
    bool takegrid();
    QString connectinipath();

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& CanClose);
    void FormDestroy();
    void Button1Click();  // save
    void Button2Click();  // cancel
    // Key is set to 0 when the form took the key.
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void ComboBox1Change();
    void ButtonedEdit1RightButtonClick();

    // --- state, for the program and tests ---
    const std::array<comsettings, kControllers>& list() const { return comlist; }
    const QString& listfolder() const { return datafolder; }
    std::uint8_t connectclass() const { return devclass; }
    std::uint8_t connectnumber() const { return classnr; }
    bool insettingsmode() const { return settingsmode; }
    bool isanyactive() const { return anyactive; }
    bool doesfileexist() const { return fileexists; }
    bool islistvalid() const { return listvalid; }
    bool testtraffic() const { return m_testtraffic; }
    // The engine thread has ended (or never ran).
    bool threadended() const;
    const QString& laststarttext() const { return starttext; }

    ui::Grid* AdvStringGrid1;
    QLabel* Label1;
    QLineEdit* ButtonedEdit1;
    QAction* ButtonedEdit1RightButton;
    QLabel* Label2;
    QComboBox* ComboBox1;
    TLabeledEdit* LabeledEdit1;
    QPushButton* Button1;
    QPushButton* Button2;
    QFileDialog* SaveDialog1;
    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void log(const QString& text);

    std::array<comsettings, kControllers> comlist{};
    QString datafolder;
    std::uint8_t devclass = 3;
    std::uint8_t classnr = 0;
    bool settingsmode = false;
    properties formprops;
    bool anyactive = false;
    bool fileexists = false;
    bool listvalid = false;
    QString starttext;
    bool m_testtraffic = false;
    bool m_firstactivate = true;
    bool m_silentend = false;
    TLinvarFrontEnd* m_frontend = nullptr;
    // Last: it goes first, while the form's members still exist.
    std::unique_ptr<TQZ30LinvarThread> m_engine;
};

extern TLinvar* Linvar;

}  // namespace kavlo
