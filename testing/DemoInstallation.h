#pragma once
// A demo installation for the run command and the program tests: under one root folder an ini folder
// with its QZ3X.ini, a data folder with the sample installation's system setup file, a private
// runtime folder for window presence, and the environment a Kavlo3x process needs to find them and
// to keep its UDP traffic on loopback.
//
//   <root>/public/Kavlo/Kavlo3x/   ini folder ($PUBLIC is <root>/public): QZ3X.ini, later the logs
//   <root>/data/                   data folder: QZ2XSystemSetup.qzw, CAN-Data/
//   <root>/runtime/                $XDG_RUNTIME_DIR (mode 0700)
//   <root>/programs/               only with privateProgramFolder: Kavlo3x and its shipped files
//   <root>/data2/, <root>/languages/  see otherDataFolder and languageFolder
//
// Making it again on the same root keeps the data folder's files and writes QZ3X.ini anew (with
// keepSettings: keeps what was set in it, see there).

#include "testing/EnvGuard.h"

#include <QProcessEnvironment>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

namespace kavlo::testing {

struct DemoOptions {
    // Not 0: CC 2 at 127.0.0.1 on this port beside CC 1. The sample installation's zones 1 and 2
    // belong to CC 1, zone 3 to CC 2.
    std::uint16_t secondControllerPort = 0;
    // No controller configured: the program runs in viewer role on the data folder.
    bool viewer = false;
    // No QZ3X.ini at all: the program starts with the language and settings dialogs.
    bool firstStart = false;
    bool setTAN = false;
    bool setclock = false;
    // KAVLO_MESSAGE_LOG in the environment: message boxes are written to messageLog and answered
    // with their safe button, for runs without anybody at the screen.
    bool unattended = false;
    // A program folder of its own with Kavlo3x and the shipped files from the build's program
    // folder, for a test that changes what lies beside the program.
    bool privateProgramFolder = false;
    // The installation's first password (stored as its hash in the setup header); empty: none.
    QString firstPassword;
    // The programmer terminal opens at start-up (its autostart flag) on zone 3.
    bool terminal = false;
    // Autostart0: the control centre starts the history viewer once it is up.
    bool autostartHistory = false;
    // The station panel's part: its options (Vodor2A.ini in panelFolder: the data folder, the
    // station's name and its destination number DemoPanelNumber, an alarm device, ExtConfirm, the
    // tag reader on COM1) and a bottle list with bottle 01A2 in the data folder, since the demo runs
    // without the Kelmar module that writes it. Both are written anew.
    bool panel = false;
    // Autostart2: the control centre starts the 3D view once it is up.
    bool autostart3d = false;
    // The 3D view's presets (writeViewPresets); tests look at the view's own start.
    bool viewPresets = false;
    // Made again on a root that has its settings: QZ3X.ini keeps what was set in it (language,
    // data folder, which then is dataFolder, headline, mail, ...) and the settings header stays;
    // only the controllers, the autostart flags and the engine's TAN and clock options are this
    // making's. Without it QZ3X.ini is written anew.
    bool keepSettings = false;
};

// The station whose panel the demo's panel is (options.panel): Z3 S2, the user "Blutbank" with its
// destination number. The demo's traffic sends from it and to it.
inline constexpr std::uint16_t DemoPanelDevice = 0x0302;
inline constexpr std::uint32_t DemoPanelNumber = 0x302;

struct DemoInstallation {
    QString error;  // empty when everything was made

    QString root;           // all folders end with "/"
    QString publicFolder;   // $PUBLIC
    QString iniFolder;      // publicFolder + "Kavlo/Kavlo3x/"
    QString settingsFile;   // iniFolder + "QZ3X.ini" (missing with firstStart)
    QString logFolder;      // iniFolder + "Kavlo-Logfiles/", made by the program
    QString dataFolder;     // root + "data/"
    QString canFolder;      // dataFolder + "CAN-Data/"
    QString runtimeFolder;  // $XDG_RUNTIME_DIR
    QString messageLog;     // root + "messages.log" (used with unattended)
    QString programFolder;  // where Kavlo3x runs from: the build's program folder or root + "programs/"
    QString program;        // programFolder + "Kavlo3x"
    // The maintenance utilities' part: CAN-Data gets three message files over 366 days old for the
    // disk check's file manager, and the language tool an ini file whose folder holds the
    // programs' and the display's language files.
    QString otherDataFolder;  // root + "data2/": the sample installation, for a change of data folder
    QString languageFolder;   // root + "languages/": qz3xlanguage.qzw and Q72Flanguage.qzw
    QString panelFolder;      // publicFolder + "Quorvel/Kavlo2x/": the station panel's local folder
    QString panelOptions;     // panelFolder + "Vodor2A.ini" (with panel)
    QString bottleList;       // dataFolder + "kelmar_TBH_List.qzw" (with panel)
    std::uint16_t controllerPort = 0;
    std::uint16_t udpPort1 = 0;  // the engine's UDP ports, free when the installation was made
    std::uint16_t udpPort2 = 0;
    QString broadcast;  // "127.255.255.255"

    // The variables a Kavlo3x process needs, in a fixed order: PUBLIC, XDG_RUNTIME_DIR,
    // KAVLO_UDP_PORT1, KAVLO_UDP_PORT2, KAVLO_UDP_BROADCAST and, when unattended, KAVLO_MESSAGE_LOG.
    // QT_QPA_PLATFORM is left to the caller.
    std::vector<std::pair<QString, QString>> environment;

    bool ok() const { return error.isEmpty(); }
    // `base` with the variables above set.
    QProcessEnvironment processEnvironment(
        const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) const;
    // What a test starts Kavlo3x with: processEnvironment() without a display (QT_QPA_PLATFORM
    // offscreen) and without the sanitizer's leak report, which a killed or ended run would turn
    // into noise (detect_leaks=0 appended to ASAN_OPTIONS, so the later setting wins).
    QProcessEnvironment programEnvironment() const;
};

// Makes the installation under `root` (created when missing) with CC 1 at 127.0.0.1:controllerPort
// (unless viewer; port 0 is a controller that never answers). On failure `error` says what could
// not be made.
DemoInstallation makeDemoInstallation(const QString& root, std::uint16_t controllerPort,
                                      const DemoOptions& options = {});

// The demo's 3D view presets in `iniFolder`'s QZ3xVistane.ini, unless that file exists: 1 the two
// stations of zone 3 between which the fake controller plays transports, 2 the whole of zone 3.
// Without them the view opens at the origin, where only the zone objects stand. Empty, or what
// could not be written.
QString writeViewPresets(const QString& iniFolder);

// Points this process's folder look-ups at the installation for a scope, as programEnvironment
// does for a started program.
class DemoEnvironment {
public:
    explicit DemoEnvironment(const DemoInstallation& d) {
        EnvGuard::set("PUBLIC", d.publicFolder.chopped(1));
        EnvGuard::set("XDG_RUNTIME_DIR", d.runtimeFolder.chopped(1));
        ::unsetenv("ALLUSERSPROFILE");
    }

private:
    EnvGuard m_env{"PUBLIC", "XDG_RUNTIME_DIR", "ALLUSERSPROFILE"};
};

}  // namespace kavlo::testing
