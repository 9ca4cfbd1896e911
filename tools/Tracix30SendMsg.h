#pragma once
// The send window: 50 hand-made message templates, kept in the tool's ini file, queued for the
// controllers by group through the send queue.

#include <QTimer>
#include <QWidget>
#include <array>

#include "tools/Tracix30SendMsgSlots.h"

class QLabel;

namespace kavlo::ui {
class Grid;
class KeyPreview;
}  // namespace kavlo::ui

namespace kavlo::tracix {

class MsgTable;

class TSendMsg : public QWidget {
public:
    explicit TSendMsg(QWidget* parent = nullptr);
    ~TSendMsg() override;

    void setTable(const MsgTable* table) { m_table = table; }
    void gridlayout();
    void loadslots();
    bool saveslots();
    void showslots();
    void showslot(int slot, int row);
    void rowtoslot(int row);
    canmsg20 slottorecord(int slot) const { return tracix::slottorecord(m_slots[std::size_t(slot)]); }
    void sendgroup(unsigned group);
    // At program close: the templates are kept once the window was opened.
    void saveonexit();

    void FormCreate() {}
    void FormActivate();
    bool FormCloseQuery();
    void FormKeyDown(int& key);
    void Grid1ColChanging() { m_refresh = true; }
    void Grid1RowChanging() { m_refresh = true; }
    void Grid1ClickCell(int, int) { m_refresh = true; }
    void Grid1EditCellDone(int col, int row);
    void Grid1ButtonClick(int col, int row);
    void Timer1Timer();

    const slotarray& slots() const { return m_slots; }
    bool activated() const { return m_activated; }
    bool marked(int row) const { return m_sent[std::size_t(row - 1)]; }

    ui::Grid* Grid1;
    QLabel* Label1;
    QTimer Timer1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clearmarks();

    slotarray m_slots;
    std::array<bool, kSlots> m_sent{};
    const MsgTable* m_table = nullptr;
    bool m_refresh = false;
    bool m_activated = false;
    int m_col = -1, m_row = -1;
    ui::KeyPreview* m_keypreview = nullptr;
};

extern TSendMsg* SendMsg;

}  // namespace kavlo::tracix
