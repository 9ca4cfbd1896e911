/*
 * Deletes old files in small steps driven by three timers, so the window can handle clicks and
 * repaints between deletions. The first show queues FormActivate, which loads settings and texts
 * and starts ablauf. Its ticks move m_step on; before a deletion phase ablauf stops and removeold
 * or diskleeren takes over, and that timer starts ablauf again after a tick that deleted nothing.
 * Both phases go through examine() and share its listings, count and last path. The final step
 * closes the window, and closeEvent stops the timers and calls the quit handler.
 */
#include "utilities/FManager30Main.h"

#include <QCloseEvent>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>

#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30SettingsForm.h"

namespace kavlo::filemanager {

TMain* Main = nullptr;

namespace {

QFont arialunicode(int px) {
    QFont f(QStringLiteral("Arial Unicode MS"));
    f.setPixelSize(px);
    f.setBold(true);
    return f;
}

// The banner of the window: drawn here rather than kept as a file.
QPixmap banner(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(QColor(0x1f, 0x4e, 0x8c));
    QPainter p(&img);
    p.setPen(Qt::white);
    QFont f(QStringLiteral("Sans"));
    f.setPixelSize(height / 2);
    f.setBold(true);
    p.setFont(f);
    p.drawText(img.rect(), Qt::AlignCenter, QStringLiteral("Kavlo"));
    return QPixmap::fromImage(img);
}

TSettings& settingsfile() {
    return Settings ? Settings->settings() : TSettings::instance();
}

}  // namespace

TMain::TMain(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle(QLatin1String(Caption));
    ui::setClientSize(this, 622, 388);
    ui::setWhiteBackground(this);

    Image1 = new QLabel(this);
    Image1->setGeometry(0, 0, 622, 80);
    Image1->setPixmap(banner(622, 80));
    Image2 = new QLabel(this);
    Image2->setGeometry(0, 0, 80, 80);
    Image2->setPixmap(banner(80, 80));
    Image3 = new QLabel(this);
    Image3->setGeometry(542, 0, 80, 80);
    Image3->setPixmap(banner(80, 80));
    Label1 = new QLabel(this);
    Label1->setFont(arialunicode(32));
    Label1->move(0, 100);
    Label4 = new QLabel(this);
    Label4->setFont(arialunicode(32));
    Label4->move(0, 150);
    Label2 = new QLabel(this);
    Label2->setFont(arialunicode(16));
    Label2->move(0, 230);
    Label3 = new QLabel(this);
    Label3->move(0, 270);
    Button1 = new QPushButton(this);
    Button1->setGeometry(170, 330, 130, 30);
    Button2 = new QPushButton(this);
    Button2->setGeometry(322, 330, 130, 30);
    // By default QLabel guesses whether a text is rich text; paths and language texts must appear
    // as they are.
    for (QLabel* l : {Label1, Label2, Label3, Label4}) l->setTextFormat(Qt::PlainText);

    // The timers get intervals and handlers here but stay stopped until FormActivate, because the
    // handlers need the m_props and texts loaded there.
    ablauf.setInterval(2000);
    removeold.setInterval(1);
    diskleeren.setInterval(1);
    QObject::connect(&ablauf, &QTimer::timeout, this, [this] { ablaufTimer(); });
    QObject::connect(&removeold, &QTimer::timeout, this, [this] { removeoldTimer(); });
    QObject::connect(&diskleeren, &QTimer::timeout, this, [this] { diskleerenTimer(); });
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    m_diskspace = [](const QString& folder) { return files::diskSpace(folder); };
    m_presence.setCaption(QLatin1String(Caption));
    ui::centreOver(this, nullptr);
    FormCreate();
}

TMain::~TMain() {
    if (Main == this) Main = nullptr;
}

void TMain::FormCreate() {}

// FormActivate is queued so that it runs from the event loop, after this show event. Two shows
// before then queue it twice, and its own test of the flag makes the second call do nothing.
void TMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_firstactivation)
        QMetaObject::invokeMethod(
            this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TMain::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    ablauf.stop();
    removeold.stop();
    diskleeren.stop();
    m_closed = true;
    // This can run inside the close() of ablaufTimer, which uses members again afterwards, so the
    // handler must not delete the window directly.
    if (m_quit) m_quit();
}

void TMain::FormCloseQuery(bool& canClose) {
    canClose = true;
}

void TMain::setlabel(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
    ui::centreHorizontally(label, width());
}

void TMain::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;
    Image2->hide();
    Image3->hide();
    TSettings& s = settingsfile();
    s.initdirs();
    // m_props has to be filled first: the language folder, the language and the data folder below
    // come from it.
    s.getproperties(m_props);
    TLanguage::setdir(m_props.dirs.inidir);
    TLanguageForm::setlanguage(m_props.language);
    if (QZFE) QZFE->init(m_props.dirs.datadir, 0);
    setlabel(Label1, TLanguage::gettext(90));
    setlabel(Label4, QZ3xBasic1.version());
    m_message = TLanguage::gettext(91);
    setlabel(Label2, m_message);
    Label3->clear();
    Button1->setText(TLanguage::gettext(95));
    Button2->setText(TLanguage::gettext(101));
    if (!ablauf.isActive()) ablauf.start();
}

void TMain::ablaufTimer() {
    switch (m_step) {
        case 0:
            m_step = 1;
            m_deleted = 0;
            break;
        case 1:
            m_message = TLanguage::gettext(92);
            m_step = 2;
            // Without this stop, a tick two seconds later would enter step 2 while removeold was
            // still deleting.
            ablauf.stop();
            startphase();
            removeold.start();
            break;
        case 2:
            m_message = TLanguage::gettext(96);
            ablauf.stop();
            startphase();
            diskleeren.start();
            m_step = 3;
            break;
        case 3:
            // The count covers both phases: 5 files deleted for age and 3 for space show as 8,
            // followed by text 93.
            m_message = QString::number(m_deleted) + QLatin1Char(' ') + TLanguage::gettext(93);
            m_step = 4;
            break;
        case 4:
            ablauf.stop();
            m_step = 0;
            close();
            break;
        default:
            break;
    }
    if (m_step != m_shownstep) {
        m_shownstep = m_step;
        setlabel(Label2, m_message);
    }
}

QString TMain::canfolder() const {
    // Without a data folder the name would be built on "none" or nothing, in the working folder.
    if (!TQZ3xBasic::hasdatafolder(m_props.dirs.datadir)) return {};
    return withTrailingSlash(m_props.dirs.datadir) + QStringLiteral("CAN-Data/");
}

// Makes the next examine() list the folder afresh; otherwise the second phase would go on with the
// names of the first.
void TMain::startphase() {
    m_listed = false;
}

// Handles the first name whose file still has a time. A file that is too young or cannot be
// deleted stays at the front, so later names of the pattern are not reached; it is tried again if
// the other pattern keeps the phase going. With a limit of 366, a file 366.5 days old is deleted
// and one of exactly 366 days stays.
bool TMain::examine(Pending& pending, const QString& folder, double limit) {
    const TDateTime now = clock::now();
    while (pending.next < pending.names.size()) {
        const QString path = folder + pending.names[pending.next];
        const auto written = files::modificationTime(path);
        if (!written) {
            // Gone since the listing (or never readable): the next name is the first one now.
            ++pending.next;
            continue;
        }
        m_examined = path;
        if (now - *written > limit && files::deleteFile(path)) {
            ++pending.next;
            return true;
        }
        return false;
    }
    return false;
}

// Tries both patterns in one call, so a tick deletes up to two files and the phase goes on while
// either pattern yields one. An empty folder name ends the phase at once.
bool TMain::examine(double limit) {
    const QString folder = canfolder();
    if (folder.isEmpty()) return false;
    if (!m_listed) {
        // Folders match too: their deletion fails, as a file in use would.
        const files::ListOptions all{.filesOnly = false};
        m_qz20 = {files::listFolder(folder, QStringLiteral("QZ20CAN*"), all), 0};
        m_qz3x = {files::listFolder(folder, QStringLiteral("QZ3xCAN*"), all), 0};
        m_listed = true;
    }
    bool any = false;
    if (examine(m_qz20, folder, limit)) {
        ++m_deleted;
        any = true;
    }
    if (examine(m_qz3x, folder, limit)) {
        ++m_deleted;
        any = true;
    }
    return any;
}

void TMain::showexamined(bool force) {
    // Thousands of ticks a second: laying the label out for each of them would cost more than the
    // deletions. The eye sees no more than this anyway; the last file of a phase is always shown.
    const std::uint32_t now = clock::tickCount();
    if (m_examined.isEmpty() || m_examined == Label3->text()) return;
    // The unsigned difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32, still under 40, so the label waits.
    if (!force && m_labelshown && now - m_labeltick < 40) return;
    setlabel(Label3, m_examined);
    m_labelshown = true;
    m_labeltick = now;
}

void TMain::removeoldTimer() {
    const bool any = examine(OldLimit);
    showexamined(!any);
    if (!any) {
        removeold.stop();
        if (!ablauf.isActive()) ablauf.start();
    }
}

// Free space is measured again on each tick, so deletion ends once enough is free, even if files
// beyond the limit remain. Without a data folder, a query or a shortage, any stays false and the
// phase ends with this tick.
void TMain::diskleerenTimer() {
    bool any = false;
    const QString data = m_props.dirs.datadir;
    if (TQZ3xBasic::hasdatafolder(data) && m_diskspace) {
        // An unreadable size says nothing about the space: nothing is deleted on its account.
        if (files::lowOnSpace(m_diskspace(data))) {
            if (Label2->text() != TLanguage::gettext(94)) setlabel(Label2, TLanguage::gettext(94));
            any = examine(LowSpaceLimit);
        }
    }
    showexamined(!any);
    if (!any) {
        // Undoes the minimising of Button1, so the count from step 3 appears in a restored window.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        diskleeren.stop();
        if (!ablauf.isActive()) ablauf.start();
    }
}

void TMain::Button1Click() {
    setWindowState(windowState() | Qt::WindowMinimized);
}

void TMain::Button2Click() {
    close();
}

}  // namespace kavlo::filemanager
