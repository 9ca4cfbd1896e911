#pragma once
// The setup editor's main window: a small launcher of the users editor and the tree editor. It
// starts the program's services on its first activation, ends the program once a second when the
// control centre's launcher bar is gone, tells the property sheets whether the 3D view's
// navigation pad is open, and keeps the node table and name list for the other forms.

#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/WindowPresence.h"
#include "setupeditor/SetupEd30Nodes.h"

class QLabel;
class QPushButton;

namespace kavlo {
class TQZFE;
}

namespace kavlo::setupeditor {

class TMain : public QWidget {
public:
    static constexpr const char* NavigationPadCaption = "QZ-Gfx-RC";

    // Works on the program's front end QZFE, which is created after it.
    TMain();
    ~TMain() override;

    // --- handlers ---
    void FormActivate();
    void FormClose();
    void FormKeyPress(int& key);
    void Button1Click();
    void Button2Click();
    void Timer1Timer();

    // --- node table and name list ---
    void loadnodes() { nodes().loadnodes(); }
    int nodecount() { return nodes().nodecount(); }
    qzdevice getnode(int index) { return nodes().getnode(index); }
    void makenamelist(int mode, std::uint8_t cc) { nodes().makenamelist(mode, cc); }
    QString getname(int index) { return nodes().getname(index); }
    int findname(const QString& name) { return nodes().findname(name); }
    std::uint16_t findaddress(std::uint8_t cc, std::uint8_t dev) { return nodes().findaddress(cc, dev); }

    bool firstactivation() const { return m_firstactivation; }
    // The caption the 3D view looks for, owned from the end of the first activation.
    const WindowPresence& presence() const { return m_presence; }

    QLabel* Label1;
    QPushButton* Button2;
    QPushButton* Button1;
    QTimer Timer1;

    // The users editor, once the program has one.
    QWidget* Users = nullptr;

    // The node table and name list the users editor reads too.
    TNodeTable& nodes();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Closes every open window, the modal ones first, then this one: the program ends.
    void endprogram();

    std::unique_ptr<TNodeTable> m_nodes;
    WindowPresence m_presence;
    bool m_firstactivation = true;
    bool m_closed = false;
};

extern TMain* Main;

}  // namespace kavlo::setupeditor
