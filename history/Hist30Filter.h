#pragma once
// The filter dialog over the viewer's one filter (THistFilterCore): it shows the saved record,
// presets unticked criteria from the current row, ticks a criterion when its value is edited, and
// guards the source and destination criteria with lock boxes behind the installation passwords.

#include <QDialog>
#include <array>

#include "history/Hist30FilterCore.h"
#include "package/QZ3xBasic.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace kavlo::history {

class THistFilter : public QDialog {
public:
    explicit THistFilter(QWidget* parent = nullptr, THistFilterCore& core = THistFilterCore::instance());

    THistFilterCore& core() { return m_core; }

    // --- the filter's operations for the other units ---
    bool filtertransport(const transport& r) const { return m_core.filtertransport(r); }
    std::uint32_t depth() const { return m_core.depth(); }
    bool filteron() const { return m_core.filteron(); }
    bool changed() const { return m_core.changed(); }
    void setchanged(bool on) { m_core.setchanged(on); }
    void settanmark(bool on, std::uint32_t tan) { m_core.settanmark(on, tan); }
    void setpasswords(const QString& a, const QString& b, const QString& c) { m_core.setpasswords(a, b, c); }
    void loadfilter();
    void savefilter();

    // --- the dialog ---
    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void settexts();
    void presetfromrow();
    void showfilter();
    // Reads the controls into the record and saves it; true when the record changed.
    bool takefilter();
    void DateTimePicker1Change(QObject* sender);
    void CheckBox1Click(QCheckBox* sender);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckBox11Click();
    void applylocks();
    void lockstate(int flag);
    bool loading() const { return m_loading; }

    std::array<QCheckBox*, 14> CheckBox{};  // CheckBox[1] .. CheckBox[13]
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7, *CheckBox8,
        *CheckBox9, *CheckBox10, *CheckBox11, *CheckBox12, *CheckBox13;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9, *Edit10;
    QRadioButton *RadioButton1, *RadioButton2, *RadioButton3, *RadioButton4, *RadioButton5, *RadioButton6,
        *RadioButton7, *RadioButton8;
    QTimeEdit *DateTimePicker1, *DateTimePicker3;
    QDateEdit *DateTimePicker2, *DateTimePicker4;
    QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
    QComboBox* ComboBox1;
    QPushButton *Button1, *Button2, *Button3;
    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    THistFilterCore& m_core;
    bool m_loading = true;
    bool m_reverting = false;
    bool m_lock[2] = {false, false};
};

extern THistFilter* HistFilter;

}  // namespace kavlo::history
