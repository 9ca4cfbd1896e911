// Kavlo3x: the control-centre program. Creates its forms in order, shows the splash and runs the
// event loop; the start-up sequencer of the main form does the rest.

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

#include "controlcentre/QZ30Main.h"
#include "controlcentre/QZ30Program.h"
#include "platform/ui/Forms.h"

namespace {

// SIGTERM and SIGINT (a service stop, the system going down, Ctrl+C) are a close request to the main
// form, like the system's close on Windows: the handler only writes a byte, the main thread closes.
int g_signalpipe[2] = {-1, -1};

void onsignal(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalpipe[1], &b, 1);
}

void closeonsignals(QObject* parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalpipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalpipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
        char buf[16];
        while (::read(g_signalpipe[0], buf, sizeof buf) > 0) {
        }
        if (kavlo::Main) kavlo::Main->close();
    });
    struct sigaction sa {};
    sa.sa_handler = onsignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kavlo::ui::startprogram();
    // The main form closes the program itself after its shut-down; hidden forms do not count.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        kavlo::Kavlo3xProgram program;
        closeonsignals(&app);
        kavlo::Main->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        kavlo::ui::messageBox(nullptr, QString::fromLocal8Bit(e.what()), QLatin1String(kavlo::TMain::MessageCaption),
                              kavlo::ui::Buttons::Ok, kavlo::ui::Icon::Error);
    } catch (...) {
        kavlo::ui::messageBox(nullptr, QString(), QLatin1String(kavlo::TMain::MessageCaption),
                              kavlo::ui::Buttons::Ok, kavlo::ui::Icon::Error);
    }
    return 0;
}
