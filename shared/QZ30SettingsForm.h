#pragma once
// The settings dialog: five pages over the process-wide current settings of TSettings. It fills its
// controls at the first activation only, takes them back on "save", writes and re-reads the files
// and records in the change flags what kind of setting changed (4 controllers, 2 server role or
// data folder, 1 anything else the launcher bar tells the operator about).
//
// Passwords: the first installation password is never shown; its field starts empty, an entry
// replaces the stored password (as a hash) and an empty field keeps it. The SMTP password is shown
// masked only.
//
// The dialog is the form "Settings"; TSettings is its file side. The program creates it hidden at
// start and sets the global pointer Settings; tests build it on a TSettings of their own.

#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdint>

#include "shared/QZ30Settings.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

namespace kavlo {

namespace ui {
class Grid;
}
class TLanguageForm;

// An edit with its caption label above it; the label is a sibling in the same parent.
class TLabeledEdit : public QLineEdit {
public:
    TLabeledEdit(QWidget* parent, int left, int top, int width);
    QLabel* EditLabel;
    // The caption as wide as its text, moved left where its parent would cut it.
    void fitLabel();

protected:
    void changeEvent(QEvent* event) override;
};

class TSettingsForm : public QDialog {
public:
    explicit TSettingsForm(TSettings& settings = TSettings::instance(), QWidget* parent = nullptr);
    ~TSettingsForm() override;

    TSettings& settings() { return m_settings; }

    // --- handlers by their form names ---
    void FormActivate();
    void settexts();
    void showsettings();
    // Takes the controls into the current settings and returns the change flags.
    std::uint16_t takesettings();
    // Change flags between two complete settings records (4, 2 and 1 as above).
    static std::uint16_t comparesettings(const properties& neu, const properties& old);
    void Button2Click();  // save
    void Button3Click();  // cancel
    void Button1Click();  // language dialog
    void Timer1Timer();
    void BitBtn1Click();  // folder picker
    void LabeledEdit20Change();
    void CheckBox12Click();
    void FormCloseQuery(bool& CanClose);
    void LabeledEdit2Change();

    // The folder picker's answer: the folder of `path`, with its closing separator.
    static QString folderof(const QString& path);
    // An integer edit text; `def` when the text is not an integer.
    static int intof(const QString& text, int def);

    QGroupBox* GroupBox1;
    QLineEdit* Edit1;
    QGroupBox* GroupBox2;
    TLabeledEdit* LabeledEdit1;
    TLabeledEdit* LabeledEdit4;
    TLabeledEdit* LabeledEdit2;
    QPushButton* BitBtn1;
    QTabWidget* PageControl1;
    QWidget* TabSheet1;
    QGroupBox* GroupBox4;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QGroupBox* GroupBox5;
    QLineEdit* Edit2;
    QPushButton* Button1;
    QGroupBox* GroupBox3;
    ui::Grid* AdvStringGrid1;
    TLabeledEdit* LabeledEdit16;
    TLabeledEdit* LabeledEdit17;
    QWidget* TabSheet2;
    QCheckBox* CheckBox7;
    TLabeledEdit* LabeledEdit5;
    TLabeledEdit* LabeledEdit6;
    TLabeledEdit* LabeledEdit9;
    TLabeledEdit* LabeledEdit10;
    TLabeledEdit* LabeledEdit11;
    TLabeledEdit* LabeledEdit12;
    TLabeledEdit* LabeledEdit13;
    TLabeledEdit* LabeledEdit14;
    QWidget* TabSheet3;
    QCheckBox* CheckBox8;
    TLabeledEdit* LabeledEdit7;
    TLabeledEdit* LabeledEdit8;
    QWidget* TabSheet4;
    TLabeledEdit* LabeledEdit3;
    // The stored first password is never shown, so an empty field keeps it: this box removes it.
    QCheckBox* RemovePassword;
    QCheckBox* CheckBox4;
    QCheckBox* CheckBox5;
    QCheckBox* CheckBox6;
    QCheckBox* CheckBox9;
    TLabeledEdit* LabeledEdit15;
    QLabel* Label1;
    QWidget* TabSheet5;
    QCheckBox* CheckBox10;
    QCheckBox* CheckBox12;
    QCheckBox* CheckBox13;
    QCheckBox* CheckBox11;
    QLineEdit* Edit3;
    QTabWidget* PageControl2;
    QWidget* TabSheet6;
    TLabeledEdit* LabeledEdit18;
    TLabeledEdit* LabeledEdit19;
    TLabeledEdit* LabeledEdit20;
    ui::Grid* AdvStringGrid2;
    QGroupBox* GroupBox7;
    QPushButton* Button2;
    QPushButton* Button3;
    QFileDialog* SaveDialog1;
    QTimer Timer1;

    // Whether the mixer page is shown (a hidden page has no tab in PageControl2).
    bool mixerpagevisible() const;
    // Whether the dialog currently asks to stay on top of other windows.
    bool staysontop() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setontop(bool on);
    void settabsheet6visible(bool visible);
    void setserverenabled(bool enabled);
    // The first password's field and its remove box by the role and whether a password is stored.
    void showpasswordstate();
    void showmessage(const QString& text);

    TSettings& m_settings;
    TLanguageForm* m_language = nullptr;  // used when the program has no language dialog of its own
    bool m_tabsheet6visible = false;
    bool m_serverenabled = false;
};

extern TSettingsForm* Settings;

}  // namespace kavlo
