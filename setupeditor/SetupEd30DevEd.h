#pragma once
// The tree editor of the system setup: the status line, the grid that shows the model's rows, the
// buttons and the File menu. The work is done by the model (SetupEd30Model); this form shows its
// rows and answers its questions with the value dialog, message boxes and the property sheet.

#include <QDialog>
#include <QPixmap>
#include <vector>

#include "setupeditor/SetupEd30Model.h"

class QLineEdit;
class QMenu;
class QMenuBar;
class QAction;
class QPushButton;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::setupeditor {

class TDevEd : public QDialog, public DevEdHost {
public:
    explicit TDevEd(TQZFE& fe, QWidget* parent = nullptr);
    ~TDevEd() override;

    TDevEdModel& model() { return m_model; }

    // --- handlers ---
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void FormKeyPress(int& key);
    void beenden1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click(bool expand);
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void AdvStringGrid1SelectionChanged();
    void Print1Click();

    // --- operations for the other forms (see the model) ---
    qzdevice getdevice(int slot) const { return m_model.getdevice(slot); }
    void setdevice(const qzdevice& d);
    qzZone getzone(int zone) const { return m_model.getzone(zone); }
    void setzone(const qzZone& z) { m_model.setzone(z); }
    ccdata getcc(int cc) const { return m_model.getcc(cc); }
    gfxdata getgfx(int kind, int index) const { return m_model.getgfx(kind, index); }
    void setgfx(int kind, int index, const gfxdata& g) { m_model.setgfx(kind, index, g); }
    static int nodeindex(const qzdevice& d) { return TDevEdModel::nodeindex(d); }
    static int typeimage(int type) { return TDevEdModel::typeimage(type); }
    void showproperties() { m_model.showproperties(); }
    void selectdevice(std::uint16_t address);
    int rowslot(int row) const { return m_model.rowslot(row); }
    int slotrow(int slot) const { return m_model.slotrow(slot); }
    bool showrow(int row, int slot);
    void drawtree();
    bool placeafterpredecessor(const qzdevice& d);
    int countclashes(std::uint16_t address, std::uint8_t cc) const { return m_model.countclashes(address, cc); }
    int findslot(std::uint16_t address, std::uint8_t cc) const { return m_model.findslot(address, cc); }
    int freeslot() const { return m_model.freeslot(); }
    int askccnumber() { return m_model.askccnumber(); }
    int askzonenumber() { return m_model.askzonenumber(); }
    int askbuildingnumber() { return m_model.askbuildingnumber(); }
    int askdevicenumber(std::uint8_t cc, std::uint8_t zone) { return m_model.askdevicenumber(cc, zone); }
    void changeccnumber(std::uint8_t a, std::uint8_t b);
    void changezonenumber(std::uint8_t a, std::uint8_t b);
    void movezone(std::uint8_t z, std::uint8_t c);
    bool movedevice(std::uint16_t a, std::uint16_t b);

    // Shows the model's rows in the grid; renderrow one row only.
    void render();
    void renderrow(int row);
    const QPixmap& picture(int index) const;

    // --- DevEdHost ---
    Reply ask(const QString& caption, const QString& def, int top, int left) override;
    void message(const QString& text, bool error) override;
    void shownode(qzdevice* node) override;
    // Hands the navigation pad's state to the property sheet.
    void seteditlink(bool on) override;
    void ccpromptposition(int& top, int& left) override;
    void scrolltorow(int row) override;

    QLineEdit* Edit1;
    ui::Grid* AdvStringGrid1;
    QMenuBar* MainMenu1;
    QMenu* File1;
    QAction* Load1;
    QAction* Save1;
    QAction* LoadFromCC;
    QAction* Print1;
    QAction* beenden1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QPushButton* Button6;
    QPushButton* Button7;
    QPushButton* Button8;
    QPushButton* Button9;
    QPushButton* Button10;
    QPushButton* Button11;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Runs a model operation and shows the result.
    template <class F>
    void run(F&& f);
    void settexts();
    void layoutcontrols();
    void fillrow(int row);
    void showstatus();
    int loopwidth() const;

    TDevEdModel m_model;
    std::vector<QPixmap> m_pictures;
    bool m_firstactivation = true;
    bool m_rendering = false;
    int m_scrollto = -1;  // a row the model asked to bring into view
};

extern TDevEd* DevEd;

// Set while the program is ending: the prompts give up instead of asking.
bool programending();
void setprogramending(bool on);

}  // namespace kavlo::setupeditor
