#pragma once
// The customer counter form: the zone controllers' counters (one per zone), kept in
// DovanCounter.dat and logged in DovanCounterLog.txt, both in the data folder. Created hidden at
// program start and fed by the event scan from the main thread.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "controlcentre/QZ30EventScan.h"
#include "package/QZ3xBasic.h"
#include "package/QZ3xFileWords.h"
#include "platform/Clock.h"

class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kavlo {

namespace ui {
class Grid;
}

class TDovanCounter : public QWidget, public DovanCounterInterface {
public:
    static constexpr int Zones = 256;
    // Grid columns.
    static constexpr int ColZone = 0;
    static constexpr int ColValue = 1;  // hidden; a row is shown while it holds a value
    static constexpr int ColNumber = 2;
    static constexpr int ColReset = 3;
    // The mode the controllers start in: its first report is not logged.
    static constexpr std::uint8_t StartMode = 3;

    explicit TDovanCounter(QWidget* parent = nullptr);
    ~TDovanCounter() override;

    void load(const QString& datafolder);
    void setcounter(std::uint8_t zone, std::uint32_t value, std::uint32_t number) override;
    void resetcounter(std::uint8_t zone, TDateTime time) override;
    void setmode(std::uint8_t mode, TDateTime time) override;
    bool isbusy() const;
    void settexts();

    // --- event handlers ---
    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& CanClose);
    // Esc closes; Shift+Delete empties the counters. Key is set to 0 when the key was used.
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void Button1Click();
    void Button2Click();

    // The log's lines, as saved.
    QStringList memolines() const { return m_lines; }
    bool staysontop() const;
    QString logpath() const;
    QString gridpath() const;

    ui::Grid* AdvStringGrid1;
    QPlainTextEdit* Memo1;
    QPushButton* Button1;
    QPushButton* Button2;
    QFileDialog* SaveDialog1;
    QLabel* Label1;
    QLabel* Label2;
    TQZ3xBasic QZ3xBasic1;
    TWriteWatch m_logwrites{QStringLiteral("Kavlo3x-Log"), QStringLiteral("Counter log")};

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void addline(const QString& line);
    void clearmemo();
    // The log as a whole file; false when it could not be written.
    files::WriteResult savememo(const QString& path) const;
    void loadmemo(const QString& path);
    void savegrid();
    void savelog();
    void hideemptyrows();
    // Four columns, a fixed title row and a row per zone with its number; the value column hidden.
    void shapegrid();
    void showrow(int row, bool shown);
    void setontop(bool on);
    // The save dialog; the chosen file or "" when none was chosen.
    QString askfile();

    QString m_datafolder;
    QStringList m_lines;  // what Memo1 shows
    bool m_busy = false;
    std::uint8_t m_lastmode = StartMode;
    bool m_firstactivation = true;
    bool m_firstload = true;
};

extern TDovanCounter* DovanCounter;

}  // namespace kavlo
