#pragma once
// The sample-bottle reader's window: polls the tag reader on its serial port once a second and, for
// a bottle read, shows the bottle's sample data from the bottle list and plays sound.wav.

#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "stationpanel/KelmarTagReader.h"
#include "stationpanel/QZ20QZBasicObj.h"
#include "stationpanel/StationPanel20Options.h"
#include "stationpanel/ZComm.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kavlo::panel {

// Plays a sound file; false when it cannot (the caller beeps instead).
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual bool play(const QString& path) = 0;
};

// Through Qt Multimedia; nullptr when its back end lacks what playing needs. A failure reported
// after the start beeps as well.
std::unique_ptr<SoundPlayer> makemediaplayer(QObject* owner, std::function<void()> onfailure);

class TKelmarModul : public QWidget {
public:
    static const QString kLogCleared;  // "Fenster gelöscht nach 500 Zeilen!"
    static constexpr int maxloglines = 500;
    static constexpr int maxunanswered = 30;

    explicit TKelmarModul(QWidget* parent = nullptr);
    ~TKelmarModul() override;

    // The reader's port from the options; nothing happens for port 0.
    void start();  // the program's options
    void start(const paneloptions& options);

    void Timer1Timer();
    void ZComm1DataAvailable();
    bool FormCloseQuery();

    // The edits in their order: bottle number, then the list's ten keys.
    std::array<QLineEdit*, 11> LabeledEdit{};
    std::array<QLabel*, 11> EditLabel{};
    QPlainTextEdit* Memo1;
    std::unique_ptr<SoundPlayer> MediaPlayer1;  // made for the first sound
    TZComm ZComm1;
    QTimer Timer1;
    TQZBasic QZBasic1;

    std::function<void()> beep;  // the system beep unless replaced
    std::uint32_t unanswered() const { return m_unanswered; }
    int loglines() const { return m_loglines; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void addlog(const QString& line);
    void showbottle(const QString& bottle, std::uint16_t number);

    TagReader m_reader;
    std::uint32_t m_unanswered = 0;
    int m_loglines = 0;
    bool m_noplayer = false;  // no sound back end: the beep for every bottle
};

extern TKelmarModul* KelmarModul;

}  // namespace kavlo::panel
