// Mails through the SMTP layer to a real SMTP server on loopback: what arrives (envelope, header
// fields and body as the server's mail parser decodes them), refused input, AUTH, STARTTLS and
// the failures a mail server can cause.

#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Smtp.h"
#include "testing/EnvGuard.h"
#include "testing/SmtpSink.h"

using namespace kavlo;
using kavlo::testing::NowGuard;
using kavlo::testing::SinkMail;
using kavlo::testing::SmtpSink;
using kavlo::testing::SmtpSinkOptions;
using kavlo::testing::str;
using kavlo::testing::TzGuard;

namespace {

// Leaves user, password and caFile unset, so a test that wants a login or STARTTLS adds them
// itself. The port is read from the sink, which must therefore be started first. The 20 s limit
// keeps a send that gets stuck from holding up the run.
smtp::Account accountFor(const SmtpSink& sink) {
    smtp::Account a;
    a.server = QStringLiteral("127.0.0.1");
    a.port = sink.port();
    a.timeoutMs = 20000;
    return a;
}

// The body holds lines without line ends; the send adds CR LF to each. Tests change one field of
// this message and check it against the rest, and the part after the @ in the sender address comes
// back in the message id.
smtp::Message simpleMessage() {
    smtp::Message m;
    m.fromAddress = QStringLiteral("kavlo@plant.example");
    m.fromName = QStringLiteral("Kavlo Plant");
    m.to = QStringLiteral("operator@plant.example");
    m.subject = QStringLiteral("Test");
    m.body = {QByteArray("line one"), QByteArray("line two")};
    return m;
}

// The raw header field of that name (unfolded), empty when missing.
QByteArray rawHeader(const QByteArray& raw, const QByteArray& name) {
    // Only the part before the first blank line is searched, so a body line such as "Subject: not
    // a header" cannot be taken for a field.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QByteArrayList lines = raw.left(end).split('\n');
    QByteArray value;
    bool inField = false;
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        // A line that starts with a space or tab continues the field above it. Its leading blank
        // is kept, so "a" folded before " b" gives "a b", and the subject test can split encoded
        // words at the spaces.
        if (inField && (line.startsWith(' ') || line.startsWith('\t'))) {
            value += line;
            continue;
        }
        // Both sides are lowered because field names do not depend on case. The colon is part of
        // the match, so a longer name with the same beginning does not count.
        inField = line.toLower().startsWith(name.toLower() + ':');
        if (inField)
            value = line.mid(name.size() + 1).trimmed();
        else if (!value.isEmpty())
            break;
    }
    return value;
}

// Every line of the raw message ends with CR LF; returns the longest line.
qsizetype checkLines(const QByteArray& raw) {
    qsizetype longest = 0;
    qsizetype from = 0;
    while (from < raw.size()) {
        // The loop goes from line feed to line feed. For "ab\r\ncd\r\n" the first is at 3, which
        // gives a length of 3 - 1 - 0 = 2, and the next line starts at 4.
        const qsizetype lf = raw.indexOf('\n', from);
        EXPECT_GE(lf, 0) << "last line without a line end";
        // Without this break a missing line feed (-1) would set from back to 0 and the loop would
        // never end.
        if (lf < 0) break;
        EXPECT_TRUE(lf > from && raw[lf - 1] == '\r') << "bare LF at " << lf;
        longest = std::max(longest, lf - 1 - from);
        from = lf + 1;
    }
    // The check in the loop looks only at the one byte before the LF, so it would accept a line
    // that ends with CR CR LF.
    EXPECT_FALSE(raw.contains("\r\r")) << "stray CR";
    return longest;
}

// The sink is held by pointer so that a test can start another one with other options halfway
// through. Mails and events are counted per sink, and start again from zero with each new one.
class SmtpTest : public ::testing::Test {
protected:
    // Assigning the new sink destroys the one before it, so references to the old sink must not be
    // kept. The function returns void because ASSERT_TRUE needs that.
    void startSink(SmtpSinkOptions options = {}) {
        sink = std::make_unique<SmtpSink>(std::move(options));
        QString error;
        ASSERT_TRUE(sink->start(&error)) << str(error);
    }
    // Compares the number of mails before and after, so it can be called repeatedly on one sink,
    // but not while another thread sends to it. It returns a value and so cannot use ASSERT; when
    // nothing arrived, the empty SinkMail lets the caller's checks fail instead of reading the
    // back of an empty list.
    SinkMail sendOne(const smtp::Message& m, smtp::Account a) {
        const int before = int(sink->mails().size());
        const smtp::Result r = smtp::send(a, m);
        EXPECT_TRUE(r.sent) << str(r.error) << "\n" << str(sink->log());
        EXPECT_TRUE(r.error.isEmpty());
        const auto mails = sink->mails();
        EXPECT_EQ(mails.size(), before + 1);
        return mails.size() > before ? mails.back() : SinkMail{};
    }

    std::unique_ptr<SmtpSink> sink;
};

// --- what arrives ---

TEST_F(SmtpTest, HeaderFieldsArriveAsGivenAndWellFormed) {
    SKIP_WITHOUT_SINK();
    startSink();
    // A zone written out as a rule, so the result does not depend on the machine: one hour ahead
    // of UTC, two from the last Sunday in March to the last Sunday in October.
    TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    NowGuard now(encodeDateTime(2024, 5, 17, 14, 0, 9));
    smtp::Message m = simpleMessage();
    m.fromName = QStringLiteral("Anlage M\u00FCller");
    // Behind the leading U+FEFF the text is plain ASCII, so that one character is what forces
    // encoded words here. The double spaces must survive as well.
    m.subject = QStringLiteral("\uFEFFKavlo error message  -  Zone errors");
    const SinkMail mail = sendOne(m, accountFor(*sink));

    EXPECT_EQ(str(mail.mailFrom), "kavlo@plant.example");
    EXPECT_EQ(mail.rcptTos, QStringList{QStringLiteral("operator@plant.example")});
    EXPECT_EQ(str(mail.subject), str(m.subject));
    EXPECT_EQ(str(mail.fromName), str(m.fromName));
    EXPECT_EQ(str(mail.fromAddress), "kavlo@plant.example");
    EXPECT_EQ(str(mail.to), "operator@plant.example");
    EXPECT_EQ(str(mail.mimeVersion), "1.0");
    EXPECT_EQ(str(mail.contentType), "text/plain; charset=utf-8");
    EXPECT_EQ(str(mail.transferEncoding), "quoted-printable");
    EXPECT_TRUE(mail.defects.isEmpty()) << str(mail.defects.join(QLatin1Char(',')));
    // 17 May lies in summer time, hence +0200, and the time of day is the local one set above, not
    // UTC.
    EXPECT_EQ(rawHeader(mail.raw, "Date").toStdString(), "Fri, 17 May 2024 14:00:09 +0200");
    // Sixteen hex digits, a dot, a decimal number, and then the domain of the sender address.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[0-9a-f]{16}\\.[0-9]+@plant\\.example>$"))
                    .match(mail.messageId)
                    .hasMatch())
        << str(mail.messageId);
    // The subject is not plain ASCII: it goes as encoded words, never as raw bytes.
    const QByteArray subject = rawHeader(mail.raw, "Subject");
    EXPECT_TRUE(subject.startsWith("=?UTF-8?B?")) << subject.toStdString();
    EXPECT_EQ(mail.body.toStdString(), "line one\r\nline two\r\n");
    EXPECT_LE(checkLines(mail.raw), 78);
    EXPECT_FALSE(mail.tls);
    EXPECT_FALSE(mail.authenticated);
}

TEST_F(SmtpTest, DateFollowsTheLocalZoneAndMessageIdsDiffer) {
    SKIP_WITHOUT_SINK();
    startSink();
    TzGuard tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // Winter time, the first second of summer time and the last second of a year. On 31 March 2024
    // the clocks go from 02:00 straight to 03:00, so 03:00:00 must already carry +0200. The first
    // case also shows the day without a leading zero.
    struct Case {
        TDateTime at;
        const char* date;
    } cases[] = {
        {encodeDateTime(2024, 1, 5, 9, 3, 7), "Fri, 5 Jan 2024 09:03:07 +0100"},
        {encodeDateTime(2024, 3, 31, 3, 0, 0), "Sun, 31 Mar 2024 03:00:00 +0200"},
        {encodeDateTime(2023, 12, 31, 23, 59, 59), "Sun, 31 Dec 2023 23:59:59 +0100"},
    };
    QSet<QString> ids;
    for (const Case& c : cases) {
        NowGuard now(c.at);
        const SinkMail mail = sendOne(simpleMessage(), accountFor(*sink));
        EXPECT_EQ(rawHeader(mail.raw, "Date").toStdString(), c.date);
        ids.insert(mail.messageId);
    }
    EXPECT_EQ(ids.size(), 3);
}

TEST_F(SmtpTest, SubjectsRoundTrip) {
    SKIP_WITHOUT_SINK();
    startSink();
    // 14 characters times 25, less the trimmed blank, make 349: too long for one line of 78, yet
    // the text must come back unchanged if it is folded.
    const QString longAscii = QString(QStringLiteral("Zone 12 error ")).repeated(25).trimmed();
    // The second subject looks like an encoded word; sent as it stands, the receiving parser would
    // decode it and show another text.
    const QString subjects[] = {
        QStringLiteral("Plain subject"),
        QStringLiteral("=?UTF-8?B?SGk=?= stays text"),
        longAscii,
        QStringLiteral("\uFEFFIhr Transport ist angekommen"),
        // Characters of two, three and four bytes around every place a word could end.
        QStringLiteral("\uFEFF") + QString(QStringLiteral("\u00E4\u20AC\U0001F600x")).repeated(12),
        QStringLiteral("\u4F60\u597D\uFF0C\u8FD0\u8F93\u5DF2\u5230\u8FBE").repeated(6),
    };
    for (const QString& s : subjects) {
        smtp::Message m = simpleMessage();
        m.subject = s;
        const SinkMail mail = sendOne(m, accountFor(*sink));
        EXPECT_EQ(str(mail.subject), str(s));
        EXPECT_TRUE(mail.defects.isEmpty()) << str(s);
        EXPECT_LE(checkLines(mail.raw), 998);
        // An encoded word may have at most 75 characters, 12 of them taken by "=?UTF-8?B?" and
        // "?=". That leaves 60 base64 characters, or 45 bytes. The mixed subject has 3 + 12 * 10 =
        // 123 bytes in UTF-8 and so needs at least three words, none of which may cut a character
        // in two.
        if (s.startsWith(QChar(0xFEFF))) {
            for (const QByteArray& word : rawHeader(mail.raw, "Subject").split(' '))
                EXPECT_LE(word.size(), 75) << word.toStdString();
        }
    }
}

TEST_F(SmtpTest, SenderNamesRoundTrip) {
    SKIP_WITHOUT_SINK();
    startSink();
    // Commas and parentheses have a meaning of their own in an address field, and quotes and
    // backslashes need escaping inside a quoted name. The last name must not be decoded as an
    // encoded word.
    const QString names[] = {
        QStringLiteral("Kavlo"),
        QStringLiteral("Smith, John (Plant 2)"),
        QStringLiteral("A \"quoted\" \\ name"),
        QStringLiteral("Leitstand S\u00FCd"),
        QStringLiteral("=?UTF-8?B?SGk=?="),
    };
    for (const QString& n : names) {
        smtp::Message m = simpleMessage();
        m.fromName = n;
        const SinkMail mail = sendOne(m, accountFor(*sink));
        EXPECT_EQ(str(mail.fromName), str(n));
        EXPECT_EQ(str(mail.fromAddress), "kavlo@plant.example");
    }
    smtp::Message m = simpleMessage();
    // Without a name the field is the bare address, with no empty quotes or angle brackets around
    // it.
    m.fromName.clear();
    const SinkMail mail = sendOne(m, accountFor(*sink));
    EXPECT_EQ(str(mail.fromAddress), "kavlo@plant.example");
    EXPECT_EQ(rawHeader(mail.raw, "From").toStdString(), "kavlo@plant.example");
}

TEST_F(SmtpTest, BodyBytesArriveExactly) {
    SKIP_WITHOUT_SINK();
    startSink();
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b) everyByte += char(b);
    // The empty list must give an empty body. Blanks at a line's end and "=" need encoding in
    // quoted-printable, and the long lines need soft breaks that vanish on decoding. CR and LF
    // inside an entry are data, not line ends.
    const QByteArrayList bodies[] = {
        {},
        {QByteArray("\xEF\xBB\xBF"), QByteArray("Zone 3:    Error")},
        // A line of its own "." would end the data; "..": the server takes one dot away.
        {QByteArray("."), QByteArray(".."), QByteArray(".leading dot"), QByteArray("end")},
        {QByteArray("trailing space "), QByteArray("trailing tab\t"), QByteArray(""), QByteArray("a=b =3D")},
        {QByteArray("x").repeated(300), QByteArray("\xC3\xA4").repeated(200)},
        {QByteArray("bare CR\rand LF\ninside"), everyByte},
        // A character outside the basic plane as two three-byte sequences.
        {QByteArray("\xED\xA0\xBD\xED\xB8\x80")},
        {QByteArray("From the start"), QByteArray("Subject: not a header")},
    };
    for (const QByteArrayList& body : bodies) {
        smtp::Message m = simpleMessage();
        m.body = body;
        const SinkMail mail = sendOne(m, accountFor(*sink));
        QByteArray expected;
        for (const QByteArray& line : body) expected += line + "\r\n";
        // Compared as hex so that a failure shows control bytes and invalid UTF-8 legibly.
        EXPECT_EQ(mail.body.toHex().toStdString(), expected.toHex().toStdString());
        EXPECT_LE(checkLines(mail.raw), 78);
        EXPECT_EQ(str(mail.subject), "Test");
    }
}

// --- refused input: nothing reaches the server ---

TEST_F(SmtpTest, LineBreaksInHeaderFieldsAreRefusedBeforeConnecting) {
    SKIP_WITHOUT_SINK();
    // Every connection to this sink is recorded, so even a connection that sent nothing shows.
    startSink({.drop = true});
    // The member pointer lets one loop spoil each field in turn. The text beside it is both the
    // label of a failure and what the error must contain, so the user learns which field was
    // refused.
    struct Field {
        QString smtp::Message::*member;
        const char* what;
    } fields[] = {
        {&smtp::Message::to, "the recipient"},
        {&smtp::Message::fromAddress, "the sender address"},
        {&smtp::Message::fromName, "the sender name"},
        {&smtp::Message::subject, "the subject"},
    };
    const QString breaks[] = {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r"),
                              QString(QChar(u'\0'))};
    for (const Field& f : fields) {
        for (const QString& b : breaks) {
            smtp::Message m = simpleMessage();
            // The break is added to a value that is otherwise valid, so it alone can be the reason
            // for the refusal. Let through, the text behind it could become a header field of its
            // own.
            m.*f.member += b + QStringLiteral("Bcc: victim@elsewhere.example");
            const smtp::Result r = smtp::send(accountFor(*sink), m);
            EXPECT_FALSE(r.sent) << f.what;
            EXPECT_TRUE(r.error.contains(QLatin1String(f.what))) << str(r.error);
        }
    }
    EXPECT_TRUE(sink->events().isEmpty());
    // The sink itself records connections: a plain send reaches it.
    EXPECT_FALSE(smtp::send(accountFor(*sink), simpleMessage()).sent);
    // Exactly one connection after 16 refused sends and this plain one: the empty list above was
    // not due to a sink that records nothing.
    EXPECT_EQ(sink->events(QStringLiteral("dropped")).size(), 1);
}

TEST_F(SmtpTest, UnusableAccountsAreRefused) {
    SKIP_WITHOUT_SINK();
    startSink({.drop = true});  // records every connection
    const int port = sink->port();
    const QString loopback = QStringLiteral("127.0.0.1");
    // One thing is wrong in each case: no server, a port below or above the valid range, a server
    // with port and path in its name, no recipient. The fourth names the running sink, so a
    // connection made in spite of it would show in the events.
    struct Case {
        QString server;
        int port;
        QString to;
    } cases[] = {
        {QString(), port, QStringLiteral("a@b.example")},
        {loopback, 0, QStringLiteral("a@b.example")},
        {loopback, 70000, QStringLiteral("a@b.example")},
        {QStringLiteral("127.0.0.1:%1/evil?x").arg(port), port, QStringLiteral("a@b.example")},
        {loopback, port, QString()},
    };
    for (const Case& c : cases) {
        smtp::Account a;
        a.server = c.server;
        a.port = c.port;
        smtp::Message m = simpleMessage();
        m.to = c.to;
        const smtp::Result r = smtp::send(a, m);
        EXPECT_FALSE(r.sent) << str(c.server) << ":" << c.port;
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_TRUE(sink->events().isEmpty()) << str(c.server) << ":" << c.port;
    }
}

// --- AUTH ---

TEST_F(SmtpTest, AuthLoginOnlyWithAUser) {
    SKIP_WITHOUT_SINK();
    // The colon and the non-ASCII letter check that the password reaches the server whole and in
    // the expected encoding.
    const QString password = QStringLiteral("pa55:w\u00F6rd");
    // logins counts the AUTH attempts the sink saw, and loginOk is looked at only when there was
    // one. In the last case the mail goes out without a login, although the account has a user.
    struct Case {
        bool sinkAuth;
        QString user, password;
        bool sent;
        int logins;
        bool loginOk;
    } cases[] = {
        {true, QStringLiteral("kavlo"), password, true, 1, true},
        {true, QStringLiteral("kavlo"), QStringLiteral("wrong-secret"), false, 1, false},
        {true, QString(), QString(), false, 0, false},               // no user: no AUTH, the server wants one
        {false, QStringLiteral("kavlo"), password, true, 0, false},  // the server offers none
    };
    for (const Case& c : cases) {
        startSink({.auth = c.sinkAuth, .user = QStringLiteral("kavlo"), .password = password});
        smtp::Account a = accountFor(*sink);
        a.user = c.user;
        a.password = c.password;
        const smtp::Result r = smtp::send(a, simpleMessage());
        EXPECT_EQ(r.sent, c.sent) << str(r.error) << str(sink->log());
        const auto logins = sink->events(QStringLiteral("auth"));
        // ASSERT, because logins[0] is read next and a shorter list would have no such element.
        ASSERT_EQ(logins.size(), c.logins);
        if (c.logins) {
            EXPECT_EQ(str(logins[0].detail), "kavlo");
            EXPECT_EQ(logins[0].ok, c.loginOk);
        }
        EXPECT_EQ(sink->mails().size(), c.sent ? 1 : 0);
        if (c.sent && c.sinkAuth) {
            EXPECT_TRUE(sink->mails()[0].authenticated);
        }
        if (!c.sent) {
            EXPECT_FALSE(r.error.isEmpty());
            // Every string contains the empty one, so the case without a password would fail the
            // checks below.
            if (!c.password.isEmpty()) {
                EXPECT_FALSE(r.error.contains(c.password)) << str(r.error);
                // Base64 is only a coding, so the error must not carry the password in that form
                // either.
                EXPECT_FALSE(r.error.contains(QString::fromLatin1(c.password.toUtf8().toBase64())));
            }
        }
    }
}

// --- STARTTLS ---

TEST_F(SmtpTest, StartTlsWhenTheServerOffersIt) {
    SKIP_WITHOUT_SINK();
    const QString password = QStringLiteral("tls-secret");
    startSink({.auth = true, .user = QStringLiteral("kavlo"), .password = password, .tls = true});
    smtp::Account a = accountFor(*sink);
    a.user = QStringLiteral("kavlo");
    a.password = password;
    // The sink's own certificate serves as the authority; without it the connection is refused, as
    // the next test shows.
    a.caFile = sink->certificateFile();
    const SinkMail mail = sendOne(simpleMessage(), a);
    EXPECT_TRUE(mail.tls);
    EXPECT_TRUE(mail.authenticated);
}

TEST_F(SmtpTest, StartTlsWithAnUntrustedCertificateSendsNothing) {
    SKIP_WITHOUT_SINK();
    startSink({.tls = true});
    smtp::Account a = accountFor(*sink);
    a.caFile = QString();  // the system's authorities do not know the sink's certificate
    // A failed certificate check must end the send; it must not go on unencrypted, which would put
    // a mail in the sink.
    const smtp::Result r = smtp::send(a, simpleMessage());
    EXPECT_FALSE(r.sent);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(sink->mails().isEmpty());
}

// --- failures of the server ---

TEST_F(SmtpTest, ServerFailuresAreNotSent) {
    SKIP_WITHOUT_SINK();
    {
        startSink({.refuse = true});
        const smtp::Result r = smtp::send(accountFor(*sink), simpleMessage());
        EXPECT_FALSE(r.sent);
        // The server's reply code has to reach the error text, so that the reason for the refusal
        // can be seen there.
        EXPECT_TRUE(r.error.contains(QLatin1String("550"))) << str(r.error);
        EXPECT_EQ(sink->events(QStringLiteral("refused")).size(), 1);
        EXPECT_TRUE(sink->mails().isEmpty());
    }
    {
        startSink({.drop = true});
        const smtp::Result r = smtp::send(accountFor(*sink), simpleMessage());
        EXPECT_FALSE(r.sent);
        EXPECT_FALSE(r.error.isEmpty());
        // One event also means that a single send does not connect again by itself after a drop.
        EXPECT_EQ(sink->events(QStringLiteral("dropped")).size(), 1);
    }
    {
        // A port where nobody listens any more.
        startSink();
        // Read while the sink still runs. After stop() the number belongs to a port that was in
        // use a moment ago and now has no listener.
        const int port = sink->port();
        sink->stop();
        smtp::Account a;
        a.server = QStringLiteral("127.0.0.1");
        a.port = port;
        const smtp::Result r = smtp::send(a, simpleMessage());
        EXPECT_FALSE(r.sent);
        EXPECT_TRUE(r.error.contains(QString::number(port))) << str(r.error);
    }
}

TEST_F(SmtpTest, ASlowServerRunsIntoTheTimeLimit) {
    SKIP_WITHOUT_SINK();
    // A server that answers after a minute: a send that waited for it could not end within half.
    startSink({.dataDelayMs = 60000});
    smtp::Account a = accountFor(*sink);
    // Half a second against an answer after 60 s. The bound of 30 s below is wide enough for a
    // slow machine, yet still rules out that the send waited for the answer.
    a.timeoutMs = 500;
    QElapsedTimer t;
    t.start();
    const smtp::Result r = smtp::send(a, simpleMessage());
    EXPECT_FALSE(r.sent);
    EXPECT_LT(t.elapsed(), 30000) << str(r.error);
    EXPECT_FALSE(r.error.isEmpty());
}

// --- threads ---

TEST_F(SmtpTest, SendsFromSeveralThreadsAtOnce) {
    SKIP_WITHOUT_SINK();
    startSink();
    const smtp::Account a = accountFor(*sink);
    constexpr int kThreads = 4, kEach = 3;
    std::vector<std::thread> threads;
    // One counter for each thread, all made before the first thread starts. No two threads write
    // the same element and the vector does not grow, so no lock is needed.
    std::vector<int> sent(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; the rest is taken by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                smtp::Message m = simpleMessage();
                m.subject = QStringLiteral("thread %1 mail %2").arg(t).arg(i);
                if (smtp::send(a, m).sent) ++sent[std::size_t(t)];
            }
        });
    }
    // The counters and the sink's mails are read only after all threads have ended.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(sent[std::size_t(t)], kEach);
    QSet<QString> subjects, ids;
    for (const SinkMail& m : sink->mails()) {
        subjects.insert(m.subject);
        ids.insert(m.messageId);
    }
    // 4 threads with 3 mails each give 12 different subjects, so a lost or mixed-up mail leaves
    // the set smaller. The ids must differ too, although the mails are made at nearly the same
    // moment.
    EXPECT_EQ(subjects.size(), kThreads * kEach);
    EXPECT_EQ(ids.size(), kThreads * kEach);
}

}  // namespace
