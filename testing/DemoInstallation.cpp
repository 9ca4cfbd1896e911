#include "testing/DemoInstallation.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    for (const auto& entry : TLanguage::languagelist)
        if (QString::fromUtf8(entry.name) == u"English") return entry.code;
    return 0;
}

// A hard link where the file system allows one (an ASan build's program is large), else a copy.
bool linkOrCopy(const QString& from, const QString& to) {
    if (files::fileExists(to)) files::deleteFile(to);
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    return files::copyFile(from, to, false);
}

QString makeProgramFolder(DemoInstallation& d, const DemoOptions& o) {
    const QString source = programDir();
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
    for (const QString& name : kShippedFiles)
        if (files::fileExists(source + name) && !files::copyFile(source + name, d.programFolder + name, false))
            return QStringLiteral("cannot copy ") + source + name;
    return {};
}

QString writeSettings(DemoInstallation& d, const DemoOptions& o) {
    TSettings settings;
    QString failure;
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
    if (!o.viewer) {
        comsettings& c = s.cc[1];
        c.active = true;
        c.adresse = kLoopback;
        c.port = d.controllerPort;
    }
    s.server = !o.viewer;
    s.setTAN = o.setTAN;
    s.setclock = o.setclock;
    s.autostart[1] = o.terminal;
    s.autostart[0] = o.autostartHistory;
    s.autostart[2] = o.autostart3d;
    if (!settings.writesettings()) return failure.isEmpty() ? QStringLiteral("settings not written") : failure;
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
    const TDateTime old = clock::now() - 400;
    const DateTimeParts t = decodeDateTime(old);
    const QString stamp = QString::asprintf("%04d%02d%02d", t.year, t.month, t.day);
    for (const char* name : {"QZ3xCAN%s10.CAN3", "QZ3xCAN%s11.CAN3", "QZ20CAN%s10.CAN"}) {
        QFile f(d.canFolder + QString::asprintf(name, stamp.toLatin1().constData()));
        if (f.exists()) continue;
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write ") + f.fileName();
        f.close();
        files::setModificationTime(f.fileName(), old);
    }
    d.otherDataFolder = d.root + QStringLiteral("data2/");
    d.languageFolder = d.root + QStringLiteral("languages/");
    for (const QString& folder : {d.otherDataFolder, d.languageFolder})
        if (!makePath(folder)) return QStringLiteral("cannot make ") + folder;
    const QString setup = sampleInstallationFolder() + kSetupFile;
    if (!files::fileExists(d.otherDataFolder + kSetupFile) && !files::copyFile(setup, d.otherDataFolder + kSetupFile, true))
        return QStringLiteral("cannot copy ") + setup;
    const QString shipped = programDir() + QStringLiteral("qz3xlanguage.qzw");
    const QString language = d.languageFolder + QStringLiteral("qz3xlanguage.qzw");
    if (files::fileExists(shipped) && !files::fileExists(language)) files::copyFile(shipped, language, true);
    const QString display = d.languageFolder + QStringLiteral("Q72Flanguage.qzw");
    if (!files::fileExists(display) && !files::writeFileAtomic(display, sampleDisplayLanguageFile()))
        return QStringLiteral("cannot write ") + display;
    IniFile ini(d.iniFolder + QStringLiteral("QZ3xLanguageTool.ini"));
    ini.writeString(QStringLiteral("Programm"), QStringLiteral("directory"), d.languageFolder);
    if (!ini.valueExists(QStringLiteral("Programm"), QStringLiteral("kavlo")))
        ini.writeBool(QStringLiteral("Programm"), QStringLiteral("kavlo"), true);
    if (!ini.save()) return QStringLiteral("cannot write ") + ini.path();
    return {};
}

}  // namespace

QProcessEnvironment DemoInstallation::processEnvironment(const QProcessEnvironment& base) const {
    QProcessEnvironment env = base;
    for (const auto& [name, value] : environment) env.insert(name, value);
    return env;
}

QProcessEnvironment DemoInstallation::programEnvironment() const {
    QProcessEnvironment env = processEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    return env;
}

DemoInstallation makeDemoInstallation(const QString& root, std::uint16_t controllerPort,
                                      const DemoOptions& options) {
    DemoInstallation d;
    d.root = withTrailingSlash(QFileInfo(root).absoluteFilePath());
    d.publicFolder = d.root + QStringLiteral("public/");
    d.iniFolder = d.publicFolder + QStringLiteral("Kavlo/Kavlo3x/");
    d.settingsFile = d.iniFolder + QStringLiteral("QZ3X.ini");
    d.logFolder = d.iniFolder + QStringLiteral("Kavlo-Logfiles/");
    d.dataFolder = d.root + QStringLiteral("data/");
    d.canFolder = d.dataFolder + QStringLiteral("CAN-Data/");
    d.runtimeFolder = d.root + QStringLiteral("runtime/");
    d.messageLog = d.root + QStringLiteral("messages.log");
    d.controllerPort = controllerPort;
    d.broadcast = kBroadcast;

    const auto fail = [&d](const QString& what) {
        d.error = what;
        return d;
    };
    for (const QString& folder : {d.iniFolder, d.canFolder, d.runtimeFolder})
        if (!makePath(folder)) return fail(QStringLiteral("cannot make ") + folder);
    // Window presence refuses a runtime folder that others could enter.
    if (!kavlo::detail::ensurePrivateFolder(QFile::encodeName(d.runtimeFolder.chopped(1))))
        return fail(QStringLiteral("cannot make private ") + d.runtimeFolder);

    const QString setupSource = sampleInstallationFolder() + kSetupFile;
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

    if (QString why = makeProgramFolder(d, options); !why.isEmpty()) return fail(why);

    if (options.firstStart) {
        if (files::fileExists(d.settingsFile) && !files::deleteFile(d.settingsFile))
            return fail(QStringLiteral("cannot remove ") + d.settingsFile);
    } else if (QString why = writeSettings(d, options); !why.isEmpty()) {
        return fail(why);
    }

    if (!options.firstPassword.isEmpty()) {
        IniFile header(d.dataFolder + kSetupFile);
        TQZ3xBasic basic;
        header.writeString(QStringLiteral("Program"), QStringLiteral("password0"),
                           QString::fromLatin1(basic.uni2hex(TSettings::passwordhash(options.firstPassword))));
        if (!header.save()) return fail(QStringLiteral("cannot write the password into ") + d.dataFolder + kSetupFile);
    }
    if (QString why = addUtilityFiles(d); !why.isEmpty()) return fail(why);

    d.environment = {
        {QStringLiteral("PUBLIC"), d.publicFolder.chopped(1)},
        {QStringLiteral("XDG_RUNTIME_DIR"), d.runtimeFolder.chopped(1)},
        {QStringLiteral("KAVLO_UDP_PORT1"), QString::number(d.udpPort1)},
        {QStringLiteral("KAVLO_UDP_PORT2"), QString::number(d.udpPort2)},
        {QStringLiteral("KAVLO_UDP_BROADCAST"), d.broadcast},
    };
    if (options.unattended) d.environment.emplace_back(QStringLiteral("KAVLO_MESSAGE_LOG"), d.messageLog);
    return d;
}

}  // namespace kavlo::testing
