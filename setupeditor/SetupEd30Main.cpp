/*
 * A window with two buttons and a one-second timer carries the editor from its first show to its
 * exit. The first show queues FormActivate, which reads the settings first, because the language
 * and the front end's data directory come from them, and starts the timer after the setup is
 * loaded. The buttons run their dialogs modally. Escape, the window's close button and the timer
 * all end in closeEvent, which does the shutdown once.
 */
#include "setupeditor/SetupEd30Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>

#include "package/QZ3xBasic.h"
#include "platform/ui/Forms.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

TMain* Main = nullptr;

TMain::TMain() {
    setObjectName(QStringLiteral("Main"));
    setWindowTitle(QStringLiteral("Setup Editor"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    ui::setClientSize(this, 263, 100);
    Label1 = new QLabel(this);
    Label1->setGeometry(8, 4, 247, 20);
    Button2 = new QPushButton(QStringLiteral("Edit System Setup"), this);
    Button2->setGeometry(8, 28, 247, 30);
    Button1 = new QPushButton(QStringLiteral("Edit Users"), this);
    Button1->setGeometry(8, 64, 247, 30);
    Timer1.setInterval(1000);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyPress(key); });
}

TMain::~TMain() {
    if (Main == this) Main = nullptr;
}

TNodeTable& TMain::nodes() {
    // Built on first use and not in the constructor, because it dereferences QZFE, which does not
    // exist yet when this window is made. QZFE must be set before the first call.
    if (!m_nodes) m_nodes = std::make_unique<TNodeTable>(*QZFE);
    return *m_nodes;
}

void TMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Queued, so that FormActivate runs from the event loop after this show event is finished.
    // Several shows can queue several calls; the flag test in FormActivate lets one of them
    // through.
    if (m_firstactivation) QMetaObject::invokeMethod(this, [this] { FormActivate(); }, Qt::QueuedConnection);
}

void TMain::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;
    TQZ3xBasic basic;
    ui::setPlainText(Label1, basic.version());
    basic.restoreform(this);
    TSettings& settings = TSettings::instance();
    settings.initdirs();
    properties p;
    settings.getproperties(p);
    TLanguage::setdir(basic.inidir());
    TLanguage::setlanguage(p.language);
    if (QZFE) QZFE->init(p.dirs.datadir, 0);
    if (Setup) Setup->loadsetup();
    Timer1.start();
    const QString caption = TLanguage::gettext(300);
    setWindowTitle(caption);
    m_presence.setCaption(caption);
    Button1->setText(TLanguage::gettext(301));
    Button2->setText(TLanguage::gettext(302));
}

void TMain::FormClose() {
    if (QZFE) QZFE->shutdown();
    TQZ3xBasic().saveform(this);
}

void TMain::closeEvent(QCloseEvent* event) {
    if (!m_closed) {
        // Set before the work, so that a repeated close event is merely accepted. The timer stops
        // ahead of FormClose, so no tick follows the front end's shutdown.
        m_closed = true;
        setprogramending(true);
        Timer1.stop();
        FormClose();
        m_presence.release();
        // Every event loop ends, the modal ones included.
        QCoreApplication::exit(0);
    }
    event->accept();
}

void TMain::FormKeyPress(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

void TMain::Button1Click() {
    if (auto* d = qobject_cast<QDialog*>(Users)) d->exec();
}

void TMain::Button2Click() {
    if (DevEd) DevEd->exec();
}

void TMain::endprogram() {
    setprogramending(true);
    // Modal windows first (the innermost last opened); their loops end with the program's.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        // This window is left to the last line, since its close event ends the event loops.
        if (w == this || !w->isVisible()) continue;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    }
    close();
}

void TMain::Timer1Timer() {
    if (!TSettings::mainrunning()) {
        endprogram();
        return;
    }
    if (DevEd) DevEd->seteditlink(TSettings::windowexists(QLatin1String(NavigationPadCaption)));
}

}  // namespace kavlo::setupeditor
