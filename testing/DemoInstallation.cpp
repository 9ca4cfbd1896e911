/*
 * Lays out a runnable installation on disk and returns its paths, ports and environment variables.
 * makeDemoInstallation() fills one DemoInstallation in steps: paths, folders, sample files, ports,
 * program folder, settings, then the optional parts. The order counts, because the helpers read
 * paths and ports set before them and the password goes into a setup file that has to be copied
 * first. Each helper returns an empty string or a message; the first message ends the making and
 * lands in the error field, with whatever was already made left on disk.
 */
#include "testing/DemoInstallation.h"

#include <unistd.h>

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>

#include "controlcentre/QZ30KelmarList.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"
#include "testing/LanguageFileBuilder.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TransportScripts.h"

namespace kavlo::testing {

namespace {

const QString kLoopback = QStringLiteral("127.0.0.1");
const QString kBroadcast = QStringLiteral("127.255.255.255");
const QString kSetupFile = QStringLiteral("QZ2XSystemSetup.qzw");
const QString kProgram = QStringLiteral("Kavlo3x");
// What the build ships beside the programs and the program reads from its own folder.
const QStringList kShippedFiles = {QStringLiteral("qz3xlanguage.qzw"), QStringLiteral("MSGTable.qzw")};

bool makePath(const QString& path) { return QDir().mkpath(path); }

std::uint8_t englishCode() {
    // The code is looked up by the language's name in the program's own table; without an entry
    // for English it is 0.
    for (const auto& entry : TLanguage::languagelist)
        if (QString::fromUtf8(entry.name) == u"English") return entry.code;
    return 0;
}

// A hard link where the file system allows one (an ASan build's program is large), else a copy.
bool linkOrCopy(const QString& from, const QString& to) {
    // link() fails when the target exists, so the one from an earlier run has to go first.
    if (files::fileExists(to)) files::deleteFile(to);
    // A hard link is the same file under a second name: writing into it in place would change the
    // build's program too. Replacing it by deleting and creating does not.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    return files::copyFile(from, to, false);
}

QString makeProgramFolder(DemoInstallation& d, const DemoOptions& o) {
    const QString source = programDir();
    // Without a private folder the program runs straight from the build's folder and nothing is
    // copied.
    if (!o.privateProgramFolder) {
        d.programFolder = source;
        d.program = source + kProgram;
        return {};
    }
    d.programFolder = d.root + QStringLiteral("programs/");
    d.program = d.programFolder + kProgram;
    if (!makePath(d.programFolder)) return QStringLiteral("cannot make ") + d.programFolder;
    if (!files::fileExists(source + kProgram)) return QStringLiteral("no program ") + source + kProgram;
    if (!linkOrCopy(source + kProgram, d.program)) return QStringLiteral("cannot place ") + d.program;
    // These are copied and not linked, so that a test can change them without touching the build's
    // files. One that the build does not have is passed over.
    for (const QString& name : kShippedFiles)
        if (files::fileExists(source + name) && !files::copyFile(source + name, d.programFolder + name, false))
            return QStringLiteral("cannot copy ") + source + name;
    return {};
}

// The keys of QZ3X.ini that a run of the demo decides: its controllers (the fake controller's port
// is new each time, none for a viewer), the programs it starts by itself and the engine's options.
bool setByTheRun(const QString& section, const QString& key) {
    // The whole rest of the name must be a number: "CC1" and "CC12" match, "CC" and "CCx" do not.
    if (section.startsWith(QLatin1String("CC"))) {
        bool number = false;
        section.mid(2).toInt(&number);
        if (number) return true;
    }
    if (section == QLatin1String("Program") && key.startsWith(QLatin1String("Autostart"))) return true;
    return section == QLatin1String("Others") && (key == QLatin1String("setTAN") || key == QLatin1String("setclock"));
}

QString writeSettings(DemoInstallation& d, const DemoOptions& o, const IniFile& kept) {
    // The settings header in the data folder is written by a server's save; a kept one stays.
    const QString headerPath = d.dataFolder + QStringLiteral("QZ3XSystemSetup.qzw");
    QByteArray header;
    // The header is read into memory before writesettings(), which writes that file, and is put
    // back at the end. With fresh settings, or without a header on disk, there is nothing to save.
    const bool keepHeader = kept.loadStatus() == IniFile::LoadStatus::Loaded && files::fileExists(headerPath);
    if (keepHeader) {
        QFile f(headerPath);
        if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read ") + headerPath;
        header = f.readAll();
    }
    TSettings settings;
    QString failure;
    // writesettings() only returns a bool; the hook catches the message text so that it can be
    // passed on as the reason.
    settings.setmessagehook([&failure](const QString& text) { failure = text; });
    properties& s = settings.current();
    s.dirs.homedir = d.programFolder;
    s.dirs.inidir = d.iniFolder;
    s.dirs.datadir = d.dataFolder;
    s.exists = true;
    s.language = englishCode();
    s.headline = QStringLiteral("Kavlo demo");
    s.release = QStringLiteral("3.0.0.0");
    s.transparent = true;
    s.trtimeerror = 15;
    s.smtpport = 25;
    setNoControllers(s);
    // A viewer gets no controller at all, and its server flag below is off as well.
    if (!o.viewer) {
        comsettings& c = s.cc[1];
        c.active = true;
        c.adresse = kLoopback;
        c.port = d.controllerPort;
        if (o.secondControllerPort != 0) {
            comsettings& c2 = s.cc[2];
            c2.active = true;
            c2.adresse = kLoopback;
            c2.port = o.secondControllerPort;
        }
    }
    s.server = !o.viewer;
    s.setTAN = o.setTAN;
    s.setclock = o.setclock;
    // The autostart slots are 0 for the history viewer, 1 for the programmer terminal and 2 for
    // the 3D view.
    s.autostart[1] = o.terminal;
    s.autostart[0] = o.autostartHistory;
    s.autostart[2] = o.autostart3d;
    if (!settings.writesettings()) return failure.isEmpty() ? QStringLiteral("settings not written") : failure;
    if (kept.loadStatus() == IniFile::LoadStatus::Loaded) {
        // Whatever was set in the reused folder (language, data folder, headline, mail, ...) wins
        // over the new defaults, but for what this run decides.
        IniFile fresh(d.settingsFile);
        // Goes through the kept keys, so an entry that the new defaults lack is carried over too.
        // The port in an old CC1 section is skipped, otherwise the program would look for the
        // controller of an earlier run.
        for (const QString& section : kept.sections())
            for (const QString& key : kept.keys(section))
                if (!setByTheRun(section, key)) fresh.writeString(section, key, kept.readString(section, key));
        if (!fresh.save()) return QStringLiteral("cannot write ") + d.settingsFile;
        // Has to come after writesettings(), whose own version of the header it replaces with the
        // saved bytes.
        if (keepHeader && !files::writeFileAtomic(headerPath, header)) return QStringLiteral("cannot write ") + headerPath;
    }
    if (o.terminal) {
        IniFile terminal;
        terminal.setPath(d.iniFolder + QStringLiteral("QZ3xProgrammer.ini"));
        terminal.writeInteger(QStringLiteral("zone"), QStringLiteral("zone"), 3);
        if (!terminal.save()) return QStringLiteral("QZ3xProgrammer.ini not written");
    }
    return {};
}

// Old message files (dated before the engine's own), the second data folder and the language
// tool's files. Existing files are kept.
QString addUtilityFiles(DemoInstallation& d) {
    // A TDateTime counts days, so this is 400 days back, more than a year even when that is a leap
    // year.
    const TDateTime old = clock::now() - 400;
    const DateTimeParts t = decodeDateTime(old);
    // Year, month and day without separators: 5 March 2025 gives 20250305 and the first file name
    // QZ3xCAN2025030510.CAN3.
    const QString stamp = QString::asprintf("%04d%02d%02d", t.year, t.month, t.day);
    for (const char* name : {"QZ3xCAN%s10.CAN3", "QZ3xCAN%s11.CAN3", "QZ20CAN%s10.CAN"}) {
        QFile f(d.canFolder + QString::asprintf(name, stamp.toLatin1().constData()));
        // The names carry the date, so only files made on the same day are found again here; a
        // root reused on a later day gets three more.
        if (f.exists()) continue;
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + f.fileName();
        f.close();
        // Set after closing, so that the file's own writing cannot move the time forward again.
        files::setModificationTime(f.fileName(), old);
    }
    // The data folder a restart can change to: the one not in use.
    const QString second = d.root + QStringLiteral("data2/");
    // With kept settings the program may already run on data2/, and then data/ is the spare
    // folder. A kept data folder elsewhere leaves data2/ as the spare one.
    d.otherDataFolder = d.dataFolder == second ? d.root + QStringLiteral("data/") : second;
    d.languageFolder = d.root + QStringLiteral("languages/");
    for (const QString& folder : {d.otherDataFolder, d.languageFolder})
        if (!makePath(folder)) return QStringLiteral("cannot make ") + folder;
    const QString setup = sampleInstallationFolder() + kSetupFile;
    // A setup file already in the spare folder stays, with whatever an earlier run changed in it.
    if (!files::fileExists(d.otherDataFolder + kSetupFile) && !files::copyFile(setup, d.otherDataFolder + kSetupFile, true))
        return QStringLiteral("cannot copy ") + setup;
    const QString shipped = programDir() + QStringLiteral("qz3xlanguage.qzw");
    const QString language = d.languageFolder + QStringLiteral("qz3xlanguage.qzw");
    // A build without the shipped language file is accepted; the folder then simply lacks it.
    if (files::fileExists(shipped) && !files::fileExists(language)) files::copyFile(shipped, language, true);
    const QString display = d.languageFolder + QStringLiteral("Q72Flanguage.qzw");
    if (!files::fileExists(display) && !files::writeFileAtomic(display, sampleDisplayLanguageFile()))
        return QStringLiteral("cannot write ") + display;
    IniFile ini(d.iniFolder + QStringLiteral("QZ3xLanguageTool.ini"));
    // Written each time, so that it follows the root, whereas the next key is set only when
    // missing and keeps a changed value.
    ini.writeString(QStringLiteral("Programm"), QStringLiteral("directory"), d.languageFolder);
    if (!ini.valueExists(QStringLiteral("Programm"), QStringLiteral("kavlo")))
        ini.writeBool(QStringLiteral("Programm"), QStringLiteral("kavlo"), true);
    if (!ini.save()) return QStringLiteral("cannot write ") + ini.path();
    return {};
}

}  // namespace

QProcessEnvironment DemoInstallation::processEnvironment(const QProcessEnvironment& base) const {
    QProcessEnvironment env = base;
    // insert() replaces, so the installation's values win over variables of the same name in
    // `base`.
    for (const auto& [name, value] : environment) env.insert(name, value);
    return env;
}

QProcessEnvironment DemoInstallation::programEnvironment() const {
    QProcessEnvironment env = processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    // An existing "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0"; the caller's other
    // options stay in force.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    return env;
}

namespace {

// The station panel's options and the bottle list for the panel's demo.
QString writePanelFiles(const DemoInstallation& d) {
    if (!makePath(d.panelFolder)) return QStringLiteral("cannot make ") + d.panelFolder;
    // One station's panel: its own number, so that what it sent and what arrived at it differ.
    QString text = QStringLiteral("[Program]\r\nDatafolder=%1\r\nStatname=Blutbank\r\nExtConfirm=True\r\n"
                                  "AutoConfirm=False\r\nAutoConfirmTime=48\r\n[Destinations]\r\n"
                                  "dest0=0x%2\r\ndest1=0xFFFFFFFF\r\n")
                       .arg(d.dataFolder)
                       .arg(DemoPanelNumber, 8, 16, QLatin1Char('0'));
    // The station's own device, both alarm bits.
    text += QStringLiteral("[Devices]\r\ndev0=0x%1\r\ndev1=0xFFFF0000\r\n[modul0]\r\nCom=1\r\n")
                .arg(std::uint32_t(DemoPanelDevice) << 16 | 0x81u, 8, 16, QLatin1Char('0'));
    // With the constants from the header the text now has dest0=0x00000302 and dev0=0x03020081:
    // the device number sits in the upper 16 bits and the alarm bits 0x80 and 0x01 in the lower
    // ones.
    QFile f(d.panelOptions);
    // Opened without the text flag, so the \r\n line ends reach the disk exactly as written above.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
        return QStringLiteral("cannot write ") + d.panelOptions;
    f.close();

    IniFile list;
    list.setPath(d.bottleList);
    // The section belongs to bottle 01A2; its name comes from the same helper code that defines
    // the list's file name and keys, so both sides agree on the format.
    const QString section = kelmarlist::section(0x01A2);
    const std::pair<const char*, const char*> values[] = {
        {kelmarlist::mixerkey, "Mixer 2"},       {"CHAR_ID", "C-2026-0117"},      {"KLR_CHAR_NR", "K-88412"},
        {"AUF_NR", "A-5521"},                    {"PROD_ID", "4711"},             {"PROD_VERSION", "3"},
        {"PROD_ALTERNATIVE", "1"},               {"PROD_NAME", "Limestone fine"}, {"DATUM_AENDERUNG", "15.12.2026 08:00:00"},
        {kelmarlist::timekey, "16.12.2026 10:15:00"},
    };
    for (const auto& [key, value] : values) list.writeString(section, QLatin1String(key), QLatin1String(value));
    if (!list.save()) return QStringLiteral("cannot write ") + d.bottleList;
    return {};
}

}  // namespace

DemoInstallation makeDemoInstallation(const QString& root, std::uint16_t controllerPort,
                                      const DemoOptions& options) {
    DemoInstallation d;
    // Made absolute because the started programs may have another working directory.
    d.root = withTrailingSlash(QFileInfo(root).absoluteFilePath());
    d.publicFolder = d.root + QStringLiteral("public/");
    d.iniFolder = d.publicFolder + QStringLiteral("Kavlo/Kavlo3x/");
    d.settingsFile = d.iniFolder + QStringLiteral("QZ3X.ini");
    d.logFolder = d.iniFolder + QStringLiteral("Kavlo-Logfiles/");
    d.dataFolder = d.root + QStringLiteral("data/");
    // A reused folder's settings, kept with keepSettings: their data folder is the one in use.
    IniFile kept;
    // firstStart overrules keepSettings, since that run is to begin without any settings. If the
    // file does not load, `kept` does not count as loaded and writeSettings() writes plain
    // defaults.
    if (options.keepSettings && !options.firstStart && files::fileExists(d.settingsFile) &&
        kept.load(d.settingsFile) == IniFile::LoadStatus::Loaded) {
        const QString raw = kept.readString(QStringLiteral("Directorys"), QStringLiteral("Datafolder"));
        TQZ3xBasic basic;
        // hex2uni() works on bytes, so the string is first turned back into bytes in the encoding
        // the ini file was read with.
        const QString folder = basic.hex2uni(kept.isUtf8() ? raw.toUtf8() : raw.toLatin1());
        // A folder that is relative or fails hasdatafolder() is ignored and root's data/ stays in
        // use; a relative one would depend on where the program is started.
        if (TQZ3xBasic::hasdatafolder(folder) && QFileInfo(folder).isAbsolute()) d.dataFolder = withTrailingSlash(folder);
    }
    // Derived only now, because the data folder may just have changed to the kept one. The bottle
    // list's path below depends on it in the same way.
    d.canFolder = d.dataFolder + QStringLiteral("CAN-Data/");
    d.runtimeFolder = d.root + QStringLiteral("runtime/");
    d.messageLog = d.root + QStringLiteral("messages.log");
    d.controllerPort = controllerPort;
    d.broadcast = kBroadcast;
    d.panelFolder = d.publicFolder + QStringLiteral("Quorvel/Kavlo2x/");
    d.panelOptions = d.panelFolder + QStringLiteral("Vodor2A.ini");
    d.bottleList = d.dataFolder + kelmarlist::filename();

    // Returns a copy of what has been filled in so far, so a caller can still see the paths next
    // to the error.
    const auto fail = [&d](const QString& what) {
        d.error = what;
        return d;
    };
    // mkpath() creates missing parents, so the public folder and the data folder come into being
    // along with these.
    for (const QString& folder : {d.iniFolder, d.canFolder, d.runtimeFolder})
        if (!makePath(folder)) return fail(QStringLiteral("cannot make ") + folder);
    // Window presence refuses a runtime folder that others could enter.
    if (!kavlo::detail::ensurePrivateFolder(QFile::encodeName(d.runtimeFolder.chopped(1))))
        return fail(QStringLiteral("cannot make private ") + d.runtimeFolder);

    const QString setupSource = sampleInstallationFolder() + kSetupFile;
    // An existing setup file is left alone, which is how a reused root keeps its data.
    if (!files::fileExists(d.dataFolder + kSetupFile) && !files::copyFile(setupSource, d.dataFolder + kSetupFile, true))
        return fail(QStringLiteral("cannot copy ") + setupSource);
    // The floor picture of the installation's floor object 1, for the 3D view.
    const QString floor = QStringLiteral(KAVLO_DEMO_FLOOR_PICTURE);
    if (!files::fileExists(d.dataFolder + QStringLiteral("floorpic1.bmp")) &&
        !files::copyFile(floor, d.dataFolder + QStringLiteral("floorpic1.bmp"), true))
        return fail(QStringLiteral("cannot copy ") + floor);

    const std::vector<std::uint16_t> ports = freeUdpPorts(2);
    if (ports.size() < 2) return fail(QStringLiteral("no free UDP ports"));
    d.udpPort1 = ports[0];
    d.udpPort2 = ports[1];

    // Must run before writeSettings(), which stores the program folder as the home directory.
    if (QString why = makeProgramFolder(d, options); !why.isEmpty()) return fail(why);

    if (options.firstStart) {
        // Settings from an earlier run on this root would suppress the first-start dialogs, so
        // failing to remove them is an error.
        if (files::fileExists(d.settingsFile) && !files::deleteFile(d.settingsFile))
            return fail(QStringLiteral("cannot remove ") + d.settingsFile);
    } else if (QString why = writeSettings(d, options, kept); !why.isEmpty()) {
        return fail(why);
    }

    if (!options.firstPassword.isEmpty()) {
        // Relies on the setup file copied above. Only the hash, written as hex text, is stored,
        // never the password itself.
        IniFile header(d.dataFolder + kSetupFile);
        TQZ3xBasic basic;
        header.writeString(QStringLiteral("Program"), QStringLiteral("password0"),
                           QString::fromLatin1(basic.uni2hex(TSettings::passwordhash(options.firstPassword))));
        if (!header.save()) return fail(QStringLiteral("cannot write the password into ") + d.dataFolder + kSetupFile);
    }
    // Needs the final data folder, as it chooses the spare one by comparing with it.
    if (QString why = addUtilityFiles(d); !why.isEmpty()) return fail(why);
    if (options.viewPresets)
        if (QString why = writeViewPresets(d.iniFolder); !why.isEmpty()) return fail(why);
    if (options.panel)
        if (QString why = writePanelFiles(d); !why.isEmpty()) return fail(why);

    // Filled last, so a failed installation carries no variables. The folders go in without their
    // trailing slash.
    d.environment = {
        {QStringLiteral("PUBLIC"), d.publicFolder.chopped(1)},
        {QStringLiteral("XDG_RUNTIME_DIR"), d.runtimeFolder.chopped(1)},
        {QStringLiteral("KAVLO_UDP_PORT1"), QString::number(d.udpPort1)},
        {QStringLiteral("KAVLO_UDP_PORT2"), QString::number(d.udpPort2)},
        {QStringLiteral("KAVLO_UDP_BROADCAST"), d.broadcast},
    };
    // Left out for attended runs, because the variable's presence is what has message boxes
    // answered without a user.
    if (options.unattended) d.environment.emplace_back(QStringLiteral("KAVLO_MESSAGE_LOG"), d.messageLog);
    return d;
}

QString writeViewPresets(const QString& iniFolder) {
    const QString path = iniFolder + QStringLiteral("QZ3xVistane.ini");
    // An existing file counts as success and is not touched, so presets changed in the view
    // survive.
    if (files::fileExists(path)) return {};
    struct Preset {
        // Positions are in tenths of a unit and zoom in thousandths: the middle of x 120 and 168
        // is 144, stored as 1440, and a zoom of 0.25 is stored as 250.
        int eye[3], centre[3], zoom;
    };
    // 2 looks from the front, above, so that zone 3's numbers rise to the right: from its zone object
    // and S1 (x 120, 124) to S12 (x 168) with their tubes, about 55 units, which takes the zoom to
    // 0.25; the main building's floor, which ends where zone 3 begins, stays under the preset buttons.
    static constexpr Preset kPresets[] = {{{1260, 400, 60}, {1260, 300, 0}, 1500},
                                          {{1440, -300, 600}, {1440, 170, 0}, 250}};
    IniFile ini;
    ini.setPath(path);
    const QString options = QStringLiteral("Options");
    for (int i = 0; i < 2; ++i) {
        const Preset& p = kPresets[i];
        // Keys count from 1 while the array counts from 0: the first preset gives defviewx1=1260,
        // defcenterx1=1260 and zoom1=1500.
        const QString n = QString::number(i + 1);
        for (int a = 0; a < 3; ++a) {
            // Indexing the literal picks the axis letter, 0 for x, 1 for y and 2 for z, matching
            // the order in eye and centre.
            const QString axis(QLatin1Char("xyz"[a]));
            ini.writeInteger(options, QStringLiteral("defview") + axis + n, p.eye[a]);
            ini.writeInteger(options, QStringLiteral("defcenter") + axis + n, p.centre[a]);
        }
        ini.writeInteger(options, QStringLiteral("zoom") + n, p.zoom);
    }
    return ini.save() ? QString() : QStringLiteral("QZ3xVistane.ini not written");
}

}  // namespace kavlo::testing
