/*
 * Builds the about box once and refills it at each showing. The constructor creates the widgets
 * with their tops fixed and the label texts still empty. showEvent then runs FormActivate, which
 * fetches the texts anew, fits the labels to them and centres the row positions.
 */
#include "controlcentre/QZ30About.h"

#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>

#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"

namespace kavlo {

TAbout* About = nullptr;

namespace {

QString text(int n) { return TLanguage::gettext(static_cast<std::uint16_t>(n)); }

// The left edge stays 0 here because FormActivate centres the label once its text is known;
// `parent` owns it.
QLabel* label(QWidget* parent, const char* name, int top, int pointSize, bool bold) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    l->move(0, top);
    return l;
}

}  // namespace

TAbout::TAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("About"));
    setModal(true);
    ui::setClientSize(this, 650, 351);
    ui::setWhiteBackground(this);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    const QPixmap banner(QStringLiteral(":/controlcentre/about.png"));
    if (!banner.isNull()) Image1->setPixmap(banner);
    // Without a banner the label still holds its place: 25 + 600 + 25 fills the width of 650, and
    // 18 + 150 = 168 ends above Label1 at 184.
    Image1->setGeometry(25, 18, banner.isNull() ? 600 : banner.width(), banner.isNull() ? 150 : banner.height());
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(8, 8, 32, 32);
    Image3 = new QLabel(this);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setGeometry(610, 8, 32, 32);

    Label1 = label(this, "Label1", 184, 16, true);
    Label2 = label(this, "Label2", 222, 10, false);
    Label3 = label(this, "Label3", 248, 10, false);
    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(287, 300, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

TAbout::~TAbout() {
    // Another box may be the current one, so the pointer is cleared only when it means this
    // object.
    if (About == this) About = nullptr;
}

void TAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TAbout::FormActivate() {
    Image2->hide();
    Image3->hide();
    Button1->setText(text(11));
    setWindowTitle(text(51));
    ui::setPlainText(Label1, text(1));
    ui::setPlainText(Label2, QZ3xBasic1.version());
    ui::setPlainText(Label3, QString::fromLatin1(CopyrightWord) + QLatin1Char(' ') + QZ3xBasic1.copyright());
    // Must follow the texts and precede the centring, which depends on the final widths.
    for (QLabel* l : {Label1, Label2, Label3}) l->adjustSize();
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget* w : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label2),
                       static_cast<QWidget*>(Label3), static_cast<QWidget*>(Image1)})
        ui::centreHorizontally(w, width());
}

void TAbout::Button1Click() { close(); }

}  // namespace kavlo
