/*
 * Sends mails about zone errors, device errors and arrivals, driven by timers on the main thread.
 * An error trigger starts a wait timer, whose handler scans the status tables, writes the text
 * into Memo1 and sends one mail if something new is found; arrivals wait in a fixed queue worked
 * off tick by tick. All mails pass through sendmail, which returns 1 for finished and 0 for try
 * again, and the callers base their retries on that. Since events keep running during a send,
 * handlers can fire in the middle of it; the sendbusy flag keeps the sends apart. init must run
 * first to load the mail settings.
 */
#include "controlcentre/QZ30Messenger.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QScopedValueRollback>
#include <algorithm>
#include <optional>
#include <thread>

#include "platform/Smtp.h"
#include "platform/Thread.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"

namespace kavlo {

TMessenger* Messenger = nullptr;

namespace {

// The SMTP exchange on a worker thread; the calling thread keeps handling its events meanwhile.
smtp::Result exchange(const smtp::Account& account, const smtp::Message& message) {
    smtp::Result result;
    // Without an application object there is no event loop to keep alive, so the send simply
    // blocks the caller.
    if (!QCoreApplication::instance()) return smtp::send(account, message);
    QEventLoop loop;
    std::thread worker([&] {
        setCurrentThreadName("SmtpSend");
        result = smtp::send(account, message);
        // Queued, so a worker that finishes before loop.exec() starts still ends the loop: the
        // call waits until the loop handles events.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    // Returns at the worker's call, or at once while the program is ending: the join then waits.
    loop.exec();
    // The worker writes result and uses loop by reference, so it must have ended before either is
    // read or destroyed.
    worker.join();
    return result;
}

}  // namespace

// Sets intervals and connections but starts no timer: init starts the table reload, and the mail
// timers start when there is work.
TMessenger::TMessenger(QObject* parent) : QObject(parent) {
    err1emailwait.setInterval(FirstErrorWait);
    err2emailwait.setInterval(FirstErrorWait);
    arremail.setInterval(ArrivalInterval);
    setupreload.setInterval(ReloadInterval);
    QObject::connect(&err1emailwait, &QTimer::timeout, this, [this] { err1emailwaitTimer(); });
    QObject::connect(&err2emailwait, &QTimer::timeout, this, [this] { err2emailwaitTimer(); });
    QObject::connect(&arremail, &QTimer::timeout, this, [this] { arremailTimer(); });
    QObject::connect(&setupreload, &QTimer::timeout, this, [this] { setupreloadTimer(); });
}

// The passed objects are kept as pointers, not owned, so they must outlive the messenger.
TMessenger::TMessenger(TQZFE& fe, TSetup& setup, TSettings& settings, QObject* parent) : TMessenger(parent) {
    m_fe = &fe;
    m_setup = &setup;
    m_settings = &settings;
}

TMessenger::~TMessenger() = default;

// May return null when neither an own nor the global front end is set; callers check for it.
TQZFE* TMessenger::frontend() const {
    return m_fe ? m_fe : QZFE;
}

TSetup* TMessenger::table() const {
    return m_setup ? m_setup : Setup;
}

TSettings& TMessenger::settings() const {
    return m_settings ? *m_settings : TSettings::instance();
}

// Later calls do nothing, so a queue already in use is not wiped. The set-up table is loaded at
// once here instead of after the first reload interval.
void TMessenger::init() {
    if (m_initialised) return;
    m_initialised = true;
    settings().getproperties(mailprops);
    queue.fill(queueslot{});
    queuedcount = 0;
    setupreloadTimer();
    setupreload.start();
}

void TMessenger::setupreloadTimer() {
    if (TSetup* s = table()) s->loadsetup();
    if (m_names) m_names();
}

// --- error mails ---

void TMessenger::errortrigger(int kind) {
    // CAN scan 2's thread: only the main thread may start the timers.
    QMetaObject::invokeMethod(
        this, [this, kind] { starterrortimer(kind); }, Qt::QueuedConnection);
}

// Kinds other than 1 and 2 start nothing. The on/off setting tested here is the one read by init
// or by the latest sendmail.
void TMessenger::starterrortimer(int kind) {
    if (mailprops.errormail == 0) return;
    QTimer* timer = kind == 1 ? &err1emailwait : kind == 2 ? &err2emailwait : nullptr;
    // An enabled timer keeps its time: a later trigger does not delay the mail.
    if (timer && !timer->isActive()) timer->start();
}

QString TMessenger::errorsubject(int text) const {
    const QString head = mailprops.errormailtxt.isEmpty() ? TLanguage::gettext(830) : mailprops.errormailtxt;
    return head + QStringLiteral("  -  ") + TLanguage::gettext(std::uint16_t(text));
}

// Closes a scan. newitem is the last newly faulty number, or -1 for none. Clearing that one flag
// after a failed send is enough: the next run finds something new again, and its text lists all
// current faults anyway. Otherwise the timer stops, and the next trigger waits ErrorWait.
template <std::size_t N>
void TMessenger::enderrorrun(QTimer& timer, std::bitset<N>& reported, int newitem, const QString& address,
                             const QString& subject) {
    if (newitem >= 0 && sendmail(address, subject) == 0) {
        reported[std::size_t(newitem)] = false;  // counts as new again at the retry
        timer.setInterval(RetryWait);            // restarts an enabled timer with the new interval
        return;
    }
    timer.setInterval(ErrorWait);
    timer.stop();
}

void TMessenger::err1emailwaitTimer() {
    // A copy, because sendmail reloads mailprops while it still uses the address.
    const QString address = mailprops.errormailadr;
    const QString subject = errorsubject(831);
    Memo1.clear();
    Memo1 << subject << QString() << QString();

    int newzone = -1;
    TQZFE* fe = frontend();
    for (int z = 1; z <= 255 && fe; ++z) {
        qzstatus st{};
        qzstatus2 st2{};
        // Entry 254 of each zone holds the zone's own status: zone 1 is read at 510, zone 255 at
        // 65534, which still fits 16 bits.
        st.index = std::uint16_t(z * 256 + 254);
        st2.index = st.index;
        // Unreadable or never written entries are skipped and keep their reported flag.
        if (fe->readstatus(st) != 0 || fe->readstatus2(st2) != 0 || st.written == 0) continue;
        const auto zone = std::size_t(z);
        if (st.zonestate == 3) {
            Memo1 << TLanguage::gettext(21) + QLatin1Char(' ') + QString::number(z) +
                         QStringLiteral(":    ") + TLanguage::gettext(840) + QStringLiteral("  -  ") +
                         TLanguage::faulttext(std::int16_t(st2.zonebyte19));
            if (!zonereported[zone]) newzone = z;
            zonereported[zone] = true;
        } else {
            // A zone seen in another state counts as new at its next fault. This happens only
            // during a run, so a recovery between two runs goes unnoticed.
            zonereported[zone] = false;
        }
    }

    enderrorrun(err1emailwait, zonereported, newzone, address, subject);
}

void TMessenger::err2emailwaitTimer() {
    const QString address = mailprops.errormailadr;
    const QString subject = errorsubject(832);
    Memo1.clear();
    Memo1 << subject << QString() << QString();

    int newdevice = -1;
    TQZFE* fe = frontend();
    TSetup* setup = table();
    for (int z = 1; z <= 255 && fe; ++z) {
        for (int d = 1; d <= 238; ++d) {
            const int a = z * 256 + d;
            qzstatus st{};
            qzstatus2 st2{};
            st.index = std::uint16_t(a);
            st2.index = st.index;
            if (fe->readstatus(st) != 0 || fe->readstatus2(st2) != 0 || st.written == 0) continue;
            const auto at = std::size_t(a);
            // Either sign is enough for a report: status 0x80 with error level 0 is listed, and so
            // is status 0x01 with level 2.
            if ((st.status & 0x80) == 0 && st.errorlevel < 2) {
                devicereported[at] = false;
                continue;
            }
            qzdevice dev{};
            // A device missing from the table is still reported, under its bare number.
            if (!setup || !setup->getdevice(std::uint16_t(a), dev)) {
                dev = qzdevice{};
                dev.devnr = std::uint16_t(a);
                dev.cc = 255;
            }
            // Appends the user's lines to Memo1, so they stand above the device's fault line added
            // below.
            deviceusertext(dev);
            QString state;
            QString fault;
            std::uint32_t cell = 0;
            std::uint32_t end = 0;
            TLanguage::devstatustext(st, 255, state, cell, end);
            TLanguage::deverrortext(st, 255, fault, cell, end);
            Memo1 << TLanguage::gettext(832) + QLatin1Char(' ') + TQZ3xBasic::meddevstring(dev) +
                         QStringLiteral("  -  ") + state + QStringLiteral("  -  ") + fault;
            Memo1 << QString();
            if (!devicereported[at]) newdevice = a;
            devicereported[at] = true;
        }
    }

    enderrorrun(err2emailwait, devicereported, newdevice, address, subject);
}

// Device 0x0500 is looked up as destination 0xFC000005 and 0x0583 as 0xFD005003; low bytes 1 to
// 127 and 240 to 255 go by device number.
void TMessenger::deviceusertext(const qzdevice& dev) {
    const std::uint32_t z = dev.devnr >> 8;
    const std::uint32_t d = dev.devnr & 0xFFu;
    // Zone controllers and diverters have destination numbers of their own.
    std::optional<std::uint32_t> dest;
    if (d == 0)
        dest = 0xFC000000u | z;  // "0xFC000" + zone in three hex digits
    else if ((d & 0x80u) != 0 && d < 240)
        dest = 0xFD000000u | (z << 12) | (d & 0x7Fu);  // "0xFD" + zone + diverter, three hex digits each

    user u;
    if (TSetup* s = table())
        u = dest ? s->getuserbydest(*dest) : s->getuserbydev(dev.devnr);
    else if (TQZFE* fe = frontend())
        u = fe->defaultuser(65535);
    else
        u.dest = -1;

    // The heading shows the device where the lookup went by destination or the user has none (-1),
    // else the user's destination in hex.
    if (dest || u.dest == -1)
        Memo1 << TQZ3xBasic::meddevstring(dev) + QStringLiteral(":  ") + u.name;
    else
        Memo1 << hextext(std::uint32_t(u.dest)) + QStringLiteral(":  ") + u.name;
    Memo1 << TLanguage::gettext(785) + QStringLiteral(": ") + u.phone;
    Memo1 << TLanguage::gettext(786) + QStringLiteral(": ") + u.email;
    if (!u.comment.isEmpty()) Memo1 << u.comment;
}

// --- arrival mails ---

void TMessenger::arrivalmail(const transport& rec) {
    // Queues the record if at least one of its three destinations may get mail. With no free slot
    // the record is dropped.
    TSetup* s = table();
    if (!s) return;
    const bool wanted = s->getuserbydest(rec.dest1).mailallowed() ||
                        s->getuserbydest(rec.dest2).mailallowed() ||
                        s->getuserbydest(rec.dest3).mailallowed();
    if (!wanted) return;
    for (queueslot& slot : queue) {
        if (slot.used) continue;
        slot.used = true;
        slot.rec = rec;
        slot.tries = {};
        break;
    }
    queuedcount = int(std::count_if(queue.begin(), queue.end(), [](const queueslot& q) { return q.used; }));
    if (!arremail.isActive()) arremail.start();
}

// Handles at most one destination per tick. Success adds MaxTries to the counter, which marks that
// destination as finished just as running out of tries does.
void TMessenger::arremailTimer() {
    if (queuedcount == 0) {
        arremail.stop();
        return;
    }
    for (queueslot& slot : queue) {
        if (!slot.used) continue;
        const transport& r = slot.rec;
        // A destination that an earlier one already names is the same user: one mail is enough.
        const bool same[3] = {false, r.dest2 == r.dest1, r.dest3 == r.dest2 || r.dest3 == r.dest1};
        for (int k = 0; k < 3; ++k) {
            std::uint8_t& tries = slot.tries[std::size_t(k)];
            if (tries >= MaxTries) continue;
            ++tries;
            if (same[k] || transportmail(r, k) == 1) tries += MaxTries;
            return;
        }
        slot.used = false;  // every destination done or out of tries: the next slot in this tick
    }
    // Reached only when no slot is left in use; the next tick then stops the timer.
    queuedcount = 0;
}

// Returns 1 also when no mail is due, so that arremailTimer does not retry.
int TMessenger::transportmail(const transport& rec, int k) {
    k = std::clamp(k, 0, 2);
    TSetup* s = table();
    if (!s) return 1;
    const std::uint32_t dests[3] = {rec.dest1, rec.dest2, rec.dest3};
    const user u = s->getuserbydest(dests[k]);
    // A cut address may be somebody else's: no mail to it.
    if (!u.mailallowed()) return 1;

    const auto line = [s](int text, std::uint32_t dest) {
        return TLanguage::gettext(std::uint16_t(text)) + QStringLiteral(":  ") + hextext(dest) +
               QStringLiteral("  -  ") + s->getdestname(dest);
    };
    Memo1.clear();
    Memo1 << TLanguage::gettext(834) << QString() << line(114, rec.origin) << QString();
    // Equal neighbours are shown once: for 5, 5, 7 the text names 5 under text 115 and 7 under
    // text 133.
    if (rec.dest1 != rec.dest2) Memo1 << line(132, rec.dest1) << QString();
    Memo1 << line(115, rec.dest2) << QString();
    if (rec.dest2 != rec.dest3) Memo1 << line(133, rec.dest3);
    return sendmail(u.email, TLanguage::gettext(834));
}

// --- sending ---

int TMessenger::sendmail(const QString& recipient, const QString& subject) {
    // A timer firing during a running send ends up here and gets 0, so its caller tries later.
    if (sendbusy) return 0;
    const QScopedValueRollback<bool> busy(sendbusy, true);
    try {
        // Read afresh for each mail, so changed server settings apply without a restart.
        settings().getproperties(mailprops);
        // No server configured counts as finished; otherwise the callers would retry for nothing.
        if (mailprops.smtpserver.isEmpty()) return 1;
        smtp::Account account;
        account.server = mailprops.smtpserver;
        account.port = mailprops.smtpport;
        account.user = mailprops.smtpuser;
        account.password = mailprops.smtppwd;

        smtp::Message message;
        message.to = recipient;
        message.fromAddress = mailprops.smtpsendemail;
        message.fromName = mailprops.smtpsendname;
        message.subject = QChar(0xFEFF) + subject;
        message.body.reserve(Memo1.size() + 1);
        message.body.append(QZ3xBasic1.uni2utf(QString(QChar(0xFEFF))));
        // The body is copied before the exchange, because a handler running meanwhile may refill
        // Memo1.
        for (const QString& line : Memo1) message.body.append(QZ3xBasic1.uni2utf(line));

        const smtp::Result result = exchange(account, message);
        if (!result.sent) {
            // Not sent counts as not sent, whatever the step: the caller's retry rules apply.
            logfailure(recipient + QStringLiteral(": ") + result.error);
            return 0;
        }
        // After a success the same failure is logged again if it returns.
        m_lastfailure.clear();
        return 1;
    } catch (...) {
        return 0;
    }
}

void TMessenger::logfailure(const QString& text) {
    // Retries run every second while a server is down: one line per kind of failure.
    if (text == m_lastfailure) return;
    // Keeps the raw text, not the escaped line, so that the comparison above matches next time.
    m_lastfailure = text;
    // A refused address may hold line breaks; they must not start lines of their own in the log.
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    line.replace(QChar(u'\0'), QLatin1String("\\0"));
    QZ3xBasic1.logfile(QString::fromLatin1(LogName), QStringLiteral("Mail not sent to ") + line);
}

}  // namespace kavlo
