/*
 * Keeps a notice window in step with one program-wide flag. Callers fill the shared lines, then
 * showmsg copies them to the labels and raises the flag; hidemsg or the button lowers it. None of
 * these touches visibility: a 500 ms timer compares flag and window and shows or hides it, so the
 * event loop must run for a change to appear.
 */
#include "shared/QZ30Msg.h"

#include <QLabel>
#include <QPushButton>

#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"

namespace kavlo {

TQZMsg* QZMsg = nullptr;

namespace {

// One set of lines and one flag per program, whichever object is asked.
std::array<QString, 5>& lines() {
    static std::array<QString, 5> l;
    return l;
}
bool g_active = false;

constexpr int kLabelTops[5] = {8, 27, 46, 65, 84};

}  // namespace

TQZMsg::TQZMsg(QWidget* mainForm) : QWidget(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), m_mainForm(mainForm) {
    setObjectName(QStringLiteral("QZMsg"));
    setWindowTitle(QStringLiteral("QZMsg"));
    ui::setClientSize(this, 388, 133);
    QLabel** labels[5] = {&Label1, &Label2, &Label3, &Label4, &Label5};
    for (int i = 0; i < 5; ++i) {
        *labels[i] = new QLabel(this);
        (*labels[i])->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        (*labels[i])->setTextFormat(Qt::PlainText);
        (*labels[i])->move(8, kLabelTops[i]);
    }
    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(160, 101, 75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    FormCreate();
    Timer1.start();
}

// The flag is shared, so constructing another window also ends a notice that is already up.
void TQZMsg::FormCreate() { g_active = false; }

void TQZMsg::setline(int index, const QString& text) {
    if (index < 0 || index > 4) return;
    lines()[static_cast<std::size_t>(index)] = text;
}

void TQZMsg::setlinetext(int index, int textNumber) {
    if (index < 0 || index > 4) return;
    // Number 0 blanks the line; others are cut to 16 bits, so 65547 fetches text 11.
    lines()[static_cast<std::size_t>(index)] =
        textNumber == 0 ? QString() : TLanguage::gettext(static_cast<std::uint16_t>(textNumber));
}

void TQZMsg::showmsg(const QString& caption, const QString& button) {
    setWindowTitle(caption);
    QLabel* labels[5] = {Label1, Label2, Label3, Label4, Label5};
    for (int i = 0; i < 5; ++i) {
        // Lines persist between notices, so unused ones must be blanked; a line set after this
        // call waits for the next showmsg.
        labels[i]->setText(lines()[static_cast<std::size_t>(i)]);
        // Centring needs the label's width for its new text, so the resize comes first.
        labels[i]->adjustSize();
        labels[i]->move(labels[i]->x(), kLabelTops[i]);
        ui::centreHorizontally(labels[i], width());
    }
    Button1->setText(button.isEmpty() ? TLanguage::gettext(11) : button);
    g_active = true;
}

void TQZMsg::hidemsg() { g_active = false; }

bool TQZMsg::isactive() { return g_active; }

void TQZMsg::Button1Click() { g_active = false; }

void TQZMsg::Timer1Timer() {
    // Closing the window by its frame leaves the flag set, so the next tick shows it again.
    if (g_active && !isVisible()) {
        ui::centreOver(this, m_mainForm);
        show();
    } else if (!g_active && isVisible()) {
        hide();
    }
}

}  // namespace kavlo
