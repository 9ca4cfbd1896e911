#pragma once
// The message editor: the message table in a grid of 1,024 rows, with insert, delete, undo, the
// colour picks and Save. Edits go into the in-memory table at once; only Save writes the file.

#include <QColor>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <optional>

#include "tools/Tracix30MsgEdTable.h"

class QLineEdit;
class QPushButton;

namespace kavlo {
class TQZFE;
}

namespace kavlo::ui {
class Grid;
class KeyPreview;
}  // namespace kavlo::ui

namespace kavlo::tracix {

class TMsgEd : public QDialog {
public:
    explicit TMsgEd(QWidget* parent = nullptr);
    ~TMsgEd() override;

    // The table the browser and the send window look messages up in.
    MsgTable& table() { return m_table; }
    msgentry lookup(const canmsg3x& msg) const { return m_table.lookup(msg); }
    msgentry getentry(int index) const { return m_table.getentry(index); }
    void loadtable();
    // False, after a message, when the file could not be written (the old one stays).
    bool savetable();
    void tabletogrid();
    void rowtoentry(int row);
    void gridlayout();

    void FormActivate();
    bool FormCloseQuery();
    void FormKeyDown(int& key);
    void Grid1SelectCell(int col, int row);
    void Grid1EditChange();
    void Grid1EditCellDone(int col, int row);
    void Grid1ClickCell(int col, int row);
    void Button1Click();  // Cancel
    void Button2Click();  // Save
    void Button3Click();  // undo
    void Button4Click();  // insert
    void Button5Click();  // delete
    void Timer1Timer();

    int selectedrow() const { return m_selected; }
    // The colour dialog; tests answer it.
    std::function<std::optional<QColor>(const QColor&)> choosecolor;

    ui::Grid* Grid1;
    QPushButton* Button3;
    QPushButton* Button5;
    QPushButton* Button4;
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPushButton* Button2;
    QTimer Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showentry(int index);

    MsgTable m_table;
    int m_selected = 0;
    int m_editcol = 0;
    bool m_edited = false;
    bool m_activated = false;
    ui::KeyPreview* m_keypreview = nullptr;
};

extern TMsgEd* MsgEd;

}  // namespace kavlo::tracix
