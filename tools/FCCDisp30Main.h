#pragma once
// The CC screen viewer: the four screen texts of one central controller, side by side and in
// colour, from the CC screen files that the main program writes; refreshed every 500 ms, closed
// when no Kavlo3x process runs any more.

#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>

#include "package/QZ3xBasic.h"
#include "tools/ToolForm.h"
#include "shared/QZ30Settings.h"
#include "tools/FCCDisp30MainScreens.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTextEdit;

namespace kavlo::ui {
class KeyPreview;
}

namespace kavlo::fccdisplay {

class TMain : public tools::TToolForm {
public:
    explicit TMain(TSettings& settings = TSettings::instance(), QWidget* parent = nullptr);
    ~TMain() override;

    // Handlers by their form names; tests call them directly as well.
    void FormCreate();
    void FormActivate() override;
    bool FormCloseQuery() override;
    void FormKeyPress(char16_t& key);
    void FormResize();
    void Splitter1Moved();
    void Splitter2Moved();
    void Splitter3Moved();
    void ComboBox1Change();
    void Timer1Timer();
    void Timer2Timer();
    // The handler of all four screens: `screen` 0 to 3.
    void RichEdit1Click(int screen);
    void Button1Click();

    void setcaptions();
    void fillcclist();
    void loadscreens(bool reset);
    // Inserts one file line in colour at the end of the screen.
    void renderline(int screen, const QString& line);

    int ccnumber() const { return m_cc; }
    const QString& changekeyof(int screen) const { return m_screens[static_cast<std::size_t>(screen)].key; }
    int caretlineof(int screen) const { return m_screens[static_cast<std::size_t>(screen)].caretline; }
    // Lines shown on a screen (without the empty paragraph after the last line feed).
    int shownlines(int screen) const;
    QTextEdit* screen(int s) const { return m_screens[static_cast<std::size_t>(s)].edit; }
    // Screen widths and upper panel height as the ini file keeps them.
    int screen0width() const;
    int screen1width() const;
    int upperheight() const;

    QWidget* Panel1;  // top panel
    QLabel* Label5;
    QComboBox* ComboBox1;
    QLabel* Panel5;
    QLabel* Panel6;
    QLabel* Panel7;
    QLabel* Panel8;
    QWidget* Panel2;
    QSplitter* Splitter1;
    QWidget* Panel3;
    QWidget* Panel4;  // lower panel
    QSplitter* Splitter2;
    QSplitter* Splitter3;
    QTextEdit* RichEdit1;
    QTextEdit* RichEdit2;
    QTextEdit* RichEdit3;
    QTextEdit* RichEdit4;
    QPushButton* Button1;
    QTimer Timer1;
    QTimer Timer2;
    TQZ3xBasic QZ3xBasic1;

    static constexpr int DesignWidth = 1008;
    static constexpr int DesignHeight = 729;
    static constexpr int MinWidth = 450;
    static constexpr int MinHeight = 250;

protected:
    std::vector<QTimer*> formtimers() override { return {&Timer1, &Timer2}; }
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Screen {
        QTextEdit* edit = nullptr;
        QStringList lines;
        QString key = initialkey();
        int caretline = 0;  // 0: none
        int caretcol = 0;
    };
    void clearscreen(int s);
    void clearscreens();
    void placecaret(int s);
    void setscreen0width(int w);
    void setscreen1width(int w);
    void setupperheight(int h);

    TSettings& m_settings;
    properties m_props;
    int m_cc = 0;
    bool m_firstactivation = true;
    bool m_listsexist = false;
    // Screen 0 shows "Invalid CC-Number!" from an earlier tick and nothing has drawn over it.
    bool m_invalidshown = false;
    std::array<Screen, kScreens> m_screens;
    ui::KeyPreview* m_keypreview = nullptr;
};

extern TMain* Main;

}  // namespace kavlo::fccdisplay
