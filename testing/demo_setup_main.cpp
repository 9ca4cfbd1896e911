// kavlo_demo_setup: makes a demo installation for the run command and prints what a Kavlo3x
// process needs to use it. Default output: shell lines to eval, `export NAME='value'` for the
// environment and plain `NAME='value'` assignments for the folders; with --env only NAME=VALUE
// lines of the environment.

#include <QString>
#include <cstdio>
#include <string>

#include "testing/DemoInstallation.h"

namespace {

void usage() {
    std::fputs(
        "usage: kavlo_demo_setup <root folder> <controller port> [--viewer] [--first-start]\n"
        "                        [--settan] [--setclock] [--unattended] [--password <text>] [--terminal] [--autostart-history] [--autostart-3d] [--env]\n"
        "                        [--cc2 <port>]\n"
        "Makes the demo installation under the root folder (created when missing; the data folder's\n"
        "files are kept, and so are the settings in QZ3X.ini but for the controllers and the autostart\n"
        "flags, which this call sets) with CC 1 at 127.0.0.1:<controller port> (zones 1 and 2 of the\n"
        "sample installation) and, with --cc2, CC 2 at 127.0.0.1:<port> (zone 3).\n",
        stderr);
}

// Single quotes keep every character but the quote itself, which is closed, escaped and reopened.
QString shellQuoted(QString value) {
    value.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

void print(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        usage();
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = false;
    const uint port = QString::fromLocal8Bit(argv[2]).toUInt(&ok);
    if (root.isEmpty() || !ok || port < 1 || port > 65535) {
        usage();
        return 2;
    }
    kavlo::testing::DemoOptions options;
    options.panel = true;  // the station panel's options and bottle list beside the control centre's
    options.viewPresets = true;
    // A demo folder used again keeps what was set in it.
    options.keepSettings = true;
    bool envLines = false;
    for (int k = 3; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--viewer") options.viewer = true;
        else if (a == "--first-start") options.firstStart = true;
        else if (a == "--settan") options.setTAN = true;
        else if (a == "--setclock") options.setclock = true;
        else if (a == "--unattended") options.unattended = true;
        else if (a == "--terminal") options.terminal = true;
        else if (a == "--autostart-history") options.autostartHistory = true;
        else if (a == "--autostart-3d") options.autostart3d = true;
        else if (a == "--env") envLines = true;
        else if (a == "--cc2" && k + 1 < argc) {
            bool portOk = false;
            const uint second = QString::fromLocal8Bit(argv[++k]).toUInt(&portOk);
            if (!portOk || second < 1 || second > 65535) {
                usage();
                return 2;
            }
            options.secondControllerPort = static_cast<std::uint16_t>(second);
        }
        else if (a == "--password" && k + 1 < argc) options.firstPassword = QString::fromLocal8Bit(argv[++k]);
        else {
            usage();
            return 2;
        }
    }

    const kavlo::testing::DemoInstallation demo =
        kavlo::testing::makeDemoInstallation(root, static_cast<std::uint16_t>(port), options);
    if (!demo.ok()) {
        std::fprintf(stderr, "kavlo_demo_setup: %s\n", demo.error.toUtf8().constData());
        return 1;
    }
    for (const auto& [name, value] : demo.environment)
        print(envLines ? name + QLatin1Char('=') + value
                       : QStringLiteral("export ") + name + QLatin1Char('=') + shellQuoted(value));
    if (envLines) return 0;
    const std::pair<const char*, QString> folders[] = {
        {"KAVLO_DEMO_ROOT", demo.root},
        {"KAVLO_DEMO_INI_FOLDER", demo.iniFolder},
        {"KAVLO_DEMO_DATA_FOLDER", demo.dataFolder},
        {"KAVLO_DEMO_LOG_FOLDER", demo.logFolder},
        {"KAVLO_DEMO_MESSAGE_LOG", demo.messageLog},
        {"KAVLO_DEMO_DATA2_FOLDER", demo.otherDataFolder},
        {"KAVLO_DEMO_LANGUAGE_FOLDER", demo.languageFolder},
        {"KAVLO_DEMO_PANEL_FOLDER", demo.panelFolder},
    };
    for (const auto& [name, value] : folders) print(QString::fromLatin1(name) + QLatin1Char('=') + shellQuoted(value));
    return 0;
}
