#pragma once
// The language tool: edits a language file (the programs' qz3xlanguage.qzw or the display's
// Q72Flanguage.qzw) in a grid of 2,048 texts by 32 languages, with a side grid that shows one text
// in every language, the display preview of each text and the include-file compiler.

#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "package/QZ3xBasic.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "utilities/LangTool30Font.h"

namespace kavlo::languagetool {

class TLanguageTool : public QWidget {
public:
    static constexpr const char* FormName = "LanguageTool";  // its section in the ini file
    static constexpr const char* DesignCaption = "Kavlo 3.0 Language-Tool   V ";
    static constexpr const char* KavloFile = "qz3xlanguage.qzw";
    static constexpr const char* Q72FFile = "Q72Flanguage.qzw";
    static constexpr int maincols = 36;
    static constexpr int mainrows = 2049;
    static constexpr int siderows = 35;
    static constexpr int refcol = 34;   // the English reference copy
    static constexpr int testcol = 35;  // the reference number as read

    explicit TLanguageTool(QWidget* parent = nullptr);
    ~TLanguageTool() override;

    // --- handlers by their form names ---
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void Button1Click();  // Load
    void Button2Click();  // Save
    void Button6Click();  // Import
    void RadioButton1Click();
    void ComboBox1Change();
    void AdvStringGrid1CellValidate(ui::Grid* grid, int col, int row);
    void AdvStringGrid1SelectCell(int col, int row);
    void AdvStringGrid2SelectCell(int col, int row);
    void Button3Click();  // UnDo
    void Button4Click();  // ReDo
    void Button5Click();  // Compile
    void Timer1Timer();

    // --- operations ---
    void setupgrid();
    QString filename() const;
    void loadfile();
    void savefile();
    langentry makerecord(int nr, int lang) const;
    void propagate(ui::Grid* grid, int row);  // row: of the main grid; ignored for the side grid
    void propagateall();
    void refreshside(int row);
    void writeback(int nr);
    void loadfont();
    void renderpreviews();

    // --- state ---
    const QString& currentfolder() const { return m_folder; }
    void setcurrentfolder(const QString& folder) { m_folder = folder; }
    const QString& fullpath() const { return m_fullpath; }
    void setfullpath(const QString& path) { m_fullpath = path; }
    bool kavlokind() const { return RadioButton1->isChecked(); }
    int selectedlanguage() const { return ComboBox1->currentIndex() < 0 ? 0 : ComboBox1->currentIndex(); }
    bool sidelast() const { return m_sidelast; }
    int lastrow() const { return m_lastrow; }
    bool fontloaded() const { return m_fontloaded; }
    const QImage& preview(int lang) const { return m_strips[std::size_t(lang)]; }
    const TDisplayFont& font() const { return *m_font; }

    // The file dialogs: the chosen path, empty when cancelled. Tests answer them.
    using FileDialog = std::function<QString(bool save, const QString& folder, const QString& name)>;
    void setfiledialog(FileDialog dialog) { m_dialog = std::move(dialog); }
    // Where the font is read from (the program folder's unifont.hex unless set).
    void setfontpath(const QString& path) { m_fontpath = path; }

    QPushButton* Button1;
    QPushButton* Button2;
    QComboBox* ComboBox1;
    QPushButton* Button6;
    QGroupBox* GroupBox1;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button5;
    QProgressBar* ProgressBar1;
    QLineEdit* Edit1;
    ui::Grid* AdvStringGrid1;
    ui::Grid* AdvStringGrid2;
    QTimer Timer1;
    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString choose(bool save, const QString& name);
    void showlanguagecolumns();
    void colourside();
    // The text number the side grid shows (2047 when it is no number).
    int sidenumber() const;
    void message(const QString& text);
    // A window place saved under a section without a name moves to the form's section.
    void takeunnamedplace();

    bool m_firstactivation = true;
    bool m_sidelast = true;
    int m_lastcol = 0;
    int m_lastrow = 1;
    QString m_folder;
    QString m_fullpath;
    QString m_fontpath;
    FileDialog m_dialog;
    std::unique_ptr<TDisplayFont> m_font;
    bool m_fontloaded = false;
    std::array<QImage, 32> m_strips;
    std::array<QString, 32> m_reported;  // the last text that raised "debug1", per language
};

extern TLanguageTool* LanguageTool;

}  // namespace kavlo::languagetool
