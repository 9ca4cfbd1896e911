#include "stationpanel/StationPanel20Alert.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "platform/ui/Forms.h"

namespace kavlo::panel {

TAlert* Alert = nullptr;

// A dialog window: the window manager keeps it above the panel it belongs to.
TAlert::TAlert(QWidget* mainform) : QWidget(nullptr, Qt::Dialog | Qt::FramelessWindowHint), m_main(mainform) {
    setObjectName(QStringLiteral("Alert"));
    setWindowTitle(QLatin1String(Caption));
    QFont f(QStringLiteral("Tahoma"));
    setFont(f);
    setAutoFillBackground(true);
    QFont big(QStringLiteral("Tahoma"));
    big.setPixelSize(64);
    Label1 = new QLabel(this);
    Label2 = new QLabel(this);
    for (QLabel* l : {Label1, Label2}) {
        l->setFont(big);
        l->setTextFormat(Qt::PlainText);
    }
    Label1->move(0, 133);
    Label2->move(0, 248);
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    QFont bf(QStringLiteral("Tahoma"));
    bf.setPixelSize(19);
    bf.setBold(true);
    Button1->setFont(bf);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyDown(key); });
    resize(960, 540);
    FormCreate();
}

void TAlert::centrelabels() {
    for (QLabel* l : {Label1, Label2}) {
        l->adjustSize();
        l->move(width() / 2 - l->width() / 2, l->y());
    }
}

void TAlert::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Anchored to the bottom, left and right.
    Button1->setGeometry(16, height() - 16 - 40, width() - 32, 40);
    centrelabels();
}

void TAlert::showalert(const QString& device, const QString& text, std::uint32_t colour) {
    if (m_main) {
        const QRect m = m_main->frameGeometry();
        setGeometry(m.left() + m.width() / 4, m.top() + m.height() / 4, m.width() / 2, m.height() / 2);
    }
    ui::setPlainText(Label1, device);
    // The alarm texts come joined with blanks after each; a trailing gap would push the
    // centred line to the left.
    QString shown = text;
    while (shown.endsWith(QLatin1Char(' '))) shown.chop(1);
    ui::setPlainText(Label2, shown);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)));
    setPalette(p);
    centrelabels();
    // Not modal: the panel behind it goes on taking input, and clicks into it leave the alert above.
    if (!isVisible()) ui::keepAbove(this, m_main);
    show();
    ui::raiseWindow(this);
}

void TAlert::FormKeyDown(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        hide();
    }
}

void TAlert::Button1Click() {
    hide();
}

}  // namespace kavlo::panel
