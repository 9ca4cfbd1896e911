/*
 * Runs a window that polls a tag reader over a serial port and shows the list data of the bottle
 * it reports. start() sets the data folder and the port and starts the timer; a tick opens the
 * port if it is closed and sends the poll frame. The answer comes back through the port's data
 * event, where m_reader judges the bytes and the window is hidden, shown or filled. That event
 * also sets the timer's next interval, so sending and receiving share the timer, the port and
 * m_reader. A sound goes with each bottle, with a plain beep as the fallback.
 */
#include "stationpanel/StationPanel20KelmarModul.h"

#include <dlfcn.h>

#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QScreen>
#include <QUrl>

#include "controlcentre/QZ30KelmarList.h"
#include "package/QZ3xBasic.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "stationpanel/StationPanel20OptionsForm.h"

namespace kavlo::panel {

TKelmarModul* KelmarModul = nullptr;

const QString TKelmarModul::kLogCleared = QStringLiteral("Fenster gelöscht nach 500 Zeilen!");

namespace {

const QString kMissing = QStringLiteral("---");

// In the order of the edits: entry 0 belongs to the bottle itself, entry i + 1 to key i of
// listkeys(). Changing the order here means changing it there too.
const std::array<const char*, 11> kCaptions = {
    "Flaschennummer:",     "Mischer ID:",    "Chargennummer:",  "Kelmar Chargennummer:", "Auftragsnummer:",
    "Produktnummer:",      "Produktversion:", "Produktalternative:", "Produktname:",      "Letzte Änderung:",
    "Probenzeitpunkt:"};

// Keys of edits 2 to 11.
std::array<QString, 10> listkeys() {
    std::array<QString, 10> k;
    k[0] = QLatin1String(kelmarlist::mixerkey);
    // The sample keys go to k[1] onwards and k[9] is the time key, so there is room for eight; a
    // ninth would be overwritten by the time key and a tenth would run past the array.
    for (std::size_t i = 0; i < kelmarlist::samplekeys.size(); ++i) k[i + 1] = QLatin1String(kelmarlist::samplekeys[i]);
    k[9] = QLatin1String(kelmarlist::timekey);
    return k;
}

class MediaPlayer final : public SoundPlayer {
public:
    // Both Qt objects are members and yet children of the owner, so this object has to be
    // destroyed before the owner, whose destructor would otherwise delete them as children.
    // Playback errors reach onfailure through the signal, also after play() has returned true.
    MediaPlayer(QObject* owner, std::function<void()> onfailure) : m_player(owner), m_output(owner) {
        m_player.setAudioOutput(&m_output);
        m_available = m_player.isAvailable();
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, owner,
                         [onfailure](QMediaPlayer::Error, const QString&) {
                             if (onfailure) onfailure();
                         });
    }
    bool play(const QString& path) override {
        // False tells the caller to beep instead: no usable back end, no such file or no output
        // device.
        if (!m_available || !QFileInfo(path).isFile() || QMediaDevices::audioOutputs().isEmpty()) return false;
        m_player.stop();
        m_player.setSource(QUrl::fromLocalFile(path));
        if (m_player.error() != QMediaPlayer::NoError) return false;
        m_player.play();
        return m_player.error() == QMediaPlayer::NoError;
    }

private:
    QMediaPlayer m_player;
    QAudioOutput m_output;
    bool m_available = false;
};

// Qt's GStreamer back end uses the pipeline elements it asked for without looking whether it got
// them: without the base plugins the player's constructor crashes the program. So the registry is
// asked first, through the GStreamer library the back end itself loads.
bool gstreamerready() {
    const QByteArray backend = qgetenv("QT_MEDIA_BACKEND");
    // Another back end chosen by the environment does not need these elements, so the check is
    // skipped.
    if (!backend.isEmpty() && backend != "gstreamer") return true;
    void* lib = dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    using initcheck = int (*)(int*, char***, void**);
    using factoryfind = void* (*)(const char*);
    using objectunref = void (*)(void*);
    const auto init = reinterpret_cast<initcheck>(dlsym(lib, "gst_init_check"));
    const auto find = reinterpret_cast<factoryfind>(dlsym(lib, "gst_element_factory_find"));
    const auto unref = reinterpret_cast<objectunref>(dlsym(lib, "gst_object_unref"));
    if (!init || !find || !unref || !init(nullptr, nullptr, nullptr)) return false;
    // The player's pipeline and what a .wav needs on its way to a sink.
    for (const char* element : {"playbin", "uridecodebin", "decodebin", "typefind", "wavparse", "audioconvert",
                                "audioresample", "volume", "autoaudiosink"}) {
        // The find call hands over a reference, which is given back at once; only the element's
        // presence matters.
        void* factory = find(element);
        if (!factory) return false;
        unref(factory);
    }
    return true;  // the library stays loaded: the back end uses it
}

}  // namespace

std::unique_ptr<SoundPlayer> makemediaplayer(QObject* owner, std::function<void()> onfailure) {
    // Checked once per program run; plugins installed later count only after a restart.
    static const bool ready = gstreamerready();
    if (!ready) return nullptr;
    return std::make_unique<MediaPlayer>(owner, std::move(onfailure));
}

// Builds the form and the port settings but opens nothing; polling begins with start().
TKelmarModul::TKelmarModul(QWidget* parent) : QWidget(parent), ZComm1(this) {
    setObjectName(QStringLiteral("KelmarModul"));
    setWindowTitle(QStringLiteral("Kelmar Lesemodul"));
    // Single border, no border icons.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
    ui::setClientSize(this, 756, 807);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(21);
    constexpr int rowheight = 40;
    for (int i = 0; i < 11; ++i) {
        QLabel* label = new QLabel(QString::fromUtf8(kCaptions[std::size_t(i)]), this);
        label->setObjectName(QStringLiteral("LabeledEdit%1Label").arg(i + 1));
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        label->setGeometry(12, 14 + i * rowheight, 270, 32);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The zeros stay visible until the first bottle is shown.
        QLineEdit* edit = new QLineEdit(QStringLiteral("0000"), this);
        edit->setObjectName(QStringLiteral("LabeledEdit%1").arg(i + 1));
        edit->setFont(font);
        edit->setReadOnly(true);
        edit->setGeometry(292, 14 + i * rowheight, 452, 32);
        label->setBuddy(edit);
        EditLabel[std::size_t(i)] = label;
        LabeledEdit[std::size_t(i)] = edit;
    }
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // lines wrap
    // Takes what the eleven rows leave: top 14 + 440 + 8 = 462, height 807 - 462 - 12 = 333, so a
    // margin of 12 remains below.
    Memo1->setGeometry(12, 14 + 11 * rowheight + 8, 732, 807 - (14 + 11 * rowheight + 8) - 12);

    beep = [] { QApplication::beep(); };

    ZComm1.BaudRate = 9600;
    ZComm1.DataBits = TZComm::databits8;
    ZComm1.Parity = TZComm::no_parity;
    ZComm1.StopBits = TZComm::stop1;
    ZComm1.EnableParity = false;
    ZComm1.XOuputFlowCtl = false;
    ZComm1.XInputFlowCtl = false;
    ZComm1.CTSFlowCtl = false;
    ZComm1.DSRFlowCtl = false;
    ZComm1.InputQueueSize = 1024;
    ZComm1.OutputQueueSize = 1024;
    ZComm1.TimeoutReadInterval = 65535;
    ZComm1.TimeoutReadMultiplier = 1;
    ZComm1.TimeoutReadConstant = 5000;
    ZComm1.TimeoutWriteMultiplier = 1;
    ZComm1.TimeoutWriteConstant = 5000;
    ZComm1.ErrorReplace = true;
    ZComm1.ErrorChar = '~';
    ZComm1.OnDataAvailable = [this](TZComm*) { ZComm1DataAvailable(); };

    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

// Timer and port are stopped while the members their handlers use still exist. The global pointer
// is cleared only if it names this window.
TKelmarModul::~TKelmarModul() {
    Timer1.stop();
    if (ZComm1.Connected()) ZComm1.CloseConnection();
    if (KelmarModul == this) KelmarModul = nullptr;
}

void TKelmarModul::start() {
    if (Options) start(Options->getoptions());
}

void TKelmarModul::start(const paneloptions& options) {
    const QByteArray port = QByteArrayLiteral("\\\\.\\COM") + QByteArray::number(options.com);
    // Set before the port is checked, so the data folder is taken over even when com is 0 and no
    // polling starts.
    QZBasic1.setdbdir(options.directories.datadir);
    if (options.com == 0) return;
    ZComm1.setPort(port);
    Timer1.start();
}

void TKelmarModul::Timer1Timer() {
    if (!ZComm1.Connected()) {
        ZComm1.OpenConnection();
        // A port that cannot be opened is tried again on the next tick.
        if (!ZComm1.Connected()) return;
    }
    if (!m_reader.poll()) {
        ++m_unanswered;
        // Up to the limit the frame is still sent again. Beyond it the port is closed, and the
        // next tick opens it afresh.
        if (m_unanswered > maxunanswered) {
            ZComm1.CloseConnection();
            m_unanswered = 0;
            return;
        }
    }
    for (const std::uint8_t b : TagReader::pollframe) ZComm1.WriteCommByte(b);
}

void TKelmarModul::addlog(const QString& line) {
    Memo1->appendPlainText(line);
    ++m_loglines;
    if (m_loglines > maxloglines) {
        Memo1->clear();
        Memo1->appendPlainText(kLogCleared);
        m_loglines = 1;
    }
}

void TKelmarModul::ZComm1DataAvailable() {
    std::array<char, TagReader::readsize> buf{};
    int n = ZComm1.ReadComm(buf.data(), int(buf.size()));
    // A failed read is handed on as zero bytes, so m_reader still gets its call.
    if (n < 0) n = 0;
    const TagReader::Result r = m_reader.receive(reinterpret_cast<const std::uint8_t*>(buf.data()), n);
    for (const QString& line : r.log) addlog(line);
    // Leaves the window and the polling interval as they were; the log lines are already written.
    if (r.toolong) return;
    if (r.valid) {
        if (r.notag) {
            addlog(QStringLiteral("noread!"));
            // Hiding does not pass through closeEvent, so polling goes on and the next bottle can
            // bring the window back.
            hide();
        } else if (r.show) {
            show();
            if (!r.read && !r.bottle.isEmpty()) addlog(QStringLiteral("ID = ") + r.bottle);
        }
    }
    if (r.read) {
        showbottle(r.bottle, r.number);
        // After a bottle the next poll waits three seconds instead of one. Setting the interval of
        // a running timer restarts it, so the wait counts from this answer.
        Timer1.setInterval(3000);
    } else {
        Timer1.setInterval(1000);
    }
}

void TKelmarModul::showbottle(const QString& bottle, std::uint16_t number) {
    show();
    // In front of the maximised panel, also when the form still shows an earlier bottle and the
    // operator has worked on the panel since: the bottle's data are what the operator has to see.
    ui::raiseWindow(this);
    // Joined without a separator, so homedir has to end with one.
    const QString sound = QZBasic1.getqzdir().homedir + QStringLiteral("sound.wav");
    // The player is made for the first sound: a sound back end that is missing or broken costs
    // the beep, not the panel.
    if (!MediaPlayer1 && !m_noplayer) {
        MediaPlayer1 = makemediaplayer(this, [this] {
            if (beep) beep();
        });
        // Remembers the failure, so later bottles go straight to the beep.
        m_noplayer = !MediaPlayer1;
    }
    if (!MediaPlayer1 || !MediaPlayer1->play(sound)) {
        if (beep) beep();
    }

    const QString folder = QZBasic1.getdbdir();
    IniFile list;
    const bool ok = TQZ3xBasic::hasdatafolder(folder) &&
                    list.load(folder + kelmarlist::filename()) == IniFile::LoadStatus::Loaded;
    // The window is filled even without the list: the bottle number appears and the other ten
    // edits show the dashes.
    if (!ok) addlog(QStringLiteral("kelmar_read failed!"));
    LabeledEdit[0]->setText(bottle);
    const QString section = kelmarlist::section(number);
    const std::array<QString, 10> keys = listkeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool has = ok && list.valueExists(section, keys[i]);
        LabeledEdit[i + 1]->setText(has ? list.readString(section, keys[i]) : kMissing);
        // Long values show their beginning, not their end.
        LabeledEdit[i + 1]->setCursorPosition(0);
    }
}

// Closing ends the polling too; it takes another start() to resume it.
bool TKelmarModul::FormCloseQuery() {
    Timer1.stop();
    if (ZComm1.Connected()) ZComm1.CloseConnection();
    return true;
}

void TKelmarModul::closeEvent(QCloseEvent* event) {
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

}  // namespace kavlo::panel
