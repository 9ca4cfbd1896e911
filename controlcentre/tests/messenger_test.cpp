// The messenger against a real SMTP server on loopback: the error and arrival mails as they arrive
// (status files written through the front end, users from a real setup file, settings from
// QZ3X.ini), the timer rules, the arrival tries, sends during a send, refused input, the hand-over
// of the error triggers from another thread and the log of failed sends.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "controlcentre/QZ30Messenger.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30Setup.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/SmtpSink.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::NowGuard;
using kavlo::testing::SetupFileBuilder;
using kavlo::testing::SinkMail;
using kavlo::testing::SmtpSink;
using kavlo::testing::SmtpSinkOptions;
using kavlo::testing::str;
using kavlo::testing::TempDir;
using kavlo::testing::UserEntry;
using kavlo::testing::waitUntil;

namespace {

// Drives the messenger by calling its timer slots directly, so that waits of up to ten minutes
// cost no test time, and judges it by the mails in a local sink, its timers, its report marks and
// its log. Each test writes the settings first and then starts the messenger on them. A test that
// sends starts the sink before both, because the settings carry the sink's port. Status records
// reach the messenger through the front end, transports through its arrival queue. The fixture
// builds the front end, settings and setup under the messenger and takes the messenger down before
// them.
const QString kBom(QChar(0xFEFF));
// The same character as kBom, as UTF-8 bytes. Expected subjects are compared as text and use kBom,
// expected bodies are compared as bytes and use this one.
constexpr const char* kBomBytes = "\xEF\xBB\xBF";
const QString kAlarms = QStringLiteral("alarms@plant.example");
const QString kPassword = QStringLiteral("S3cret!pw");

// Destinations of the users of the setup file.
constexpr std::uint32_t kReception = 0x1001;
// The low digits match the device address used for this user: destination 0x2005 goes with address
// 0x0205, zone in the high byte and station in the low byte.
constexpr std::uint32_t kLab = 0x2005;  // station Z2 S5
constexpr std::uint32_t kWard = 0x3007;
constexpr std::uint32_t kStore = 0x4002;     // no mails wanted
constexpr std::uint32_t kLongMail = 0x5001;  // address longer than the setup keeps
constexpr std::uint32_t kKitchen = 0x6001;
constexpr std::uint32_t kDiverter = 0xFD002003;  // diverter 3 of zone 2
constexpr std::uint32_t kZone4 = 0xFC000004;     // zone controller of zone 4

// Builds the exact bytes of an expected body. The marker stands on a line of its own, then each
// text follows with CRLF, so body({"outer"}) is EF BB BF, CRLF, "outer", CRLF. An empty entry
// gives a bare CRLF, which is how the tests write blank lines.
QByteArray body(const QStringList& lines) {
    QByteArray out = QByteArray(kBomBytes) + "\r\n";
    for (const QString& l : lines) out += l.toUtf8() + "\r\n";
    return out;
}

// A transport from the reception to three destinations. Value initialisation leaves every field
// not set here at zero, so two trips with the same destinations are equal until a test sets tan.
transport trip(std::uint32_t d1, std::uint32_t d2, std::uint32_t d3) {
    transport t{};
    t.origin = kReception;
    t.dest1 = d1;
    t.dest2 = d2;
    t.dest3 = d3;
    t.flags = 0x0004;
    return t;
}

// GoogleTest builds a new fixture for each test, so queue, report marks, folders and counters
// start fresh. The members are declared in order of dependence: C++ destroys them in reverse, so
// the sink outlives the messenger even when a test stops at a failed ASSERT.
class MessengerTest : public ::testing::Test {
protected:
    // The order matters: the environment is set before initdirs looks for its folders, the setup
    // file is written before TSetup is built, and the status files are created before a test
    // writes records into them. A failed ASSERT here makes GoogleTest skip the test body, while
    // TearDown still runs.
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        EnvGuard::set("XDG_RUNTIME_DIR", tmp.mkdir(QStringLiteral("run")));
        ::unsetenv("ALLUSERSPROFILE");
        tmp.mkdir(QStringLiteral("public/Kavlo/Kavlo3x"));
        data = tmp.mkdir(QStringLiteral("data"));
        tmp.mkdir(QStringLiteral("data/CAN-Data"));
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::setlanguage(0);
        // Proves that the language texts were loaded. The expected mails are compared word for
        // word, so without this check a missing text file would show up as many puzzling
        // differences.
        ASSERT_EQ(TLanguage::gettext(834).toStdString(), "Your transport has arrived");

        writeSetup();
        fe.init(data, 1);
        ASSERT_EQ(fe.createstatusfiles(), 0);
        // Messages from the settings are collected instead of shown. TearDown demands that there
        // were none, so a test fails even when the message comes from a step it does not check
        // itself.
        settings.setmessagehook([this](const QString& t) { settingsMessages << t; });
        settings.initdirs();
        setup = std::make_unique<TSetup>(fe);
    }
    // Takes the objects down from the top: the messenger uses the setup and the front end, and the
    // setup was built on the front end, so shutdown comes after both are gone.
    void TearDown() override {
        messenger.reset();
        setup.reset();
        fe.shutdown();
        TLanguage::reset();
        EXPECT_TRUE(settingsMessages.isEmpty()) << str(settingsMessages.join(QLatin1Char('|')));
    }

    // Users (numbered from 0 without gaps) and devices of the installation.
    void writeSetup(const std::function<void(SetupFileBuilder&)>& more = {}) {
        // The file is built from nothing on each call, so a second call replaces the installation
        // with the standard users plus whatever the caller adds.
        SetupFileBuilder b;
        b.addRoot();
        b.addCC(1);
        b.addZone(1, 2);
        b.addZone(1, 3);
        b.addStation(1, 2, 5);
        b.addDiverter(1, 2, 3);
        int n = 0;
        const auto add = [&](std::uint32_t dest, int dev, const char* name, const QString& email,
                             int sendemail, const char* phone = "", const char* comment = "") {
            UserEntry u;
            // Counting up here keeps the numbers free of gaps whatever the order of the add calls.
            // The eight standard users take 0 to 7.
            u.number = n++;
            // The setup stores a signed number. Destinations with the top bit set turn negative
            // with the same bits: 0xFD002003 becomes -50323453.
            u.dest = std::int32_t(dest);
            u.dev = dev;
            u.name = QString::fromUtf8(name);
            u.email = email;
            u.sendemail = sendemail;
            u.phone = QString::fromUtf8(phone);
            u.comment = QString::fromUtf8(comment);
            b.addUser(u);
        };
        add(kReception, 0x0101, "Reception", QStringLiteral("reception@plant.example"), 0);
        add(kLab, 0x0205, "Lab 2", QStringLiteral("lab@plant.example"), 1, "+49 30 1234", "Ground floor");
        add(kWard, 0x0301, "Station 3 S\u00FCd", QStringLiteral("ward@plant.example"), 1);
        add(kStore, 0x0302, "Store", QStringLiteral("store@plant.example"), 0);
        add(kLongMail, 0x0303, "Long", QStringLiteral("a.very.long.address@plant.example"), 1);
        add(kKitchen, 0x0304, "Kitchen", QStringLiteral("kitchen@plant.example"), 1);
        // Diverter and zone controller carry 65535 instead of a device address, so they can be
        // found by their destination number only.
        add(kDiverter, 65535, "Weiche Nord", QString(), 0);
        add(kZone4, 65535, "Zone four", QString(), 0, "110");
        // Runs after the standard users, so b.users().size() is the next free number inside the
        // callback; the first user added there gets 8.
        if (more) more(b);
        ASSERT_TRUE(b.writeInto(data));
    }

    // QZ3X.ini of a server whose mails go to `sink` (none: no SMTP server set).
    void writeSettings(const SmtpSink* sink, const std::function<void(properties&)>& change = {}) {
        // Starts from default properties on each call, so a change made by an earlier call in the
        // same test does not linger. The caller's change runs last and can override any value set
        // here.
        properties p;
        for (comsettings& c : p.cc) c.adresse = QStringLiteral("none");
        p.cc[1].adresse = QStringLiteral("127.0.0.1");
        p.cc[1].port = 6161;
        p.dirs = settings.current().dirs;  // program and ini folder of initdirs
        p.dirs.datadir = data;
        p.exists = true;
        // An empty server name is how the tests say that no mail server is set. Error mails stay
        // switched on even then, which lets the timer rules be tested without a sink.
        p.smtpserver = sink ? QStringLiteral("127.0.0.1") : QString();
        p.smtpport = sink ? sink->port() : 25;
        p.smtpsendemail = QStringLiteral("kavlo@plant.example");
        p.smtpsendname = QStringLiteral("Kavlo Leitstand");
        p.errormail = 1;
        p.errormailadr = kAlarms;
        if (change) change(p);
        // The values go into the current settings and into the ini file, so both agree when the
        // messenger starts or is already running.
        settings.current() = p;
        ASSERT_TRUE(settings.writesettings());
    }

    // Needs the settings written beforehand. The names handler is set before init, because init
    // already hands the names on and the first count would be lost otherwise.
    void startMessenger() {
        messenger = std::make_unique<TMessenger>(fe, *setup, settings);
        messenger->setnameshandler([this] { ++namesHanded; });
        messenger->init();
    }

    // Must come before writeSettings, which asks the sink for its port. It uses EXPECT because an
    // ASSERT cannot stand in a function that returns a value.
    SmtpSink& startSink(SmtpSinkOptions options = {}) {
        sink = std::make_unique<SmtpSink>(std::move(options));
        QString error;
        EXPECT_TRUE(sink->start(&error)) << str(error);
        return *sink;
    }

    // Writes both status records of one device. Index and written mark are set before fill runs,
    // so a test can clear the mark again to imitate a record that was not written.
    void putStatus(std::uint16_t address, const std::function<void(qzstatus&, qzstatus2&)>& fill) {
        qzstatus st{};
        qzstatus2 st2{};
        st.index = address;
        st2.index = address;
        st.written = 1;
        fill(st, st2);
        ASSERT_EQ(fe.writestatus(st), 0);
        ASSERT_EQ(fe.writestatus2(st2), 0);
    }
    // A zone has its own record at station number 254 of its address range: zone 3 is 3 * 256 +
    // 254 = 1022, or 0x03FE. State 3 is the one the mails report as an error, and fault is the
    // number printed after "Error#".
    void putZone(int zone, std::uint8_t state, std::uint8_t fault = 0, std::uint8_t written = 1) {
        putStatus(std::uint16_t(zone * 256 + 254), [&](qzstatus& st, qzstatus2& st2) {
            st.written = written;
            st.zonestate = state;
            st2.zonebyte19 = fault;
        });
    }

    // The test drives the arrival ticks: the timer stays enabled but does not fire by itself (it
    // would also fire inside a send, where its attempt finds the messenger busy).
    void holdArrivalTimer() {
        // Needs at least one queued transport, since an empty queue leaves the timer stopped and
        // this check fails.
        ASSERT_TRUE(messenger->arremail.isActive());
        ASSERT_EQ(messenger->arremail.interval(), 500);
        messenger->arremail.setInterval(3600 * 1000);
    }
    // Arrival ticks until the queue is empty and the timer has stopped; the number of ticks.
    int runArrivals(int limit = 200) {
        // The limit turns an endless queue into a wrong number of ticks instead of a test that
        // hangs.
        int ticks = 0;
        while ((messenger->arremail.isActive() || messenger->getqueuedcount() != 0) && ticks < limit) {
            messenger->arremailTimer();
            ++ticks;
        }
        // Puts back the interval that holdArrivalTimer stretched to an hour. Setting it on a
        // stopped QTimer does not start it, and the next holdArrivalTimer in the same test expects
        // 500 again.
        messenger->arremail.setInterval(TMessenger::ArrivalInterval);  // stopped: stays so
        return ticks;
    }

    // The month in the file name comes from the fixed clock of the fixture, so it does not depend
    // on the day the tests run.
    QString logText() const {
        return QString::fromUtf8(
            tmp.read(QStringLiteral("public/Kavlo/Kavlo3x/Kavlo-Logfiles/Messenger-2024-05.log")));
    }

    // Declared first and so destroyed last, after all objects that were set up under the changed
    // environment.
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE", "XDG_RUNTIME_DIR"};
    // Holds the time at 17 May 2024, 10:00, which fixes the name of the log file that logText
    // reads.
    NowGuard now{encodeDateTime(2024, 5, 17, 10, 0, 0)};
    TempDir tmp;
    QString data;
    TQZFE fe;
    TSettings settings;
    QStringList settingsMessages;
    std::unique_ptr<TSetup> setup;
    std::unique_ptr<SmtpSink> sink;
    std::unique_ptr<TMessenger> messenger;
    int namesHanded = 0;
};

// --- start and reload ---

TEST_F(MessengerTest, InitRunsOnceAndEveryReloadHandsTheNamesOn) {
    writeSettings(nullptr);
    startMessenger();
    EXPECT_EQ(namesHanded, 1);
    EXPECT_TRUE(messenger->setupreload.isActive());
    // 900000 ms is a reload of the setup every 15 minutes.
    EXPECT_EQ(messenger->setupreload.interval(), 900000);
    EXPECT_EQ(str(setup->getdestname(kLab)), "Lab 2");
    EXPECT_EQ(str(messenger->getmailprops().errormailadr), str(kAlarms));

    // A second init must change nothing; handing the names on again would raise the count to 2.
    messenger->init();
    EXPECT_EQ(namesHanded, 1);

    writeSetup([](SetupFileBuilder& b) {
        UserEntry u;
        // The callback runs after the eight standard users, so this one gets number 8 and the
        // numbering stays without gaps.
        u.number = int(b.users().size());
        u.dest = 0x7001;
        u.name = QStringLiteral("New ward");
        b.addUser(u);
    });
    // Calls the slot instead of waiting for the timer. The new name can be found only if the setup
    // file was read again, which the next two checks show together with the second hand-over.
    messenger->setupreloadTimer();
    EXPECT_EQ(namesHanded, 2);
    EXPECT_EQ(str(setup->getdestname(0x7001)), "New ward");
    // Neither the start nor a reload may set a mail timer going; those wait for an error trigger
    // or an arrival.
    for (QTimer* t : {&messenger->err1emailwait, &messenger->err2emailwait, &messenger->arremail})
        EXPECT_FALSE(t->isActive());
}

// --- error mails ---

TEST_F(MessengerTest, ZoneErrorMailsFollowTheTimerRules) {
    // Leaves the test as skipped where no sink can run, before anything is started.
    SKIP_WITHOUT_SINK();
    startSink();
    writeSettings(sink.get());
    startMessenger();
    QTimer& timer = messenger->err1emailwait;
    const QString subject = QStringLiteral("Kavlo error message  -  Zone errors");
    const QString zone3 =
        QStringLiteral("Zone 3:    Error  -  Error# 13:   Time limit of the movement exceeded");
    const QString zone7 = QStringLiteral("Zone 7:    Error  -  Error# 40");

    // The first zone error is mailed 10 s after its trigger.
    putZone(3, 3, 13);
    // State 5 is not an error. Zone 5 must therefore be missing from the mail below, although its
    // record is written.
    putZone(5, 5);
    messenger->errortrigger(1);
    // The trigger only hands the request to the event loop, so the timer is not yet active when
    // errortrigger returns.
    ASSERT_TRUE(waitUntil([&] { return timer.isActive(); }));
    EXPECT_EQ(timer.interval(), 10000);
    // Stands in for the end of the 10 seconds. The slot reads the status records at this moment,
    // not at the time of the trigger.
    messenger->err1emailwaitTimer();
    ASSERT_EQ(sink->mails().size(), 1);
    SinkMail mail = sink->mails().back();
    EXPECT_EQ(str(mail.subject), str(kBom + subject));
    EXPECT_EQ(mail.rcptTos, QStringList{kAlarms});
    EXPECT_EQ(str(mail.mailFrom), "kavlo@plant.example");
    EXPECT_EQ(str(mail.fromName), "Kavlo Leitstand");
    EXPECT_EQ(mail.body.toStdString(), body({subject, {}, {}, zone3}).toStdString());
    // A mail that went out stops the timer and stretches its interval from 10000 to 600000, so the
    // next trigger waits ten minutes instead of ten seconds.
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 600000);

    // A second zone later: 10 minutes after its trigger, and the mail lists both.
    putZone(7, 3, 40);
    messenger->errortrigger(1);
    ASSERT_TRUE(waitUntil([&] { return timer.isActive(); }));
    EXPECT_EQ(timer.interval(), 600000);
    messenger->err1emailwaitTimer();
    ASSERT_EQ(sink->mails().size(), 2);
    // A new zone brings the whole list along: zone 3 was mailed before and stands here again
    // beside zone 7.
    EXPECT_EQ(sink->mails().back().body.toStdString(), body({subject, {}, {}, zone3, zone7}).toStdString());

    // Zones that stay in error are listed but never new again: no mail.
    messenger->errortrigger(1);
    ASSERT_TRUE(waitUntil([&] { return timer.isActive(); }));
    messenger->err1emailwaitTimer();
    EXPECT_EQ(sink->mails().size(), 2);
    // The timer rests even when nothing was sent, because there was nothing new to send. Only a
    // failed send keeps it running.
    EXPECT_FALSE(timer.isActive());

    // Zone 3 leaves state 3; zone 7's record loses its written mark, which keeps its flag.
    putZone(3, 1);
    putZone(7, 3, 40, 0);
    messenger->err1emailwaitTimer();
    EXPECT_EQ(sink->mails().size(), 2);
    EXPECT_FALSE(messenger->iszonereported(3));
    // Zone 7 was reported and keeps its mark although its record no longer counts as written. If
    // the mark were dropped, the zone would be mailed as new once its record came back.
    EXPECT_TRUE(messenger->iszonereported(7));
    // Zone 3 back in error counts as new.
    putZone(3, 3, 13);
    messenger->err1emailwaitTimer();
    ASSERT_EQ(sink->mails().size(), 3);
    // Only zone 3 is listed: zone 7 still has its mark, but its unwritten record keeps it out of
    // the text.
    EXPECT_EQ(sink->mails().back().body.toStdString(), body({subject, {}, {}, zone3}).toStdString());
    // Mails that went out leave no trace in the log; it holds failures.
    EXPECT_TRUE(logText().isEmpty()) << str(logText());
}

TEST_F(MessengerTest, DeviceErrorMailListsDevicesWithTheirUsers) {
    SKIP_WITHOUT_SINK();
    // The sink asks for a login here, so the mail also proves that user and password from the
    // settings are used.
    startSink({.auth = true, .user = QStringLiteral("kavlo"), .password = kPassword});
    writeSettings(sink.get(), [](properties& p) {
        p.smtpuser = QStringLiteral("kavlo");
        p.smtppwd = kPassword;
        // Replaces the opening words of the subject, which are "Kavlo error message" when this
        // text is not set.
        p.errormailtxt = QStringLiteral("Anlage Nord");
    });
    startMessenger();
    // Address 0x0205 is zone 2, station 5. The first status byte gives "Fault", the second one
    // names the kind, here "Drive fault".
    putStatus(0x0205, [](qzstatus& st, qzstatus2&) {
        st.status = 0x80;
        st.status2 = 0x04;
    });
    putStatus(0x0206, [](qzstatus& st, qzstatus2&) { st.status = 0x01; });  // not ready is no error
    // This device has no status bits set and is listed for its error level alone, as "No
    // response". The low byte 0x83 is 128 + 3, which makes it diverter 3 of zone 2, shown as Z2
    // W3.
    putStatus(0x0283, [](qzstatus& st, qzstatus2&) { st.errorlevel = 2; });
    // Combines bits in both bytes: 0x81 gives "Not ready" beside "Fault", and 0x41 gives two kinds
    // of fault on one line. No user has this address, so name, phone and e-mail stay empty.
    putStatus(0x0309, [](qzstatus& st, qzstatus2&) {
        st.status = 0x81;
        st.status2 = 0x41;
    });
    // Has the fault bit but no written mark, so it must not appear in the mail.
    putStatus(0x030A, [](qzstatus& st, qzstatus2&) {
        st.written = 0;
        st.status = 0x80;
    });

    messenger->errortrigger(2);
    ASSERT_TRUE(waitUntil([&] { return messenger->err2emailwait.isActive(); }));
    messenger->err2emailwaitTimer();
    ASSERT_EQ(sink->mails().size(), 1) << str(sink->log());
    const SinkMail mail = sink->mails().back();
    EXPECT_TRUE(mail.authenticated);
    const QString subject = QStringLiteral("Anlage Nord  -  Device error");
    EXPECT_EQ(str(mail.subject), str(kBom + subject));
    // Each device gives a block of user lines, one error line and a blank line, in order of
    // address. The comment line exists only for a user who has a comment, as "Ground floor" shows;
    // empty phone and e-mail lines stay.
    const QStringList lines = {
        subject,
        {},
        {},
        QStringLiteral("2005:  Lab 2"),
        QStringLiteral("Phone: +49 30 1234"),
        QStringLiteral("E-mail: lab@plant.example"),
        QStringLiteral("Ground floor"),
        QStringLiteral("Device error Z2 S5  -   Fault     -   Drive fault; "),
        {},
        QStringLiteral("Z2 W3:  Weiche Nord"),
        QStringLiteral("Phone: "),
        QStringLiteral("E-mail: "),
        QStringLiteral("Device error Z2 W3  -   No response  -   "),
        {},
        QStringLiteral("Z3 S9:  "),
        QStringLiteral("Phone: "),
        QStringLiteral("E-mail: "),
        QStringLiteral(
            "Device error Z3 S9  -   Not ready   Fault     -   Power supply fault; Carrier jammed; "),
        {},
    };
    EXPECT_EQ(mail.body.toStdString(), body(lines).toStdString());
    EXPECT_FALSE(messenger->err2emailwait.isActive());
    EXPECT_EQ(messenger->err2emailwait.interval(), 600000);
    EXPECT_TRUE(messenger->isdevicereported(0x0205));
    // Being merely not ready earns no mark, so a real fault of this device would still count as
    // new.
    EXPECT_FALSE(messenger->isdevicereported(0x0206));

    // The same devices again: nothing new, no mail. A device that recovers loses its mark.
    putStatus(0x0309, [](qzstatus&, qzstatus2&) {});
    // Two of the three devices are still in error, but both were reported. The pass sends nothing
    // and still clears the mark of the third.
    messenger->err2emailwaitTimer();
    EXPECT_EQ(sink->mails().size(), 1);
    EXPECT_FALSE(messenger->isdevicereported(0x0309));
}

TEST_F(MessengerTest, UserLinesOfADevice) {
    writeSettings(nullptr);
    startMessenger();
    // Each case gives an address and the lines it must add. When a user is found by address, the
    // first line starts with the hex destination; zone controllers, diverters and addresses
    // without a user start with zone and number, so 0x0777 becomes Z7 S119, since 0x77 is 119.
    struct Case {
        std::uint16_t devnr;
        std::uint8_t typ;
        QStringList lines;
    } cases[] = {
        // Zone controllers and diverters are looked up by their destination number.
        {0x0400,
         0,
         {QStringLiteral("Z4 S0:  Zone four"), QStringLiteral("Phone: 110"), QStringLiteral("E-mail: ")}},
        {0x0283,
         12,
         {QStringLiteral("Z2 W3:  Weiche Nord"), QStringLiteral("Phone: "), QStringLiteral("E-mail: ")}},
        // A station by its address; the user's destination in hex.
        {0x0205,
         20,
         {QStringLiteral("2005:  Lab 2"), QStringLiteral("Phone: +49 30 1234"),
          QStringLiteral("E-mail: lab@plant.example"), QStringLiteral("Ground floor")}},
        {0x0301,
         20,
         {QStringLiteral("3007:  Station 3 S\u00FCd"), QStringLiteral("Phone: "),
          QStringLiteral("E-mail: ward@plant.example")}},
        // Numbers from 240 on are no diverters: looked up by address, nobody there.
        {0x02F3, 20, {QStringLiteral("Z2 S243:  "), QStringLiteral("Phone: "), QStringLiteral("E-mail: ")}},
        {0x0777, 20, {QStringLiteral("Z7 S119:  "), QStringLiteral("Phone: "), QStringLiteral("E-mail: ")}},
    };
    for (const Case& c : cases) {
        qzdevice dev{};
        dev.devnr = c.devnr;
        dev.cc = 1;
        dev.typ = c.typ;
        // A line already in the memo must survive: the method appends to the mail being put
        // together and does not clear it.
        messenger->Memo1 = {QStringLiteral("kept")};
        messenger->deviceusertext(dev);
        EXPECT_EQ(str(messenger->Memo1.join(QLatin1Char('|'))),
                  str((QStringList{QStringLiteral("kept")} + c.lines).join(QLatin1Char('|'))))
            << std::hex << c.devnr;
    }
}

TEST_F(MessengerTest, FailedErrorMailsRetryEverySecondAndAreLoggedWithoutThePassword) {
    SKIP_WITHOUT_SINK();
    // The sink accepts another password than the settings send, so each attempt reaches the server
    // and fails at the login.
    startSink({.auth = true, .user = QStringLiteral("kavlo"), .password = QStringLiteral("other")});
    writeSettings(sink.get(), [](properties& p) {
        p.smtpuser = QStringLiteral("kavlo");
        p.smtppwd = kPassword;
    });
    startMessenger();
    QTimer& timer = messenger->err1emailwait;
    putZone(9, 3, 7);
    messenger->errortrigger(1);
    ASSERT_TRUE(waitUntil([&] { return timer.isActive(); }));
    // A failed send takes the mark back and leaves the timer running at one second. With the mark
    // kept, the retry would find nothing new and the error would be lost.
    for (int run = 0; run < 3; ++run) {
        messenger->err1emailwaitTimer();
        EXPECT_TRUE(timer.isActive());
        EXPECT_EQ(timer.interval(), 1000);
        EXPECT_FALSE(messenger->iszonereported(9));  // new again at the retry
    }
    // Three login attempts show that every retry really went to the server.
    EXPECT_EQ(sink->events(QStringLiteral("auth")).size(), 3);
    EXPECT_TRUE(sink->mails().isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains(kAlarms)) << str(log);
    EXPECT_EQ(log.count(QLatin1String("\r\n")), 1) << str(log);  // the same failure once
    EXPECT_FALSE(log.contains(kPassword));
    // Base64 is a plain encoding used by SMTP logins, so the encoded password in the log would
    // give it away just as the readable one would.
    EXPECT_FALSE(log.contains(QString::fromLatin1(kPassword.toUtf8().toBase64())));

    // The password corrected: the next retry goes out and the timer rests.
    writeSettings(sink.get(), [](properties& p) {
        p.smtpuser = QStringLiteral("kavlo");
        p.smtppwd = QStringLiteral("other");
    });
    // The running messenger uses the new password without a restart. The mark was taken back after
    // each failure, so the zone is still new and its mail goes out now.
    messenger->err1emailwaitTimer();
    EXPECT_EQ(sink->mails().size(), 1);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(timer.interval(), 600000);
    EXPECT_TRUE(messenger->iszonereported(9));
}

TEST_F(MessengerTest, AnUnreachableServerIsNotSentAndNotShown) {
    SKIP_WITHOUT_SINK();
    // The sink accepts the connection and drops it at once, so the failure comes before any login
    // or address is exchanged.
    startSink({.drop = true});
    writeSettings(sink.get());
    startMessenger();
    putZone(4, 3, 9);
    // Called without a trigger, so the timer was not running. The retry interval shows that the
    // slot treats a lost connection like a refused login.
    messenger->err1emailwaitTimer();
    EXPECT_EQ(sink->events(QStringLiteral("dropped")).size(), 1);
    EXPECT_EQ(messenger->err1emailwait.interval(), 1000);
    EXPECT_FALSE(messenger->iszonereported(4));
    EXPECT_EQ(logText().count(QLatin1String("\r\n")), 1);
}

TEST_F(MessengerTest, ErrorTriggersFromAnotherThread) {
    writeSettings(nullptr);
    startMessenger();
    // Static because a Qt message handler is a plain function pointer: the lambda can capture
    // nothing, but it can reach a static. It is cleared since a static keeps its content when the
    // test is repeated in one process.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // Qt reports a timer started from the wrong thread as a warning, so a wrong hand-over
            // would be caught here even if the timers seemed to run.
            if (type != QtDebugMsg && type != QtInfoMsg) warnings << text;
        });
    std::thread scan([this] {
        messenger->errortrigger(1);
        messenger->errortrigger(2);
        messenger->errortrigger(7);  // no such kind
    });
    // Joining processes no events in the main thread, so the triggers are handed over but not yet
    // carried out at the next check.
    scan.join();
    // Nothing has happened on the scan's thread: the timers start in the main thread.
    EXPECT_FALSE(messenger->err1emailwait.isActive());
    ASSERT_TRUE(waitUntil(
        [&] { return messenger->err1emailwait.isActive() && messenger->err2emailwait.isActive(); }));
    EXPECT_EQ(messenger->err1emailwait.interval(), 10000);
    EXPECT_EQ(messenger->err2emailwait.interval(), 10000);

    // A trigger while the timer runs does not restart it.
    const int id = messenger->err1emailwait.timerId();
    const int remaining = messenger->err1emailwait.remainingTime();
    std::thread again([this] { messenger->errortrigger(1); });
    again.join();
    // Gives the handed-over trigger the chance to run before the comparison; otherwise the test
    // would pass without testing anything.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(messenger->err1emailwait.timerId(), id);
    // A restart would put the remaining time back to about 10000; a timer left alone can only have
    // less than before.
    EXPECT_LE(messenger->err1emailwait.remainingTime(), remaining);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << str(warnings.join(QLatin1Char('|')));
}

TEST_F(MessengerTest, TriggersDoNothingWithErrorMailsOff) {
    writeSettings(nullptr, [](properties& p) { p.errormail = 0; });
    startMessenger();
    messenger->errortrigger(1);
    messenger->errortrigger(2);
    // There is no event to wait for when nothing should happen, so a few rounds of the event loop
    // give a wrong timer start the time to show.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(messenger->err1emailwait.isActive());
    EXPECT_FALSE(messenger->err2emailwait.isActive());
}

TEST_F(MessengerTest, WithoutServerEveryMailIsDoneUnsent) {
    writeSettings(nullptr);
    startMessenger();
    // With no server set, 1 means that the mail is done with, not that it was delivered. A 0 would
    // make the callers retry forever or use up their tries.
    EXPECT_EQ(messenger->sendmail(kAlarms, QStringLiteral("subject")), 1);
    putZone(3, 3, 13);
    messenger->err1emailwaitTimer();
    EXPECT_FALSE(messenger->err1emailwait.isActive());
    // The same state as after a mail that went out: the zone is marked and the timer rests at ten
    // minutes.
    EXPECT_EQ(messenger->err1emailwait.interval(), 600000);
    EXPECT_TRUE(messenger->iszonereported(3));

    messenger->arrivalmail(trip(kLab, kWard, kKitchen));
    EXPECT_EQ(messenger->getqueuedcount(), 1);
    holdArrivalTimer();
    // One tick per destination, one that frees the slot, one that stops the timer.
    EXPECT_EQ(runArrivals(), 5);
    EXPECT_FALSE(messenger->getslot(0).used);
    EXPECT_TRUE(logText().isEmpty());
}

// --- arrival mails ---

TEST_F(MessengerTest, ArrivalMailTexts) {
    SKIP_WITHOUT_SINK();
    startSink();
    writeSettings(sink.get());
    startMessenger();
    struct Case {
        transport rec;
        QStringList lines;
    } cases[] = {
        {trip(kLab, kLab, kLab),
         {QStringLiteral("Your transport has arrived"),
          {},
          QStringLiteral("Origin:  1001  -  Reception"),
          {},
          QStringLiteral("Destination:  2005  -  Lab 2"),
          {}}},
        {trip(kLab, kWard, kStore),
         {QStringLiteral("Your transport has arrived"),
          {},
          QStringLiteral("Origin:  1001  -  Reception"),
          {},
          QStringLiteral("First destination:  2005  -  Lab 2"),
          {},
          QStringLiteral("Destination:  3007  -  Station 3 S\u00FCd"),
          {},
          QStringLiteral("Next destination:  4002  -  Store")}},
    };
    // Index 0 picks the first destination, so both mails go to the lab. Equal destinations give a
    // single "Destination" line, different ones are all listed, whichever of them receives the
    // mail.
    for (const Case& c : cases) {
        const int before = int(sink->mails().size());
        EXPECT_EQ(messenger->transportmail(c.rec, 0), 1);
        ASSERT_EQ(sink->mails().size(), before + 1);
        const SinkMail mail = sink->mails().back();
        EXPECT_EQ(str(mail.subject), str(kBom + QStringLiteral("Your transport has arrived")));
        EXPECT_EQ(mail.rcptTos, QStringList{QStringLiteral("lab@plant.example")});
        EXPECT_EQ(mail.body.toStdString(), body(c.lines).toStdString());
    }
    // Destination indexes above 2 count as 2; a user without mails is done without one.
    EXPECT_EQ(messenger->transportmail(trip(kStore, kStore, kWard), 9), 1);
    // Index 9 counts as 2, the third destination. The first two are the store, which wants no
    // mails, so the ward can only come from there.
    EXPECT_EQ(sink->mails().back().rcptTos, QStringList{QStringLiteral("ward@plant.example")});
    const int count = int(sink->mails().size());
    // Returns 1 without a mail. A 0 would count as a failed try, and the queue would repeat it for
    // a user who wants none.
    EXPECT_EQ(messenger->transportmail(trip(kStore, kWard, kWard), 0), 1);
    EXPECT_EQ(sink->mails().size(), count);
}

TEST_F(MessengerTest, ArrivalMailsGoOnceToEachDestinationUser) {
    SKIP_WITHOUT_SINK();
    startSink();
    writeSettings(sink.get());
    startMessenger();
    const QString lab = QStringLiteral("lab@plant.example");
    const QString ward = QStringLiteral("ward@plant.example");
    const QString kitchen = QStringLiteral("kitchen@plant.example");
    struct Case {
        const char* what;
        transport rec;
        // In the order of the destinations, each user at the first place where it occurs.
        QStringList recipients;  // empty: not queued at all
    } cases[] = {
        {"all three the same", trip(kLab, kLab, kLab), {lab}},
        {"first and last the same", trip(kLab, kWard, kLab), {lab, ward}},
        {"second and third the same", trip(kWard, kLab, kLab), {ward, lab}},
        {"three users", trip(kLab, kWard, kKitchen), {lab, ward, kitchen}},
        {"one user without mails", trip(kStore, kKitchen, kStore), {kitchen}},
        {"nobody wants mails", trip(kStore, kReception, 0x9999), {}},
        {"an address the setup had to cut", trip(kLongMail, kLongMail, kStore), {}},
    };
    for (const Case& c : cases) {
        const int before = int(sink->mails().size());
        messenger->arrivalmail(c.rec);
        if (c.recipients.isEmpty()) {
            EXPECT_EQ(messenger->getqueuedcount(), 0) << c.what;
            EXPECT_FALSE(messenger->arremail.isActive()) << c.what;
            // With nothing queued the timer is not running, and holdArrivalTimer would fail its
            // check.
            continue;
        }
        EXPECT_EQ(messenger->getqueuedcount(), 1) << c.what;
        holdArrivalTimer();
        // Five ticks even when destinations repeat: each of the three takes a tick, equal or not,
        // then one frees the slot and one stops the timer.
        EXPECT_EQ(runArrivals(), 5) << c.what;
        QStringList got;
        const auto mails = sink->mails();
        // The sink keeps the mails of the earlier cases, so only those from before onwards belong
        // to this one.
        for (qsizetype i = before; i < mails.size(); ++i) got += mails[i].rcptTos;
        EXPECT_EQ(str(got.join(QLatin1Char(','))), str(c.recipients.join(QLatin1Char(',')))) << c.what;
    }
}

TEST_F(MessengerTest, TenTriesPerDestinationAgainstARefusingServer) {
    SKIP_WITHOUT_SINK();
    startSink({.refuse = true});
    writeSettings(sink.get());
    startMessenger();
    messenger->arrivalmail(trip(kLab, kWard, kKitchen));
    messenger->arrivalmail(trip(kLab, kLab, kLab));
    EXPECT_EQ(messenger->getqueuedcount(), 2);
    holdArrivalTimer();
    const QString order[] = {QStringLiteral("lab@plant.example"), QStringLiteral("ward@plant.example"),
                             QStringLiteral("kitchen@plant.example")};
    // One attempt per tick: ten for each destination of the first transport, in turn.
    for (int tick = 0; tick < 30; ++tick) {
        messenger->arremailTimer();
        const auto refused = sink->events(QStringLiteral("refused"));
        ASSERT_EQ(refused.size(), tick + 1);
        EXPECT_EQ(str(refused.back().detail), str(order[tick / 10])) << tick;
        // tick / 10 is the destination and tick % 10 + 1 its try: tick 23 is the fourth try for
        // the kitchen. Moving on to the next destination costs no extra tick, so 30 ticks make
        // exactly 30 attempts.
        EXPECT_EQ(messenger->getslot(0).tries[std::size_t(tick / 10)], (tick % 10) + 1);
    }
    // The next tick frees the first slot and tries the second transport at once.
    messenger->arremailTimer();
    EXPECT_FALSE(messenger->getslot(0).used);
    EXPECT_EQ(sink->events(QStringLiteral("refused")).size(), 31);
    // The freeing tick already made the first try, so nine more complete the ten for the lab: 31 +
    // 9 = 40.
    for (int tick = 1; tick < 10; ++tick) messenger->arremailTimer();
    EXPECT_EQ(sink->events(QStringLiteral("refused")).size(), 40);
    EXPECT_EQ(runArrivals(), 4);  // its two equal destinations, the freeing tick, the stop
    // The count stays at 40: ten failed tries for the lab are not repeated for the second and
    // third destination, which are the same user.
    EXPECT_EQ(sink->events(QStringLiteral("refused")).size(), 40);
    EXPECT_TRUE(sink->mails().isEmpty());
}

TEST_F(MessengerTest, AFullQueueTakesNoMoreTransports) {
    writeSettings(nullptr);
    startMessenger();
    for (int i = 0; i < TMessenger::QueueSlots; ++i) {
        transport t = trip(kLab, kLab, kLab);
        // Gives each queued transport a different number while all else stays equal.
        t.tan = std::uint32_t(i);
        messenger->arrivalmail(t);
    }
    EXPECT_EQ(messenger->getqueuedcount(), 256);
    // Goes to another destination than the queued ones, so the loop below would find it if it had
    // overwritten a slot. No events run in this test, so the arrival timer cannot free a slot in
    // between.
    transport late = trip(kWard, kWard, kWard);
    messenger->arrivalmail(late);
    EXPECT_EQ(messenger->getqueuedcount(), 256);
    for (int i = 0; i < TMessenger::QueueSlots; ++i)
        EXPECT_EQ(std::uint32_t(messenger->getslot(i).rec.dest1), kLab);
}

// --- sending ---

TEST_F(MessengerTest, ASendDuringASendReturnsAtOnceWhileTimersRun) {
    SKIP_WITHOUT_SINK();
    // Holds the answer to the mail back for 1.5 seconds, long enough for the single shot at 100 ms
    // and the arrival timer at 500 ms to fire inside the send.
    startSink({.dataDelayMs = 1500});
    writeSettings(sink.get());
    startMessenger();
    messenger->arrivalmail(trip(kWard, kWard, kWard));
    ASSERT_TRUE(messenger->arremail.isActive());

    // Neither 0 nor 1, so a single shot that did not run cannot pass for a result.
    int nested = -1;
    bool busyInside = false;
    bool busyAfter = false;
    // Runs inside the outer sendmail, which keeps the event loop turning. The captured locals are
    // still alive then, since the test function is waiting in that call.
    QTimer::singleShot(100, [&] {
        busyInside = messenger->isbusy();
        nested = messenger->sendmail(QStringLiteral("other@plant.example"), QStringLiteral("nested"));
        busyAfter = messenger->isbusy();  // back while the outer send still runs: it did not wait for it
    });
    // The memo is the body of the next mail; sendmail gets only address and subject.
    messenger->Memo1 = {QStringLiteral("outer")};
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(messenger->sendmail(kAlarms, QStringLiteral("outer")), 1);
    // Slightly below the 1500 ms of the sink, to allow for timer tolerance.
    EXPECT_GE(t.elapsed(), 1400);
    EXPECT_FALSE(messenger->isbusy());
    EXPECT_TRUE(busyInside);
    EXPECT_EQ(nested, 0);
    EXPECT_TRUE(busyAfter);
    // The arrival timer ticked during the send; its attempts found the messenger busy.
    const int tries = messenger->getslot(0).tries[0];
    // An attempt that finds the messenger busy still counts as one of the ten tries. With a tick
    // every 500 ms, a send of 1.5 seconds uses up only a few.
    EXPECT_GE(tries, 1);
    EXPECT_LT(tries, 10);
    // Only the outer mail has arrived: the nested one was turned away, and the arrival mail is
    // still waiting in its slot.
    ASSERT_EQ(sink->mails().size(), 1);
    EXPECT_EQ(str(sink->mails()[0].subject), str(kBom + QStringLiteral("outer")));
    EXPECT_EQ(sink->mails()[0].body.toStdString(), body({QStringLiteral("outer")}).toStdString());
}

TEST_F(MessengerTest, LineBreaksInAddressOrSubjectReachNoServer) {
    SKIP_WITHOUT_SINK();
    startSink({.drop = true});  // records every connection
    writeSettings(sink.get());
    startMessenger();
    // A line break ends an SMTP command, so the rest of this address would reach the server as a
    // command of its own. The call returns 0 and sends nothing, not even the part before the
    // break.
    EXPECT_EQ(messenger->sendmail(QStringLiteral("a@plant.example\r\nRCPT TO:<x@elsewhere.example>"),
                                  QStringLiteral("s")),
              0);
    // In a subject a line break would start another header field, here one that adds a recipient.
    // A lone line feed is enough to be refused.
    EXPECT_EQ(messenger->sendmail(kAlarms, QStringLiteral("s\nBcc: x@elsewhere.example")), 0);
    // The sink records even connections it drops, so an empty list proves that the texts were
    // checked before connecting.
    EXPECT_TRUE(sink->events().isEmpty());
    // The refusal must leave the messenger free, or every later send would return at once as busy.
    EXPECT_FALSE(messenger->isbusy());
    // Two failures, two log lines: the line breaks of the refused texts start none of their own.
    EXPECT_EQ(logText().count(QLatin1String("Refused")), 2) << str(logText());
    EXPECT_EQ(logText().count(QLatin1Char('\n')), 2) << str(logText());
}

TEST_F(MessengerTest, BodyLinesAreTheSystemsUtf8) {
    SKIP_WITHOUT_SINK();
    startSink();
    writeSettings(sink.get(), [](properties& p) { p.smtpsendname = QStringLiteral("Leitstand S\u00FCd"); });
    startMessenger();
    // A character outside the basic plane goes as two three-byte sequences, as every text of the
    // system does; the subject is a header field and goes as standard UTF-8.
    messenger->Memo1 = {QStringLiteral("\u00C4rger \u20AC"), QStringLiteral("\U0001F600")};
    EXPECT_EQ(messenger->sendmail(kAlarms, QStringLiteral("\u00DCberlast")), 1);
    ASSERT_EQ(sink->mails().size(), 1);
    const SinkMail mail = sink->mails()[0];
    // U+1F600 is the surrogate pair D83D DE00; each half is encoded by itself, giving ED A0 BD and
    // ED B8 80. The body helper cannot be used here, because toUtf8 would give the four bytes F0
    // 9F 98 80. Hex keeps a difference readable.
    EXPECT_EQ(mail.body.toHex().toStdString(),
              QByteArray("\xEF\xBB\xBF\r\n\xC3\x84rger \xE2\x82\xAC\r\n\xED\xA0\xBD\xED\xB8\x80\r\n")
                  .toHex()
                  .toStdString());
    // The sink returns subject and sender name as text, so this checks that umlauts survive the
    // encoding of the header fields.
    EXPECT_EQ(str(mail.subject), str(kBom + QStringLiteral("\u00DCberlast")));
    EXPECT_EQ(str(mail.fromName), "Leitstand S\u00FCd");
}

}  // namespace
