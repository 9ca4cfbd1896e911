#include "setupeditor/SetupEd30PropMask.h"

#include <QLabel>

#include "package/QZ3xBasic.h"
#include "platform/ui/Forms.h"

namespace kavlo::setupeditor {

TPropMask* PropMask = nullptr;

TPropMask::TPropMask(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("PropMask"));
    Label1 = new QLabel(this);
    Label1->setGeometry(10, 10, 280, 24);
    ui::setClientSize(this, 300, 44, false);
}

void TPropMask::shownode(qzdevice* node) {
    m_node = node;
    if (node) m_copy = *node;
    ui::setPlainText(Label1, node ? TQZ3xBasic::meddevstring(m_copy) : QString());
    setWindowTitle(Label1->text());
}

}  // namespace kavlo::setupeditor
