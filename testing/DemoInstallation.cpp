#include "testing/DemoInstallation.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "testing/Helpers.h"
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

// Binds `count` distinct ports of `type` on every local address at once, so no two are the same.
std::vector<std::uint16_t> freePorts(int type, int count) {
    std::vector<int> fds;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        fds.push_back(fd);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(type == SOCK_STREAM ? INADDR_LOOPBACK : INADDR_ANY);
        socklen_t len = sizeof sa;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            break;
        ports.push_back(ntohs(sa.sin_port));
    }
    for (const int fd : fds) ::close(fd);
    if (ports.size() != std::size_t(count)) ports.clear();
    return ports;
}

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

// A stub that notes its start and its arguments in the stub log and ends.
bool writeStub(const QString& path, const QString& name, const QString& log) {
    QString quotedLog = log;
    quotedLog.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    const QString script = QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n").arg(name, quotedLog);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray bytes = script.toUtf8();
    const bool written = f.write(bytes) == bytes.size();
    f.close();
    return written && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

QString makeProgramFolder(DemoInstallation& d, const DemoOptions& o) {
    const QString source = o.programSource.isEmpty() ? programDir() : withTrailingSlash(o.programSource);
    if (!o.stubPrograms) {
        d.programFolder = source;
        d.program = source + kProgram;
        return {};
    }
    d.programFolder = d.root + QStringLiteral("programs/");
    d.program = d.programFolder + kProgram;
    d.stubLog = d.programFolder + QStringLiteral("started.log");
    if (!makePath(d.programFolder)) return QStringLiteral("cannot make ") + d.programFolder;
    if (!files::fileExists(source + kProgram)) return QStringLiteral("no program ") + source + kProgram;
    if (!linkOrCopy(source + kProgram, d.program)) return QStringLiteral("cannot place ") + d.program;
    for (const QString& name : kShippedFiles)
        if (files::fileExists(source + name) && !files::copyFile(source + name, d.programFolder + name, false))
            return QStringLiteral("cannot copy ") + source + name;
    for (const QString& name : o.stubNames.isEmpty() ? toolProgramNames() : o.stubNames)
        if (!writeStub(d.programFolder + name, name, d.stubLog))
            return QStringLiteral("cannot write the stub ") + d.programFolder + name;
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
    s.autostart = o.autostart;
    s.transparent = true;
    s.trtimeerror = 15;
    s.smtpport = 25;
    for (int n = 1; n <= 254; ++n) {
        comsettings& c = s.cc[std::size_t(n)];
        c = comsettings{};
        c.adresse = QStringLiteral("none");
        c.port = 6161;
    }
    const auto configure = [&s](int n, std::uint16_t port) {
        comsettings& c = s.cc[std::size_t(n)];
        c.active = true;
        c.adresse = kLoopback;
        c.port = port;
    };
    if (!o.viewer) {
        configure(1, d.controllerPort);
        for (const auto& [n, port] : o.moreControllers) {
            if (n < 2 || n > 254) return QStringLiteral("no controller number: %1").arg(n);
            configure(n, port);
        }
    }
    s.server = !o.viewer;
    s.setTAN = o.setTAN;
    s.setclock = o.setclock;
    if (!settings.writesettings()) return failure.isEmpty() ? QStringLiteral("settings not written") : failure;
    return {};
}

}  // namespace

QStringList toolProgramNames() {
    return {QStringLiteral("QZ3xHistory"),     QStringLiteral("QZ3xTracix"),   QStringLiteral("QZ3xProgrammer"),
            QStringLiteral("QZ3xSetupEd"),     QStringLiteral("QZ3xVistane"),  QStringLiteral("QZ3xRelaunch"),
            QStringLiteral("QZ3xFileManager"), QStringLiteral("QZ3xCCUpdate"), QStringLiteral("KelmarIF"),
            QStringLiteral("QZ3xFCCDisplay")};
}

std::uint16_t freeUdpPort() {
    const std::vector<std::uint16_t> p = freePorts(SOCK_DGRAM, 1);
    return p.empty() ? 0 : p.front();
}

std::uint16_t freeTcpPort() {
    const std::vector<std::uint16_t> p = freePorts(SOCK_STREAM, 1);
    return p.empty() ? 0 : p.front();
}

QProcessEnvironment DemoInstallation::processEnvironment(const QProcessEnvironment& base) const {
    QProcessEnvironment env = base;
    for (const auto& [name, value] : environment) env.insert(name, value);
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

    d.udpPort1 = options.udpPort1;
    d.udpPort2 = options.udpPort2;
    if (d.udpPort1 == 0 || d.udpPort2 == 0) {
        std::vector<std::uint16_t> ports = freePorts(SOCK_DGRAM, 4);
        std::erase_if(ports, [&](std::uint16_t p) { return p == options.udpPort1 || p == options.udpPort2; });
        if (ports.size() < 2) return fail(QStringLiteral("no free UDP ports"));
        if (d.udpPort1 == 0) d.udpPort1 = ports[0];
        if (d.udpPort2 == 0) d.udpPort2 = ports[1];
    }

    if (QString why = makeProgramFolder(d, options); !why.isEmpty()) return fail(why);

    if (options.firstStart) {
        if (files::fileExists(d.settingsFile) && !files::deleteFile(d.settingsFile))
            return fail(QStringLiteral("cannot remove ") + d.settingsFile);
    } else if (QString why = writeSettings(d, options); !why.isEmpty()) {
        return fail(why);
    }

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
