#pragma once
// The property sheet of a node, as far as the tree editor calls it: it is handed the node of the
// selected row and the state of the 3D view's navigation pad, and is shown and closed with the
// tree editor.

#include <QWidget>

#include "package/QZ3xRecords.h"

class QLabel;

namespace kavlo::setupeditor {

class TPropMask : public QWidget {
public:
    explicit TPropMask(QWidget* parent = nullptr);

    // The sheet keeps its own copy of the node; the pointer names the record in the model.
    void shownode(qzdevice* node);
    void seteditlink(bool on) { m_editlink = on; }
    bool editlink() const { return m_editlink; }
    const qzdevice* shown() const { return m_node; }
    const qzdevice& copy() const { return m_copy; }

    QLabel* Label1;

private:
    qzdevice* m_node = nullptr;
    qzdevice m_copy{};
    bool m_editlink = false;
};

extern TPropMask* PropMask;

}  // namespace kavlo::setupeditor
