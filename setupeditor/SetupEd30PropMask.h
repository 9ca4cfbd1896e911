#pragma once
// The property sheet: the second, non-modal window of the tree editor. It shows the selected node
// (header with CC, zone, device and type, one tab per node kind and the Graphics tab) and writes
// every accepted change into the tree editor's model at once, by the handler that made it or by
// its 100 ms tick. The tick also hands the node's 3D parameters to the 3D view (gfxedit0.qzw) and,
// while the 3D view's navigation pad is open, follows the node picked there (gfxedit1.qzw).

#include <QImage>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "package/QZ3xRecords.h"
#include "setupeditor/SetupEd30PropMaskCore.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace kavlo::ui {
class Grid;
}

namespace kavlo::setupeditor {

// An edit with its caption above it.
class LabeledEdit : public QWidget {
public:
    explicit LabeledEdit(QWidget* parent);
    QString text() const { return Edit->text(); }
    void setText(const QString& t) { Edit->setText(t); }
    QLabel* EditLabel;
    QLineEdit* Edit;
};

// The arrows beside a coordinate edit: a click moves the edit's number by the increment within
// the range, and the edit's change handler runs as after typing.
class UpDown : public QWidget {
public:
    UpDown(QWidget* parent, QLineEdit* associate, int min, int max, int increment);
    int Min, Max, Increment;
    void click(bool up);
    std::function<void()> changed;
    QToolButton* Up;
    QToolButton* Down;

private:
    QLineEdit* m_edit;
};

class TPropMask : public QWidget {
public:
    explicit TPropMask(QWidget* parent = nullptr);
    ~TPropMask() override;

    // --- operations ---
    // The pointer names the record in the model; the sheet works on its own copy.
    void shownode(qzdevice* node);
    void shownode(const qzdevice& node);
    void showtype(int type);
    void settexts();
    void showcc();
    void showzone();
    void showdevice();
    void showgfx(const gfxdata& g);
    int devreflist(QComboBox* box, int kind, int number);
    void editdevicenumber();
    void editzonenumber();
    void seteditlink(bool on) { m_editlink = on; }
    void gfxeditlink();
    static int indextype(int position) { return propmask::indextype(position); }
    static int typeindex(int type) { return propmask::typeindex(type); }

    // --- handlers ---
    void FormCreate() {}
    void FormShow();
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void FormKeyDown(int& key);
    void PageControl1Change();
    void Edit1Click();
    void Edit2Click();
    void Edit3Click();
    void CheckBox50Click(QCheckBox* sender);
    void Button1Click();
    void Timer1Timer() { gfxeditlink(); }
    void Timer2Timer();
    // Part of the station and diverter tabs.
    void ComboBox1Change();
    void Edit4Click();
    void ComboBox2Change(QComboBox* sender);
    void Edit6Change(QLineEdit* sender);
    void ComboBox6Change();
    void ComboBox34Change();
    void CheckBox39Click();
    void Edit39Change();
    void ComboBox28Change();
    // Graphics tab.
    void Edit30Change();
    void Edit36Change();
    void Edit42Change();
    void Edit45Change();
    void CheckBox64Click();
    void CheckBox45Click(int bit);
    void CheckBox68Click();
    void CheckBox70Click();
    void LabeledEdit3Change();
    void LabeledEdit23Click();
    void Button2Click();
    void ComboBox73Change();
    void AdvStringGrid1ClickCell(int col, int row);
    void AdvStringGrid1ColumnMoved(int from, int to);
    void AdvStringGrid2ClickCell(int col, int row);
    // True when the wheel was handled.
    bool FormMouseWheel(int delta);
    void Edit30MouseMove(QLineEdit* sender);
    void AdvStringGrid1MouseMove();
    void AdvStringGrid2MouseMove();
    void TabSheet20MouseEnter();
    void ComboBox73MouseEnter();

    // --- state for the tree editor and tests ---
    bool editlink() const { return m_editlink; }
    const qzdevice* shown() const { return m_node; }
    const qzdevice& copy() const { return m_copy; }
    const gfxdata& gfx() const { return m_gfx; }
    const qzZone& zone() const { return m_zone; }
    int nodetab() const { return m_nodetab; }
    bool graphicstab() const { return m_graphicstab; }
    int step() const { return m_step; }
    int selectedwaypoint() const { return m_waypoint; }
    bool sending() const { return m_running; }
    std::uint16_t address() const;

    // Test hooks in place of the colour and open-file dialogs (unset: the real dialogs).
    static std::function<bool(std::uint32_t& bgr)> colourdialog;
    static std::function<QString()> opendialog;

    // --- header ---
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label5;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QComboBox* ComboBox1;
    QPushButton* Button1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QWidget* TabSheet2;
    QWidget* TabSheet3;
    QWidget* TabSheet4;
    QWidget* TabSheet9;
    QWidget* TabSheet20;
    QTimer Timer1;
    QTimer Timer2;

    // --- CC tab ---
    QGroupBox *GroupBox3, *GroupBox5, *GroupBox6, *GroupBox7, *GroupBox8;
    QLabel *Label83, *Label84, *Label85, *Label86, *Label87, *Label88, *Label99, *Label100, *Label101, *Label102,
        *Label103, *Label104;
    QComboBox *ComboBox33, *ComboBox35, *ComboBox36, *ComboBox37, *ComboBox38, *ComboBox43, *ComboBox44,
        *ComboBox45, *ComboBox46, *ComboBox47, *ComboBox48, *ComboBox49, *ComboBox50;
    QCheckBox *CheckBox49, *CheckBox50, *CheckBox51, *CheckBox52, *CheckBox53, *CheckBox54;
    LabeledEdit* LabeledEdit5;

    // --- zone tab ---
    QLabel *Label118, *Label119, *Label10, *Label105, *Label79, *Label80, *Label81, *Label106;
    QLabel *Label107, *Label108, *Label109, *Label110, *Label111, *Label117;
    QComboBox *ComboBox59, *ComboBox60, *ComboBox4, *ComboBox51, *ComboBox30, *ComboBox31, *ComboBox32, *ComboBox52;
    LabeledEdit *LabeledEdit1, *LabeledEdit2, *LabeledEdit6, *LabeledEdit7, *LabeledEdit8, *LabeledEdit9,
        *LabeledEdit10, *LabeledEdit11, *LabeledEdit12, *LabeledEdit13, *LabeledEdit14, *LabeledEdit15,
        *LabeledEdit16, *LabeledEdit17, *LabeledEdit18, *LabeledEdit19, *LabeledEdit20, *LabeledEdit21;
    QCheckBox *CheckBox33, *CheckBox34, *CheckBox35, *CheckBox36, *CheckBox37, *CheckBox60, *CheckBox61,
        *CheckBox62, *CheckBox63, *CheckBox69;
    QGroupBox *GroupBox1, *GroupBox9, *GroupBox10;
    QTabWidget* PageControl2;
    QWidget *TabSheet15, *TabSheet16;

    // --- station tab ---
    QLabel *Label6, *Label7, *Label8, *Label13, *Label14, *Label15;
    QLineEdit *Edit4, *Edit6, *Edit9;
    QComboBox *ComboBox2, *ComboBox5, *ComboBox6, *ComboBox7;
    QTabWidget* PageControl3;
    QWidget *TabSheet6, *TabSheet7, *TabSheet8, *TabSheet10, *TabSheet13, *TabSheet14;
    // send options
    QTabWidget* PageControl4;
    QWidget *TabSheet17, *TabSheet18, *TabSheet19;
    QLabel *Label16, *Label17, *Label121, *Label122, *Label124, *Label125, *Label19, *Label20, *Label31;
    QLabel* Label21_30[10];
    QComboBox *ComboBox8, *ComboBox9, *ComboBox62, *ComboBox63, *ComboBox65, *ComboBox66, *ComboBox10, *ComboBox11;
    QLineEdit* Edit10_19[10];  // Edit10 ... Edit14, Edit15 ... Edit19: keys 0 ... 9
    // receive options
    QLabel *Label32, *Label33, *Label34, *Label35, *Label36, *Label37, *Label38, *Label39;
    QLineEdit *Edit20, *Edit7, *Edit33, *Edit21;
    QComboBox *ComboBox12, *ComboBox13, *ComboBox61, *ComboBox64, *ComboBox15, *ComboBox16, *ComboBox17, *ComboBox14;
    // secure
    QLabel *Label40, *Label41, *Label42, *Label43, *Label44;
    QComboBox *ComboBox18, *ComboBox67, *ComboBox70, *ComboBox19, *ComboBox71, *ComboBox72, *ComboBox20, *ComboBox21;
    QLineEdit* Edit22;
    LabeledEdit* LabeledEdit22;
    // other options
    QLabel *Label45, *Label46, *Label47, *Label48, *Label49, *Label50, *Label51, *Label52, *Label53, *Label54,
        *Label56, *Label57, *Label55, *Label59, *Label60, *Label61, *Label62, *Label75;
    QComboBox *ComboBox22, *ComboBox23, *ComboBox27, *ComboBox24, *ComboBox25, *ComboBox26, *ComboBox28, *ComboBox34;
    QLineEdit *Edit23, *Edit24, *Edit31, *Edit25, *Edit26, *Edit27, *Edit28, *Edit29;
    QDateTimeEdit *DateTimePicker1, *DateTimePicker2;
    QCheckBox* StationS[8];  // CheckBox1 ... CheckBox8, signals A ... H of saugrs
    QCheckBox* StationB[8];  // CheckBox16 ... CheckBox9, signals A ... H of blasrs
    QFrame* Panel1;
    // buffer stations
    QLabel *Label90, *Label98;
    QCheckBox *CheckBox39, *CheckBox40, *CheckBox41, *CheckBox42, *CheckBox43, *CheckBox44;
    QLineEdit* Edit39;
    // transfer
    QLabel *Label89, *Label97;
    QLineEdit *Edit37, *Edit38;

    // --- diverter tab ---
    QLabel *Label12, *Label9, *Label4, *Label66, *Label67, *Label68;
    QLineEdit *Edit8, *Edit5, *Edit48, *Edit32;
    QComboBox *ComboBox3, *ComboBox29;
    QCheckBox* DiverterS[8];  // CheckBox17 ... CheckBox24
    QCheckBox* DiverterB[8];  // CheckBox25 ... CheckBox32

    // --- graphics tab ---
    QCheckBox *CheckBox64, *CheckBox68, *CheckBox70;
    LabeledEdit *LabeledEdit23, *LabeledEdit3;
    QLabel *Label123, *Label82;
    QComboBox* ComboBox73;
    QGroupBox *GroupBox11, *GroupBox12, *GroupBox13, *GroupBox14;
    QLineEdit *Edit30, *Edit34, *Edit35, *Edit36, *Edit40, *Edit41, *Edit42, *Edit43, *Edit44, *Edit45, *Edit46,
        *Edit47;
    UpDown* UpDowns[12];  // UpDown1 ... UpDown12
    ui::Grid* AdvStringGrid1;
    ui::Grid* AdvStringGrid2;
    QCheckBox* Signals[8];  // CheckBox45, 38, 46, 47, 48, 65, 66, 67: gfxrs bits 0 ... 7
    QPushButton* Button2;
    QLabel* Image1;
    QImage picture;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void build();
    void buildcc();
    void buildzone();
    void buildstation();
    void builddiverter();
    void buildgraphics();
    void connectall();
    void store();  // the device record into the model
    // The model's slot still holds the node the sheet shows.
    bool alive() const;
    void filldistances();
    void showmotor();
    void showfloorpic();
    // At the first showing: beside the tree editor where no place was saved, and in front.
    void firstshow();
    void writetick();
    void linktick();
    void setcoords(QLineEdit* const edits[3], const int values[3]);
    // Re-reads a group's three edits; `apply` limits and stores one axis and gives what is shown.
    void readcoords(QLineEdit* const edits[3], const std::function<int(int axis, int value)>& apply);
    int* otherentry(int col);  // x of the others grid's column entry, null for none
    QString ask(const QString& caption, const QString& def, int top, int left, bool* diverter = nullptr);
    void message(const QString& text);

    qzdevice* m_node = nullptr;
    alignas(4) qzdevice m_copy{};
    qzZone m_zone{};
    ccdata m_cc{};
    alignas(4) gfxdata m_gfx{};  // every field of the record sits at a multiple of its size

    int m_nodetab = 0;
    bool m_graphicstab = false;
    bool m_editlink = false;
    int m_step = 1;
    int m_wpcol = 1, m_wprow = 1;
    int m_otcol = 1, m_otrow = 1;
    int m_waypoint = 0;
    bool m_firstactivation = true;
    bool m_filling = false;
    bool m_changingtab = false;
    bool m_finishing = true;  // an edit is left (or a value chosen): it shows what was stored
    std::uint32_t m_fieldcolour = 0;  // the colour field's colour
    std::uint16_t m_modeladdress = 0;  // the node's address and CC in the model
    std::uint8_t m_modelcc = 0;
    QLineEdit* m_focus = nullptr;  // the coordinate edit the wheel works on

    propmask::Follow m_follow;
    bool m_running = false;
    bool m_toggle = false;
    int m_position = 0;
};

extern TPropMask* PropMask;

}  // namespace kavlo::setupeditor
