/*
 * Lets the user pick one of the listed languages and load its texts. The choice lives in the
 * static state of TLanguage, not in the dialog: showing the form copies the stored entry into the
 * list, a pick stores entry and code without loading, and OK or Enter loads the stored code and
 * closes. The global pointer lets the static setlanguage reach an existing dialog's list. While a
 * dialog exists, the loader's messages go to its message box.
 */
#include "shared/QZ30LanguageForm.h"

#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

#include "platform/ui/Forms.h"

// The constructor does not set this: whoever creates the dialog assigns it, or setlanguage leaves
// the list alone. The destructor clears it.
kavlo::TLanguageForm* Language = nullptr;

namespace kavlo {

namespace {

constexpr int pictureWidth = 265;
constexpr int pictureHeight = 249;
constexpr int margin = 8;

QPixmap drawpicture() {
    QPixmap pix(pictureWidth, pictureHeight);
    QPainter p(&pix);
    QLinearGradient g(0, 0, 0, pictureHeight);
    g.setColorAt(0.0, QColor(0x1f, 0x4e, 0x79));
    g.setColorAt(1.0, QColor(0x9d, 0xc3, 0xe6));
    p.fillRect(pix.rect(), g);
    p.setPen(QPen(QColor(255, 255, 255, 160), 14, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: from 30 over a
    // span of 120 to 150 degrees, an arch across the top.
    p.drawArc(QRect(40, 60, 185, 185), 30 * 16, 120 * 16);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(40);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, pictureWidth, pictureHeight), Qt::AlignCenter, QStringLiteral("Kavlo"));
    return pix;
}

bool isenter(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// The window a loader message belongs to: the active one, else the first one shown.
QWidget* ownerwindow() {
    if (QWidget* w = QApplication::activeWindow()) return w;
    // The type test passes over popups, tooltips and other helper windows that are also top-level.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog)) return w;
    return nullptr;
}

}  // namespace

TLanguageForm::TLanguageForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Language"));
    setWindowTitle(QStringLiteral("Kavlo  "));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(margin, margin, pictureWidth, pictureHeight);
    Image1->setPixmap(drawpicture());

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    for (const auto& e : TLanguage::languagelist) {
        ComboBox1->addItem(QString::fromUtf8(e.name));
    }
    // Adding the first item makes Qt select it; -1 undoes that, so FormActivate can tell that
    // nothing is chosen yet.
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setGeometry(margin, margin * 2 + pictureHeight, pictureWidth, 24);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    QFont bold = Button1->font();
    bold.setBold(true);
    Button1->setFont(bold);
    Button1->setAutoDefault(false);
    // Centred under the picture: x = 8 + (265 - 75) / 2 = 103, y = 24 + 249 + 24 = 297. It ends at
    // 322, one margin above the form's height of 330.
    Button1->setGeometry(margin + (pictureWidth - 75) / 2, margin * 3 + pictureHeight + 24, 75, 25);

    setFixedSize(pictureWidth + 2 * margin, pictureHeight + 24 + 25 + 4 * margin);

    // Key preview: the form sees Enter before the focused control does.
    ComboBox1->installEventFilter(this);
    Button1->installEventFilter(this);

    // `activated` comes only from a user's pick, so setting the index in code never runs this
    // handler.
    connect(ComboBox1, &QComboBox::activated, this, [this](int) { ComboBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Kept for the destructor to put back; dialogs whose lifetimes overlap must therefore go in
    // reverse order of creation.
    m_previoushandler = TLanguage::setmessagehandler(&TLanguageForm::showmessage);
}

TLanguageForm::~TLanguageForm() {
    if (Language == this) {
        Language = nullptr;
    }
    TLanguage::setmessagehandler(m_previoushandler);
}

// The loader runs inside a program's start (a first activation, the settings dialog): the box waits
// for the event loop, so the start goes on and the program's watchdog runs while the box is open.
// It takes the way of every other box (the unattended hook included) and sits over the program's
// window, so closing that window ends the program, box or not.
void TLanguageForm::showmessage(const QString& text) {
    // The text is captured by value because the caller's string may be gone when the box opens;
    // the owner window is likewise looked up only then.
    QMetaObject::invokeMethod(
        qApp,
        [text] {
            ui::messageBox(ownerwindow(), text, QStringLiteral("Kavlo"), ui::Buttons::Ok, ui::Icon::Warning);
        },
        Qt::QueuedConnection);
}

void TLanguageForm::setlanguage(std::uint8_t code) {
    TLanguage::setlanguage(code);
    if (Language != nullptr) {
        // Read after the call above, which may have replaced an unknown code by 0.
        Language->showentry(TLanguage::selectedentry());
    }
}

void TLanguageForm::showentry(int entry) {
    const QSignalBlocker block(ComboBox1);
    ComboBox1->setCurrentIndex(entry);
}

// Runs at each show. The stored entry wins, then the list's own index, then entry 0. Only the
// entry is stored here, so OK without a pick loads the code already held.
void TLanguageForm::FormActivate() {
    int entry = TLanguage::selectedentry();
    if (entry < 0) {
        entry = ComboBox1->currentIndex();
    }
    if (entry < 0) {
        entry = 0;
    }
    TLanguage::selectentry(entry);
    showentry(entry);
    ComboBox1->setFocus();
    setWindowTitle(QStringLiteral("Kavlo  ") + (m_version ? m_version() : QZ3xBasic1.version()));
    TLanguage::setloaded(false);
}

void TLanguageForm::ComboBox1Change() {
    int entry = ComboBox1->currentIndex();
    if (entry < 0) {
        entry = 0;
        showentry(entry);
    }
    TLanguage::selectentry(entry);
    TLanguage::setcurrentcode(TLanguage::codeofentry(entry));
}

void TLanguageForm::Button1Click() {
    // Loads before closing, so the load has been tried by the time the caller sees the dialog
    // accepted.
    TLanguage::loadtexts(TLanguage::getlanguage());
    accept();
}

void TLanguageForm::FormKeyPress(char16_t& key) {
    if (key == 13) {
        // Zero tells the caller that the key is used up; other keys stay as they are.
        key = 0;
        Button1Click();
    }
}

void TLanguageForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TLanguageForm::keyPressEvent(QKeyEvent* event) {
    if (isenter(event)) {
        char16_t key = 13;
        FormKeyPress(key);
        // Returning here keeps QDialog from also acting on Enter.
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TLanguageForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && isenter(static_cast<QKeyEvent*>(event))) {
        char16_t key = 13;
        FormKeyPress(key);
        // True stops the event, so neither the list nor the button handles Enter a second time.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kavlo
