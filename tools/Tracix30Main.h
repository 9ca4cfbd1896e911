/*
 * Ties the widgets of one Qt form to a BrowserPage, which the window holds by value and which
 * reads the records and prepares the rows. The handlers are plain methods without a slots section,
 * so they are reached by direct calls or member-pointer connections, not by name. Command line
 * arguments wait in m_args, while page() and props() give other code access to the window's state.
 * Three timers live inside the object and are handed over through formtimers.
 */
#pragma once
// The debugging tool's main window: the browser of the logged controller messages with its
// filters, the search by time, the navigation, follow mode and the hand-over of one row to the
// extended frame viewer. The page itself is built by BrowserPage.

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "package/QZ3xBasic.h"
#include "shared/QZ30Settings.h"
#include "tools/ToolForm.h"
#include "tools/Tracix30MainPage.h"

// Forward declarations are enough while the class holds just pointers to these; QTimer is a member
// by value and so needs its full header.
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QTimeEdit;

namespace kavlo::ui {
class Grid;
class KeyPreview;
}  // namespace kavlo::ui

namespace kavlo::tracix {

class TMain : public tools::TToolForm {
public:
    static constexpr const char* Caption = "Kavlo Tracix  Internal Debugging Tool";
    static constexpr int ClientWidth = 1040;
    static constexpr int ClientHeight = 575;

    // The window keeps the settings as a reference, so the object passed in has to outlive it;
    // without an argument that is the shared instance.
    explicit TMain(TSettings& settings = TSettings::instance(), QStringList args = {}, QWidget* parent = nullptr);
    ~TMain() override;

    // ---- handlers by their form names ----
    void FormCreate();
    void FormActivate() override;
    bool FormCloseQuery() override;
    void FormClick();
    void FormKeyDown(int& key, Qt::KeyboardModifiers modifiers);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Button1Click();   // Message Editor
    void Button2Click();   // Send Message
    void Button3Click();   // goto
    void Button4Click();   // NOW
    void Button5Click();   // -
    void Button6Click();   // PG -
    void Button7Click();   // -1m
    void Button8Click();   // -10m
    void Button9Click();   // -1h
    void Button10Click();  // +
    void Button11Click();  // PG+
    void Button12Click();  // +1m
    void Button13Click();  // +10m
    void Button14Click();  // +1h
    void Button15Click();  // CC Uncheck
    void Button16Click();  // zone Uncheck
    void CheckBox1Click();
    void CheckBox2Click();
    void CheckBox3Click();
    void CheckListBox2ClickCheck();
    void TrackBar1Change();
    void TrackBar2Change();
    void AdvStringGrid1Resize();
    void AdvStringGrid1ClickCell(int col, int row);
    void AdvStringGrid1RightClickCell(int col, int row);
    void AdvStringGrid1MouseWheelDown();
    void AdvStringGrid1MouseWheelUp();

    // ---- own operations ----
    bool loadpage(std::int64_t position, bool forward, TDateTime time);
    void gridlayout();
    void gridheaders();
    void parseparams();
    void showpage();

    // A reference into the window itself: it is valid as long as the window lives, and calls
    // through it change the window's own page.
    BrowserPage& page() { return m_page; }
    const properties& props() const { return m_props; }
    bool activated() const { return m_activated; }
    // Replaces the stored list and does nothing else, so a new list has no effect until m_args is
    // read again.
    void setarguments(const QStringList& args) { m_args = args; }

    // None of these widget pointers has an initialiser, so each must be set before a handler or
    // timer reads it.
    ui::Grid* AdvStringGrid1;
    QPushButton* Button1;
    QPushButton* Button2;
    QSlider* TrackBar2;
    QLabel* Label1;
    QLineEdit* Edit1;
    QDateEdit* DateTimePicker1;
    QTimeEdit* DateTimePicker2;
    QPushButton* Button3;
    QPushButton* Button4;
    QCheckBox* CheckBox1;
    QLineEdit* Edit2;
    QPushButton* Button9;
    QPushButton* Button8;
    QPushButton* Button7;
    QPushButton* Button6;
    QPushButton* Button5;
    QLabel* Label3;
    QSlider* TrackBar1;
    QPushButton* Button10;
    QPushButton* Button11;
    QPushButton* Button12;
    QPushButton* Button13;
    QPushButton* Button14;
    QLabel* Label4;  // "CC:"
    QCheckBox* CheckBox3;
    QPushButton* Button15;
    QListWidget* CheckListBox2;
    QLabel* Label2;  // "Zonen:"
    QCheckBox* CheckBox2;
    QPushButton* Button16;
    QListWidget* CheckListBox1;
    QTimer Timer1;
    QTimer Timer2;
    QTimer Timer3;
    TQZ3xBasic QZ3xBasic1;

protected:
    // The addresses point at members, so the list must not be used once the window is destroyed.
    std::vector<QTimer*> formtimers() override { return {&Timer1, &Timer2, &Timer3}; }
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placecontrols();
    void filllists();
    void synclists();
    void syncall();
    void timejump(bool fromlast, TDateTime delta);
    void untickonline();
    void focusbar();
    TDateTime pickertime() const;
    void setpickers(TDateTime t);

    TSettings& m_settings;
    properties m_props;
    QStringList m_args;
    BrowserPage m_page;
    bool m_activated = false;
    bool m_firstactivation = true;
    bool m_paramsdone = false;
    bool m_syncing = false;
    int m_timer3ticks = 0;
    ui::KeyPreview* m_keypreview = nullptr;
};

// Declaration only; exactly one source file has to define the pointer.
extern TMain* Main;

}  // namespace kavlo::tracix
