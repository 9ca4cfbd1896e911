// The communication settings form and the communication monitor: the stand-alone list in
// dav-connect.ini, which list the engine gets, the stop, and the monitor's rows, screen file and
// automatic showing. Engines run on free UDP ports with wake-ups to 127.255.255.255; controllers are
// fakes on 127.0.0.1.

#include "controlcentre/QZ30Linvar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "controlcentre/QZ30LinvarFrontEnd.h"
#include "controlcentre/QZ30StoreFaults.h"
#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30LinkState.h"
#include "shared/QZ30SettingsForm.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using namespace std::chrono_literals;
using testing::closedPort;
using testing::EnvGuard;
using testing::FakeController;
using testing::TempDir;
using testing::TickGuard;
using testing::waitUntil;

const QString kNone = QStringLiteral("none");

LinvarAddresses loopback() {
    LinvarAddresses a;
    a.udpport1 = 0;
    a.udpport2 = 0;
    a.broadcast = QStringLiteral("127.255.255.255");
    return a;
}

QString text(int n) {
    return TLanguage::gettext(static_cast<std::uint16_t>(n));
}

FakeController::Config fakeConfig(int cc) {
    FakeController::Config c;
    c.ccNumber = cc;
    c.announceOnHello = false;
    return c;
}

comsettings entry(const QString& address, std::uint16_t port) {
    comsettings e;
    e.active = address != kNone;
    e.adresse = address;
    e.port = port;
    return e;
}

comsettings entry(const FakeController& fake) {
    return entry(QString::fromStdString(fake.address()), fake.port());
}

QString linktext(const FakeController& fake) {
    return QStringLiteral("127.0.0.1 : ") + QString::number(fake.port());
}

// One controller line of dav-connect.ini.
struct Cc {
    int n;
    QString address;
    int port;
};

// dav-connect.ini as an operator's PC holds it; no `exists` or `data` leaves the key out.
QByteArray connectIni(const std::optional<QString>& exists, const std::optional<QString>& data,
                      const std::vector<Cc>& ccs, int devclass = 3, int classnr = 0) {
    QString t;
    if (exists) t += QStringLiteral("[others]\r\nexists=") + *exists + QStringLiteral("\r\n\r\n");
    if (data) t += QStringLiteral("[directory]\r\ndata=") + *data + QStringLiteral("\r\n\r\n");
    for (const Cc& c : ccs)
        t += QStringLiteral("[CC%1]\r\nadresse=%2\r\nport=%3\r\nprotokoll=0\r\n\r\n").arg(c.n).arg(c.address).arg(c.port);
    t += QStringLiteral("[classinfo]\r\ndevclass=%1\r\nclassnr=%2\r\n").arg(devclass).arg(classnr);
    return codepage::fromUnicode(t);
}

void serve(TLinvar& f, int cc) {
    std::lock_guard g(f.engine().enginelock());
    f.engine().servecontroller(cc);
}

// Runs `step` inside the next modal loop, once its dialog is up.
void whenmodal(std::function<void(QWidget*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr) {
            timer->stop();
            timer->deleteLater();
            step(modal);
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog came up";
        }
    });
    timer->start();
}

// A key pressed and released on `target`, delivered as the window system would.
void keyClick(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// Each test is a fresh installation: PUBLIC (so the ini folder), the window registry and a data
// folder in a temp folder. The process-wide settings object reads this test's QZ3X.ini.
class LinvarForm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TLanguage::setdir(testing::programDir());
        TLanguage::loadtexts(0);
    }

    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        EnvGuard::set("XDG_RUNTIME_DIR", tmp.mkdir(QStringLiteral("run")));
        ::unsetenv("ALLUSERSPROFILE");
        ini = tmp.mkdir(QStringLiteral("public/Kavlo/Kavlo3x"));
        data = tmp.mkdir(QStringLiteral("data"));
        TSettings& settings = TSettings::instance();
        settings.initdirs();
        settings.current().dirs.inidir = ini;
        m_previoushook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            boxes.push_back(r.text);
            return int(ui::IDOK);
        });
    }
    void TearDown() override { ui::setMessageBoxHook(m_previoushook); }

    QString connectPath() const { return ini + QStringLiteral("dav-connect.ini"); }
    void writeConnect(const QByteArray& bytes) const { ASSERT_TRUE(files::writeFileAtomic(connectPath(), bytes)); }
    QByteArray bytes(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString log() const {
        QDir dir(ini + QStringLiteral("Kavlo-Logfiles/"));
        QString all;
        for (const QString& name : dir.entryList({QStringLiteral("LinvarLog-*.log")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
        }
        return all;
    }

    // QZ3X.ini (and the header) of a server with these controllers, written by another process.
    void installSettings(const std::map<int, comsettings>& ccs, std::uint8_t qznr = 9) {
        TSettings writer;
        writer.initdirs();
        properties p = writer.current();
        for (int n = 1; n <= 254; ++n) p.cc[std::size_t(n)] = entry(kNone, 6161);
        for (const auto& [n, c] : ccs) p.cc[std::size_t(n)] = c;
        p.server = !ccs.empty();
        p.qznr = qznr;
        p.dirs.datadir = data;
        p.exists = true;
        writer.current() = p;
        ASSERT_TRUE(writer.writesettings());
    }

    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE", "XDG_RUNTIME_DIR"};
    TempDir tmp;
    QString ini;
    QString data;
    std::vector<QString> boxes;

private:
    ui::MessageBoxHook m_previoushook;
};

// ---- dav-connect.ini ----

TEST_F(LinvarForm, ConnectIniRoundTrip) {
    const QString folder = tmp.mkdir(QStringLiteral("daten-M\u00fcller"));
    const std::uint16_t p1 = closedPort();
    writeConnect(connectIni(QStringLiteral("1"), folder,
                            {{1, QStringLiteral("127.0.0.1"), p1}, {200, QStringLiteral("127.0.0.200"), 0x1F90}}, 4,
                            9));
    TLinvar f(loopback());
    ASSERT_EQ(f.readconnectini(), 0);
    EXPECT_TRUE(f.islistvalid());
    EXPECT_TRUE(f.isanyactive());
    EXPECT_TRUE(f.doesfileexist());
    EXPECT_EQ(f.listfolder(), folder);

    // The controls show the file.
    EXPECT_EQ(f.ButtonedEdit1->text(), folder);
    EXPECT_EQ(f.AdvStringGrid1->cell(1, 1), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.AdvStringGrid1->cell(2, 1), QString::number(p1));
    EXPECT_EQ(f.AdvStringGrid1->cell(1, 200), QStringLiteral("127.0.0.200"));
    EXPECT_EQ(f.AdvStringGrid1->cell(2, 200), QStringLiteral("8080"));
    EXPECT_EQ(f.AdvStringGrid1->cell(1, 2), kNone);
    EXPECT_EQ(f.AdvStringGrid1->cell(2, 2), QStringLiteral("6161"));
    EXPECT_EQ(f.AdvStringGrid1->cell(0, 254), QStringLiteral("254"));
    EXPECT_EQ(f.ComboBox1->currentIndex(), 1);
    EXPECT_EQ(f.LabeledEdit1->text(), QStringLiteral("9"));
    EXPECT_TRUE(f.list()[1].active);
    EXPECT_FALSE(f.list()[2].active);
    EXPECT_EQ(f.list()[2].port, 6161);

    // Edits go back into the file whole, in the code page, with CR LF.
    f.AdvStringGrid1->setCell(1, 17, QStringLiteral(" 127.0.0.17 "));
    f.AdvStringGrid1->setCell(2, 17, QStringLiteral("7017"));
    f.AdvStringGrid1->setCell(2, 18, QStringLiteral("no port"));
    f.LabeledEdit1->setText(QStringLiteral("12"));
    ASSERT_TRUE(f.takegrid());
    ASSERT_EQ(f.writeconnectini(), 0);

    const QByteArray written = bytes(connectPath());
    EXPECT_TRUE(written.contains("data=" + codepage::fromUnicode(folder) + "\r\n"));
    EXPECT_TRUE(written.contains("daten-M\xfcller"));
    EXPECT_EQ(written.count('\n'), written.count("\r\n"));
    IniFile back(connectPath());
    EXPECT_EQ(back.readString(QStringLiteral("others"), QStringLiteral("exists")), QStringLiteral("1"));
    EXPECT_EQ(back.readString(QStringLiteral("CC17"), QStringLiteral("adresse")), QStringLiteral("127.0.0.17"));
    EXPECT_EQ(back.readInteger(QStringLiteral("CC17"), QStringLiteral("port"), 0), 7017);
    EXPECT_EQ(back.readInteger(QStringLiteral("CC18"), QStringLiteral("port"), 0), 6161);
    EXPECT_EQ(back.readString(QStringLiteral("CC254"), QStringLiteral("adresse")), kNone);
    EXPECT_EQ(back.readInteger(QStringLiteral("classinfo"), QStringLiteral("devclass"), 0), 4);
    EXPECT_EQ(back.readInteger(QStringLiteral("classinfo"), QStringLiteral("classnr"), 0), 12);

    // Another form reads the same list.
    TLinvar g(loopback());
    ASSERT_EQ(g.readconnectini(), 0);
    for (int n = 1; n <= 254; ++n) EXPECT_EQ(g.list()[std::size_t(n)], f.list()[std::size_t(n)]) << n;
    EXPECT_EQ(g.connectclass(), 4);
    EXPECT_EQ(g.connectnumber(), 12);
    EXPECT_EQ(g.listfolder(), folder);
}

TEST_F(LinvarForm, ResultCodesOfReadingAndStandAloneStart) {
    const QString cc = QStringLiteral("127.0.0.1");
    const std::uint16_t port = closedPort();
    struct Case {
        const char* what;
        std::optional<QByteArray> file;  // none: no file; empty: a folder in its place
        int code;
        bool exists;
        bool anyactive;
    };
    const Case cases[] = {
        {"no file", std::nullopt, 9, false, false},
        {"a folder in its place", QByteArray(), 5, false, false},
        {"exists 0", connectIni(QStringLiteral("0"), data, {{3, cc, port}}), 9, false, true},
        {"exists as a word", connectIni(QStringLiteral("true"), data, {{3, cc, port}}), 9, false, true},
        {"exists missing, nothing else", connectIni(std::nullopt, std::nullopt, {}), 9, false, false},
        {"no controller", connectIni(QStringLiteral("1"), data, {}), 10, true, false},
        {"controllers none", connectIni(QStringLiteral("1"), data, {{3, kNone, port}}), 10, true, false},
        {"no controller, no folder", connectIni(QStringLiteral("1"), kNone, {}), 10, true, false},
        {"no folder key", connectIni(QStringLiteral("1"), std::nullopt, {{3, cc, port}}), 11, true, true},
        {"folder none", connectIni(QStringLiteral("1"), kNone, {{3, cc, port}}), 11, true, true},
        {"folder empty", connectIni(QStringLiteral("1"), QString(), {{3, cc, port}}), 11, true, true},
        {"valid", connectIni(QStringLiteral("1"), data, {{3, cc, port}}), 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(connectPath());
        QDir(connectPath()).removeRecursively();
        if (c.file && c.file->isEmpty()) ASSERT_TRUE(QDir().mkdir(connectPath()));
        else if (c.file) writeConnect(*c.file);

        TLinvar f(loopback());
        EXPECT_EQ(f.startcomm(0), c.code);
        EXPECT_EQ(f.islistvalid(), c.code == 0);
        EXPECT_EQ(f.insettingsmode(), false);
        if (c.code != 5) {
            EXPECT_EQ(f.doesfileexist(), c.exists);
            EXPECT_EQ(f.isanyactive(), c.anyactive);
        }
        EXPECT_EQ(f.engine().isrunning(), c.code == 0);
        const QString line = QStringLiteral("Linvar Start : ") + QString::number(c.code);
        EXPECT_EQ(f.laststarttext(), line);
        EXPECT_TRUE(log().contains(line + QStringLiteral("\r\n")));
        QString link;
        EXPECT_EQ(f.getlinkstate(link, 3), c.code == 0 ? 0 : -1);
    }
}

TEST_F(LinvarForm, ClassOutsideTheComboAndASaveWithoutChange) {
    writeConnect(connectIni(QStringLiteral("1"), data, {{4, QStringLiteral("127.0.0.1"), closedPort()}}, 7, 2));
    const QByteArray before = bytes(connectPath());
    const auto stamp = files::modificationTime(connectPath());
    TLinvar f(loopback());
    ASSERT_EQ(f.readconnectini(), 0);
    EXPECT_EQ(f.ComboBox1->currentIndex(), 0);
    EXPECT_EQ(f.ComboBox1->currentText(), QStringLiteral("Kavlo"));
    EXPECT_EQ(f.connectclass(), 3);

    // Nothing changed: the form closes, the file and the engine stay as they were.
    f.show();
    f.Button1Click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(bytes(connectPath()), before);
    EXPECT_EQ(files::modificationTime(connectPath()), stamp);
    EXPECT_FALSE(f.engine().isrunning());
    EXPECT_FALSE(log().contains(QStringLiteral("New Setup saved")));
    EXPECT_TRUE(boxes.empty());

    // A change: the class goes back as 3, and this PC (never started from its settings) runs the list.
    f.show();
    f.LabeledEdit1->setText(QStringLiteral("5"));
    f.Button1Click();
    EXPECT_FALSE(f.isVisible());
    IniFile back(connectPath());
    EXPECT_EQ(back.readInteger(QStringLiteral("classinfo"), QStringLiteral("devclass"), 0), 3);
    EXPECT_EQ(back.readInteger(QStringLiteral("classinfo"), QStringLiteral("classnr"), 0), 5);
    EXPECT_TRUE(f.engine().isrunning());
    EXPECT_TRUE(log().contains(QStringLiteral("New Setup saved")));
}

TEST_F(LinvarForm, EmptiedAddressCellIsStoredAsNone) {
    writeConnect(connectIni(QStringLiteral("1"), data,
                            {{3, QStringLiteral("127.0.0.1"), closedPort()}, {4, QStringLiteral("127.0.0.1"), closedPort()}}));
    TLinvar f(loopback());
    ASSERT_EQ(f.readconnectini(), 0);
    f.show();
    f.AdvStringGrid1->setCell(1, 3, QString());
    f.Button1Click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(IniFile(connectPath()).readString(QStringLiteral("CC3"), QStringLiteral("adresse")), kNone);
    EXPECT_FALSE(f.list()[3].active);
    EXPECT_TRUE(f.list()[4].active);
    QString link;
    EXPECT_EQ(f.getlinkstate(link, 3), -1);
    EXPECT_EQ(f.getlinkstate(link, 4), 0);

    // The last controller emptied as well: the list is no longer valid.
    f.show();
    f.AdvStringGrid1->setCell(1, 4, QStringLiteral("   "));
    f.Button1Click();
    EXPECT_FALSE(f.isanyactive());
    EXPECT_FALSE(f.islistvalid());
    EXPECT_EQ(f.readconnectini(), 10);
}

TEST_F(LinvarForm, FailedWriteSaysSoAndKeepsTheFormOpen) {
    const QByteArray good = connectIni(QStringLiteral("1"), data, {{4, QStringLiteral("127.0.0.1"), closedPort()}});
    struct Case {
        const char* what;
        std::function<void(TLinvar&)> breakit;
        bool filekept;
    };
    const Case cases[] = {
        {"folder emptied", [](TLinvar& f) { f.ButtonedEdit1->clear(); }, true},
        {"folder none", [](TLinvar& f) { f.ButtonedEdit1->setText(QStringLiteral("none")); }, true},
        {"the file became a folder",
         [this](TLinvar&) {
             QFile::remove(connectPath());
             QDir().mkdir(connectPath());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(connectPath()).removeRecursively();
        writeConnect(good);
        boxes.clear();
        TLinvar f(loopback());
        ASSERT_EQ(f.readconnectini(), 0);
        f.show();
        c.breakit(f);
        f.AdvStringGrid1->setCell(1, 9, QStringLiteral("127.0.0.9"));
        f.Button1Click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], QStringLiteral("Write Settings failed!"));
        EXPECT_TRUE(f.isVisible());
        EXPECT_FALSE(f.engine().isrunning());
        EXPECT_EQ(f.AdvStringGrid1->cell(1, 9), QStringLiteral("127.0.0.9"));
        if (c.filekept) {
            EXPECT_EQ(bytes(connectPath()), good);
        }
        EXPECT_FALSE(log().contains(QStringLiteral("New Setup saved")));
        f.hide();
    }
}

// ---- which list the engine gets ----

TEST_F(LinvarForm, ServerRoleRunsTheSettingsList) {
    FakeController fake1(fakeConfig(1));
    FakeController fake2(fakeConfig(2));
    ASSERT_TRUE(fake1.start()) << fake1.errorText().toStdString();
    ASSERT_TRUE(fake2.start()) << fake2.errorText().toStdString();
    installSettings({{1, entry(fake1)}}, 9);
    // The stand-alone list names another controller: in server role it is only edited.
    writeConnect(connectIni(QStringLiteral("1"), data, {{7, QStringLiteral("127.0.0.1"), fake2.port()}}, 4, 3));

    TLinvar f(loopback());
    ASSERT_EQ(f.startcomm(1), 0);
    EXPECT_TRUE(f.insettingsmode());
    QString link;
    EXPECT_TRUE(waitUntil([&] { return f.getlinkstate(link, 1) == 1; }));
    EXPECT_EQ(link, linktext(fake1));
    const auto hello = fake1.waitForCmd(164, 20s);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->chclass(), 3);
    EXPECT_EQ(hello->chnum(), 9);
    EXPECT_EQ(f.getlinkstate(link, 7), -1);
    EXPECT_TRUE(log().contains(QStringLiteral("QZ-Win: Linvar Start\r\n")));

    // A settings change that restarts communication: the running engine takes the new list.
    installSettings({{2, entry(fake2)}}, 9);
    ASSERT_EQ(f.startcomm(1), 0);
    EXPECT_TRUE(waitUntil([&] { return f.getlinkstate(link, 2) == 1; }));
    EXPECT_EQ(f.getlinkstate(link, 1), -1);
    EXPECT_TRUE(fake1.waitForPeerClose(20s));

    // A Save of the form writes the file and leaves the engine on the settings' list.
    ASSERT_EQ(f.readconnectini(), 0);
    f.show();
    f.AdvStringGrid1->setCell(1, 8, QStringLiteral("127.0.0.1"));
    f.AdvStringGrid1->setCell(2, 8, QString::number(closedPort()));
    f.Button1Click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(IniFile(connectPath()).readString(QStringLiteral("CC8"), QStringLiteral("adresse")),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.getlinkstate(link, 7), -1);
    EXPECT_EQ(f.getlinkstate(link, 8), -1);
    EXPECT_EQ(f.getlinkstate(link, 2), 1);
    // Still the server's identity, not the class and number of the list just read and saved.
    const std::size_t hellos = fake2.observed().framesWithCmd(164).size();
    fake2.dropLink();
    ASSERT_TRUE(fake2.waitForConnection(20s, 2));
    ASSERT_TRUE(fake2.waitFor([&](const auto& o) { return o.framesWithCmd(164).size() > hellos; }, 20s));
    const auto again = fake2.observed().framesWithCmd(164).back();
    EXPECT_EQ(again.chclass(), 3);
    EXPECT_EQ(again.chnum(), 9);
    EXPECT_TRUE(waitUntil([&] { return f.getlinkstate(link, 2) == 1; }));

    f.stopcomm();
    EXPECT_TRUE(f.threadended());
    EXPECT_TRUE(f.engine().finished());
    EXPECT_FALSE(f.engine().isstopping());
    EXPECT_TRUE(fake2.waitForPeerClose(20s));
    EXPECT_TRUE(log().contains(QStringLiteral("Linvar Shut-Down by user")));
}

TEST_F(LinvarForm, StandAloneListRunsTheEngine) {
    FakeController fake(fakeConfig(5));
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();

    // Started from the file.
    {
        writeConnect(connectIni(QStringLiteral("1"), data, {{5, QStringLiteral("127.0.0.1"), fake.port()}}, 4, 6));
        TLinvar f(loopback());
        ASSERT_EQ(f.startcomm(0), 0);
        EXPECT_FALSE(f.insettingsmode());
        QString link;
        EXPECT_TRUE(waitUntil([&] { return f.getlinkstate(link, 5) == 1; }));
        const auto hello = fake.waitForCmd(164, 20s);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->chclass(), 4);
        EXPECT_EQ(hello->chnum(), 6);
        f.stopcomm();
        EXPECT_TRUE(f.threadended());
        EXPECT_TRUE(fake.waitForPeerClose(20s));
    }

    // A PC that never started communication: saving a valid list starts it.
    {
        writeConnect(connectIni(QStringLiteral("1"), data, {}));
        TLinvar f(loopback());
        EXPECT_EQ(f.readconnectini(), 10);
        f.show();
        f.AdvStringGrid1->setCell(1, 5, QStringLiteral("127.0.0.1"));
        f.AdvStringGrid1->setCell(2, 5, QString::number(fake.port()));
        f.Button1Click();
        EXPECT_FALSE(f.isVisible());
        EXPECT_TRUE(f.islistvalid());
        QString link;
        EXPECT_TRUE(waitUntil([&] { return f.getlinkstate(link, 5) == 1; }));
        EXPECT_EQ(link, linktext(fake));
        EXPECT_TRUE(fake.waitForConnection(20s, 2));
        f.stopcomm();
        EXPECT_TRUE(f.threadended());
    }
}

TEST_F(LinvarForm, StopReturnsForAnEngineThatNeverStarted) {
    TLinvar f(loopback());
    TLinvarFrontEnd monitor(&f);
    monitor.Refresh.stop();
    f.setfrontend(&monitor);
    f.showmonitor();
    EXPECT_EQ(monitor.getshowmode(), 2);
    monitor.show();  // as the refresh shows it: only a monitor that was shown has a place to keep

    const auto t0 = std::chrono::steady_clock::now();
    f.stopcomm();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // a guard: a stop that waits for nothing
    EXPECT_TRUE(f.threadended());
    EXPECT_TRUE(f.engine().finished());
    EXPECT_EQ(monitor.getshowmode(), 0);
    // Its position was stored for the next run.
    EXPECT_TRUE(IniFile(monitor.QZ3xBasic1.inifilename()).sectionExists(QStringLiteral("LinvarFrontEnd")));

    // A second stop finds nothing to wait for: the thread has ended, and the stop waits only for a
    // thread that has not.
    ASSERT_TRUE(f.threadended());
    const auto t1 = std::chrono::steady_clock::now();
    f.stopcomm();
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 30s);
    EXPECT_TRUE(f.threadended());
}

// ---- the form's controls ----

TEST_F(LinvarForm, TextsKeysComboAndFolderPicker) {
    writeConnect(connectIni(QStringLiteral("1"), data, {{4, QStringLiteral("127.0.0.1"), closedPort()}}));
    TLinvar f(loopback());
    ASSERT_EQ(f.readconnectini(), 0);
    f.show();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Kavlo for Windows - Communication Settings"));
    EXPECT_EQ(f.AdvStringGrid1->cell(0, 0), QStringLiteral("CC-Nr."));
    EXPECT_EQ(f.AdvStringGrid1->cell(1, 0), QStringLiteral("IP-Address / Host-Name"));
    EXPECT_EQ(f.AdvStringGrid1->cell(2, 0), QStringLiteral("Port"));
    EXPECT_EQ(f.Label1->text(), QStringLiteral("Data-Directory:"));

    f.ComboBox1->setCurrentIndex(-1);
    EXPECT_EQ(f.ComboBox1->currentIndex(), 0);

    // Esc in the grid is Cancel: the edits are gone, the form is closed.
    f.AdvStringGrid1->setCell(1, 4, QStringLiteral("127.0.0.44"));
    keyClick(f.AdvStringGrid1, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.AdvStringGrid1->cell(1, 4), QStringLiteral("127.0.0.1"));

    // The folder button: a file chosen anywhere gives its folder.
    f.show();
    const QString picked = tmp.mkdir(QStringLiteral("picked"));
    QString startdir;
    whenmodal([&](QWidget* dialog) {
        auto* picker = static_cast<QFileDialog*>(dialog);
        startdir = picker->directory().absolutePath() + QLatin1Char('/');
        picker->selectFile(picked + QStringLiteral("settings.ini"));
        static_cast<QDialog*>(picker)->accept();
    });
    f.ButtonedEdit1RightButton->trigger();
    EXPECT_EQ(startdir, ini);
    EXPECT_EQ(f.ButtonedEdit1->text(), picked);

    whenmodal([](QWidget* dialog) { static_cast<QFileDialog*>(dialog)->reject(); });
    f.ButtonedEdit1RightButtonClick();
    EXPECT_EQ(f.ButtonedEdit1->text(), picked);
}

// ---- the monitor ----

class LinvarMonitor : public LinvarForm {
protected:
    void SetUp() override {
        LinvarForm::SetUp();
        form = std::make_unique<TLinvar>(loopback());
        monitor = std::make_unique<TLinvarFrontEnd>(form.get());
        monitor->Refresh.stop();
        form->setfrontend(monitor.get());
    }
    void TearDown() override {
        monitor.reset();
        form.reset();
        LinvarForm::TearDown();
    }
    QString screen() const { return data + QStringLiteral("ComScreen.qzw"); }
    ui::Grid& grid() { return *monitor->AdvStringGrid1; }
    void expectColours(int row, int state) {
        EXPECT_EQ(grid().cellColor(1, row), TLinvarFrontEnd::rowcolor(state)) << row;
        const QColor to = TLinvarFrontEnd::rowcolorto(state);
        // Equal colours make a plain cell.
        EXPECT_EQ(grid().cellColorTo(3, row), to == TLinvarFrontEnd::rowcolor(state) ? QColor() : to) << row;
    }

    std::unique_ptr<TLinvar> form;
    std::unique_ptr<TLinvarFrontEnd> monitor;
};

TEST_F(LinvarMonitor, ServerWritesOneLinePerConfiguredLink) {
    FakeController fake(fakeConfig(3));
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
    const std::uint16_t closed = closedPort();
    form->setmonitormode(data, false);
    TQZ30LinvarThread& e = form->engine();
    ASSERT_EQ(e.setupport(3, entry(fake)), 0);
    serve(*form, 3);
    ASSERT_TRUE(fake.waitForConnection(20s));
    ASSERT_EQ(e.setupport(5, entry(QStringLiteral("127.0.0.1"), closed)), 0);
    (void)form->takelinktext(5);

    TickGuard tick(200'000);
    (void)form->getrate(3);
    for (int k = 0; k < 12; ++k) ASSERT_TRUE(fake.send(fake.command(0x20, {1})));
    ASSERT_TRUE(waitUntil([&] { return e.linkinfo(3).msgcount == 12; }));
    tick.set(201'000);
    monitor->RefreshTimer();

    ASSERT_EQ(text(1010), QStringLiteral("not connected"));
    const QString p3 = QString::number(fake.port());
    const QString p5 = QString::number(closed);
    EXPECT_EQ(bytes(screen()), QByteArray("3;127.0.0.1 : " + p3.toLatin1() + ";;12;1;\r\n5;127.0.0.1 : " +
                                          p5.toLatin1() + ";not connected ;;0;\r\n"));
    EXPECT_EQ(monitor->lines().size(), 2);
    for (int row : {1, 2, 4, 254, 255}) {
        EXPECT_EQ(grid().rowHeight(row), 0) << row;
        EXPECT_EQ(grid().cell(1, row), text(1011)) << row;
    }
    EXPECT_EQ(grid().rowHeight(3), 22);
    EXPECT_EQ(grid().rowHeight(5), 22);
    expectColours(3, 1);
    expectColours(5, 0);
    expectColours(1, -1);
    EXPECT_TRUE(monitor->hasattention());
    EXPECT_TRUE(monitor->isVisible());

    // Disconnected: red, and the rate column keeps the last rate shown.
    fake.dropLink();
    QString link;
    ASSERT_TRUE(waitUntil([&] { return form->getlinkstate(link, 3) == 0; }));
    monitor->RefreshTimer();
    expectColours(3, 0);
    EXPECT_EQ(grid().cell(3, 3), QStringLiteral("12"));
    const QString first = monitor->lines().value(0);
    EXPECT_TRUE(first.startsWith(QStringLiteral("3;127.0.0.1 : ") + p3 + QStringLiteral(";not connected ")))
        << first.toStdString();
    EXPECT_TRUE(first.endsWith(QStringLiteral(";12;0;"))) << first.toStdString();
}

// The server cannot store what it acknowledges (here the hour's message file and the history):
// the monitor says so below the rows and shows itself for it with every controller connected; the
// screen file keeps its lines as viewers read them.
TEST_F(LinvarMonitor, ServerShowsWhatCannotBeStored) {
    FakeController fake(fakeConfig(3));
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
    form->setmonitormode(data, false);
    TQZ30LinvarThread& e = form->engine();
    ASSERT_EQ(e.setupport(3, entry(fake)), 0);
    serve(*form, 3);
    ASSERT_TRUE(fake.waitForConnection(20s));
    const QString hour = data + QStringLiteral("CAN-Data/QZ3xCAN2026031408.CAN3");
    const QString history = data + QStringLiteral("JobHist20.qzw");
    StoreFaults& faults = StoreFaults::instance();
    faults.failed(StoreFaults::Messages, hour, EINVAL);
    faults.failed(StoreFaults::History, history, ENOSPC);
    monitor->RefreshTimer();
    EXPECT_TRUE(monitor->StoreLabel->isVisible());
    EXPECT_EQ(monitor->StoreLabel->text(),
              text(1012) + QLatin1Char(' ') + hour + QStringLiteral(" (not a regular file)\n") + text(1012) +
                  QLatin1Char(' ') + history + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(ENOSPC)) +
                  QLatin1Char(')'));
    EXPECT_TRUE(monitor->hasattention());
    EXPECT_TRUE(monitor->isVisible());
    EXPECT_TRUE(bytes(screen()).endsWith(";1;\r\n")) << bytes(screen()).toStdString();
    EXPECT_EQ(bytes(screen()).count('\n'), 1);
    monitor->resize(640, 300);
    if (const QByteArray dir = qgetenv("KAVLO_SCREENSHOT_DIR"); !dir.isEmpty())
        monitor->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/monitor-not-stored.png"));

    faults.written(StoreFaults::Messages);
    monitor->RefreshTimer();
    EXPECT_EQ(monitor->StoreLabel->text().count(u'\n'), 0);
    EXPECT_TRUE(monitor->isVisible());
    faults.written(StoreFaults::History);
    monitor->RefreshTimer();
    EXPECT_FALSE(monitor->StoreLabel->isVisible());
    EXPECT_FALSE(monitor->hasattention());
    EXPECT_FALSE(monitor->isVisible());
}

TEST_F(LinvarMonitor, NoScreenFileWithoutALinkOrAFolder) {
    // No link configured: every row hidden, no file, the monitor stays hidden.
    form->setmonitormode(data, false);
    monitor->RefreshTimer();
    EXPECT_FALSE(QFile::exists(screen()));
    for (int row = 1; row <= 255; ++row) ASSERT_EQ(grid().rowHeight(row), 0) << row;
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_TRUE(monitor->lines().isEmpty());

    // Without a form to ask, the same.
    TLinvarFrontEnd alone;
    alone.Refresh.stop();
    alone.setmonitormode(data, false);
    alone.RefreshTimer();
    EXPECT_FALSE(QFile::exists(screen()));

    // A link but no data folder: the row shows, nothing lands in the current folder.
    const QString cwd = QDir::currentPath();
    const QString here = tmp.mkdir(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir::setCurrent(here));
    TLinvarFrontEnd nofolder(form.get());
    nofolder.Refresh.stop();
    nofolder.setmonitormode(kNone, false);
    ASSERT_EQ(form->engine().setupport(5, entry(QStringLiteral("127.0.0.1"), closedPort())), 0);
    nofolder.RefreshTimer();
    EXPECT_EQ(nofolder.AdvStringGrid1->rowHeight(5), 22);
    EXPECT_TRUE(QDir(here).entryList(QDir::Files).isEmpty());
    ASSERT_TRUE(QDir::setCurrent(cwd));
    nofolder.hide();
}

TEST_F(LinvarMonitor, ViewerShowsTheServersLinesAndSkipsBadOnes) {
    monitor->setmonitormode(data, true);
    monitor->FormActivate();
    EXPECT_TRUE(monitor->isviewer());
    EXPECT_EQ(monitor->windowTitle(), QStringLiteral("Communication-Monitor  *"));

    // What the file held when the viewer started is the server's last word before it went down.
    const QByteArray stale = "4;127.0.0.1 : 6164;;3;1;\r\n";
    ASSERT_TRUE(files::writeFileAtomic(screen(), stale));
    monitor->RefreshTimer();
    EXPECT_EQ(bytes(screen()), stale);  // the server's file is not touched
    EXPECT_EQ(grid().rowHeight(4), 0);
    EXPECT_TRUE(grid().cell(1, 4).isEmpty());
    monitor->RefreshTimer();
    EXPECT_EQ(grid().rowHeight(4), 0);

    // The server writes again.
    const QByteArray lines =
        "3;127.0.0.1 : 6163;;12;1;\r\n"
        "7;127.0.0.1 : 6167;not connected ;;0;\r\n"
        "9;M\xfcller <b>fett</b>;;;x;\r\n"
        "abc;local text;;;1;\r\n"
        "-4;evil;;;1;\r\n"
        "0;header;;;1;\r\n"
        "12;short\r\n"
        "\r\n"
        "20;a;b;c;1;tail\r\n";
    ASSERT_TRUE(files::writeFileAtomic(screen(), lines));
    monitor->RefreshTimer();
    EXPECT_EQ(grid().cell(1, 3), QStringLiteral("127.0.0.1 : 6163"));
    EXPECT_EQ(grid().cell(3, 3), QStringLiteral("12"));
    expectColours(3, 1);
    EXPECT_EQ(grid().cell(2, 7), QStringLiteral("not connected "));
    expectColours(7, 0);
    EXPECT_EQ(grid().cell(1, 9), QStringLiteral("M\u00fcller <b>fett</b>"));
    expectColours(9, 2);
    EXPECT_EQ(grid().cell(1, 255), QStringLiteral("local text"));
    EXPECT_EQ(grid().rowHeight(255), 22);
    EXPECT_EQ(grid().rowHeight(12), 22);
    EXPECT_TRUE(grid().cell(1, 12).isEmpty());
    EXPECT_EQ(grid().cell(1, 20), QStringLiteral("a"));
    EXPECT_EQ(grid().cell(2, 20), QStringLiteral("b"));
    EXPECT_EQ(grid().cell(3, 20), QStringLiteral("c"));
    // The header is no controller row.
    EXPECT_EQ(grid().cell(0, 0), text(64));
    EXPECT_EQ(grid().cell(1, 0), text(1000) + QLatin1Char(':'));
    EXPECT_EQ(grid().rowHeight(4), 0);
    EXPECT_EQ(monitor->lines().size(), 9);

    // The file gone (the server is being restarted): the rows stay.
    ASSERT_TRUE(QFile::remove(screen()));
    monitor->RefreshTimer();
    EXPECT_EQ(grid().cell(1, 3), QStringLiteral("127.0.0.1 : 6163"));
    EXPECT_EQ(grid().rowHeight(3), 22);
}

// The viewer's own tick decides: a server that stopped rewriting its file left rows that were live
// when written; ten seconds on they show its links as gone, and live again when it writes.
TEST_F(LinvarMonitor, ViewerShowsTheLinksOfAServerThatStoppedAsNotConnected) {
    struct TickGuard {
        ~TickGuard() { clock::setTickCount(std::nullopt); }
    } guard;
    std::uint32_t tick = 0xFFFFF000u;  // across the tick's wrap
    clock::setTickCount(tick);
    monitor->setmonitormode(data, true);
    monitor->RefreshTimer();  // the first one only forgets
    const QByteArray lines = "3;127.0.0.1 : 6163;;12;1;\r\n7;127.0.0.1 : 6167;not connected ;;0;\r\n";
    ASSERT_TRUE(files::writeFileAtomic(screen(), lines));
    const auto at = [&](std::uint32_t ms) {
        clock::setTickCount(tick + ms);
        monitor->RefreshTimer();
    };
    at(1000);
    expectColours(3, 1);
    EXPECT_TRUE(grid().cell(2, 3).isEmpty());
    at(1000 + TLinkStates::StaleMs - 1);
    expectColours(3, 1);
    at(1000 + TLinkStates::StaleMs);
    for (const int row : {3, 7}) {
        SCOPED_TRACE(row);
        expectColours(row, 0);
        EXPECT_EQ(grid().cell(2, row), text(1010));
        EXPECT_EQ(grid().rowHeight(row), 22);
    }
    EXPECT_EQ(grid().cell(1, 3), QStringLiteral("127.0.0.1 : 6163"));  // which link it was stays
    EXPECT_EQ(bytes(screen()), lines);                                 // the server's file untouched
    monitor->show();
    monitor->resize(640, 300);
    if (const QByteArray dir = qgetenv("KAVLO_SCREENSHOT_DIR"); !dir.isEmpty())
        monitor->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/monitor-viewer-server-stopped.png"));
    // The server writes again.
    ASSERT_TRUE(files::writeFileAtomic(screen(), "3;127.0.0.1 : 6163;;14;1;\r\n"));
    at(20000);
    expectColours(3, 1);
    EXPECT_TRUE(grid().cell(2, 3).isEmpty());
    EXPECT_EQ(grid().cell(3, 3), QStringLiteral("14"));
}

TEST_F(LinvarMonitor, RowColoursByState) {
    monitor->setmonitormode(data, true);
    monitor->RefreshTimer();  // the first one only forgets
    ASSERT_TRUE(files::writeFileAtomic(screen(),
                                       "1;a;;;-1;\r\n2;b;;;0;\r\n3;c;;;1;\r\n4;d;;;5;\r\n5;e;;;none;\r\n"));
    monitor->RefreshTimer();
    const struct {
        int row;
        QColor top, bottom;
    } cases[] = {
        {1, QColor(255, 255, 255), QColor()},
        {2, QColor(208, 0, 0), QColor(255, 0, 0)},
        {3, QColor(0, 176, 0), QColor(0, 255, 0)},
        {4, QColor(255, 255, 0), QColor(255, 255, 255)},
        {5, QColor(255, 255, 0), QColor(255, 255, 255)},
    };
    for (const auto& c : cases) {
        for (int col = 1; col <= 3; ++col) {
            EXPECT_EQ(grid().cellColor(col, c.row), c.top) << c.row << " " << col;
            EXPECT_EQ(grid().cellColorTo(col, c.row), c.bottom) << c.row << " " << col;
        }
    }
}

TEST_F(LinvarMonitor, AutomaticShowingAndHiding) {
    FakeController fake(fakeConfig(3));
    ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
    form->setmonitormode(data, false);
    TQZ30LinvarThread& e = form->engine();
    ASSERT_EQ(e.setupport(3, entry(fake)), 0);
    serve(*form, 3);
    ASSERT_TRUE(fake.waitForConnection(20s));
    const comsettings down = entry(QStringLiteral("127.0.0.1"), closedPort());
    ASSERT_EQ(e.setupport(5, down), 0);

    // Automatic: a controller down shows it; closed by hand it comes back.
    EXPECT_EQ(monitor->getshowmode(), 1);
    monitor->RefreshTimer();
    EXPECT_TRUE(monitor->isVisible());
    monitor->close();
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_EQ(monitor->getshowmode(), 1);
    monitor->RefreshTimer();
    EXPECT_TRUE(monitor->isVisible());

    // All connected: it closes itself.
    ASSERT_EQ(e.setupport(5, entry(kNone, 0)), 0);
    monitor->RefreshTimer();
    EXPECT_FALSE(monitor->isVisible());

    // Asked for from the menu it stays, until it is closed.
    form->showmonitor();
    monitor->RefreshTimer();
    EXPECT_TRUE(monitor->isVisible());
    monitor->RefreshTimer();
    EXPECT_TRUE(monitor->isVisible());
    monitor->close();
    EXPECT_EQ(monitor->getshowmode(), 1);
    monitor->RefreshTimer();
    EXPECT_FALSE(monitor->isVisible());

    // Mode 0 changes nothing: hidden stays hidden with a controller down, shown stays shown.
    ASSERT_EQ(e.setupport(5, down), 0);
    monitor->setshowmode(0);
    monitor->RefreshTimer();
    EXPECT_TRUE(monitor->hasattention());
    EXPECT_FALSE(monitor->isVisible());
    monitor->show();
    ASSERT_EQ(e.setupport(5, entry(kNone, 0)), 0);
    monitor->RefreshTimer();
    EXPECT_FALSE(monitor->hasattention());
    EXPECT_TRUE(monitor->isVisible());
    monitor->hide();
}

TEST_F(LinvarMonitor, TextsAndKeys) {
    monitor->show();
    EXPECT_EQ(grid().cell(0, 0), text(64));
    EXPECT_EQ(grid().cell(1, 0), text(1000) + QLatin1Char(':'));
    EXPECT_EQ(grid().cell(2, 0), text(39));
    EXPECT_EQ(grid().cell(3, 0), text(40) + QLatin1Char(':'));
    EXPECT_EQ(grid().cell(0, 255), QStringLiteral("local"));
    EXPECT_EQ(grid().cell(0, 17), QStringLiteral("17"));
    EXPECT_EQ(grid().colWidth(0), 100);
    EXPECT_EQ(grid().colWidth(1), 150);
    EXPECT_EQ(grid().colWidth(2), 250);
    EXPECT_EQ(grid().stretchColumn(), 3);
    EXPECT_EQ(monitor->windowTitle(), QStringLiteral("Communication-Monitor"));
    EXPECT_TRUE(monitor->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // Keys reach the form whatever has the focus.
    keyClick(&grid(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(form->testtraffic());
    keyClick(&grid(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(form->testtraffic());
    keyClick(&grid(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(form->testtraffic());

    EXPECT_FALSE(form->isVisible());
    keyClick(&grid(), Qt::Key_F12);
    EXPECT_TRUE(form->isVisible());
    form->hide();

    monitor->setshowmode(2);
    keyClick(&grid(), Qt::Key_Escape);
    EXPECT_FALSE(monitor->isVisible());
    EXPECT_EQ(monitor->getshowmode(), 1);
}

}  // namespace
}  // namespace kavlo
