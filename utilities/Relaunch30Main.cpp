#include "utilities/Relaunch30Main.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QShowEvent>

#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/Process.h"
#include "platform/ui/Forms.h"

namespace kavlo::relaunch {

TMain* Main = nullptr;

namespace {

// The launcher bar's caption: while it exists the old program has not finished its shut-down.
constexpr const char* LauncherCaption = "RI3rOvavuDov";

QFont tahoma(int px, bool bold) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

}  // namespace

TMain::TMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QLatin1String(Caption));
    ui::setClientSize(this, 339, 144);
    Label1 = new QLabel(this);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setFont(tahoma(21, false));
    Label1->setText(QStringLiteral("Restart of Kavlo in: 5 sec."));
    Label1->setGeometry(16, 12, 310, 28);
    Button2 = new QPushButton(QStringLiteral("Restart Now!"), this);
    Button2->setFont(tahoma(16, true));
    Button2->setGeometry(89, 52, 161, 33);
    Button1 = new QPushButton(QStringLiteral("Cancel Restart"), this);
    Button1->setFont(tahoma(16, true));
    Button1->setGeometry(89, 96, 161, 33);
    Timer1.setInterval(1000);
    m_poll.setInterval(100);
    QObject::connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    QObject::connect(&m_poll, &QTimer::timeout, this, [this] { trystart(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    m_presence.setCaption(QLatin1String(Caption));
    ui::centreOver(this, nullptr);
    FormCreate();
}

TMain::~TMain() {
    if (Main == this) Main = nullptr;
}

void TMain::FormCreate() {
    if (m_ownfolder.isEmpty()) m_ownfolder = programFolder();
    // Only the control centre that asked for the restart: another installation's Kavlo3x from the
    // same folder may run beside it for as long as it likes.
    const pid_t starter = process::starterOf();
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(starter));
    if (starter > 0 && QFileInfo(exe).fileName() == process::executableNameFor(QString::fromLatin1(ProgramName)))
        m_starter = process::identityOf(starter);
    m_countdown = 4;
}

void TMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QMetaObject::invokeMethod(
        this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TMain::closeEvent(QCloseEvent* event) {
    event->accept();
    Timer1.stop();
    m_poll.stop();
    m_closed = true;
    if (m_quit) m_quit();
}

void TMain::FormActivate() {
    // A second activation leaves a running countdown alone.
    if (!Timer1.isActive() && !m_waiting && !m_closed) Timer1.start();
}

void TMain::Timer1Timer() {
    if (m_waiting) return;
    ui::setPlainText(Label1, QStringLiteral("Restart of Kavlo in: ") + QString::number(m_countdown) +
                                 QStringLiteral(" sec."));
    --m_countdown;
    if (m_countdown >= 0) return;
    // The old program may still be shutting down ("Restart Now!" gives it a second): a new one
    // started now would find it and end as a second instance, leaving no control centre.
    Timer1.stop();
    m_waiting = true;
    m_waitstart = clock::tickCount();
    trystart();
}

bool TMain::oldstillrunning() const {
    return WindowPresence::exists(QLatin1String(LauncherCaption)) || process::stillRuns(m_starter);
}

void TMain::trystart() {
    if (!m_waiting || m_closed) return;
    if (oldstillrunning()) {
        if (clock::tickCount() - m_waitstart < WaitForOldMs) {
            if (!m_poll.isActive()) m_poll.start();
            return;
        }
        m_poll.stop();
        m_waiting = false;
        ui::messageBox(
            this, QStringLiteral("Could not start '") + QLatin1String(ProgramName) + QStringLiteral("'!"),
            QLatin1String(Caption));
        close();
        return;
    }
    m_poll.stop();
    m_waiting = false;
    startnow();
}

void TMain::startnow() {
    // Only the program beside this one: the bare name would let the working folder or PATH decide.
    const QString folder = withTrailingSlash(m_ownfolder);
    const auto started = process::startProgram(
        folder + process::executableNameFor(QString::fromLatin1(ProgramName)), {}, folder);
    if (started) {
        m_pid = started.pid;
    } else {
        Timer1.stop();
        ui::messageBox(
            this, QStringLiteral("Could not start '") + QLatin1String(ProgramName) + QStringLiteral("'!"),
            QLatin1String(Caption));
    }
    close();
}

void TMain::Button1Click() {
    close();
}

void TMain::Button2Click() {
    m_countdown = 0;
}

}  // namespace kavlo::relaunch
