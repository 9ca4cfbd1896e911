#pragma once
// A real SMTP server on loopback for tests: /usr/bin/python3 running aiosmtpd on 127.0.0.1 and a
// free port, in its own process. It keeps every mail it takes (envelope, raw bytes, and the header
// fields and body as Python's mail parser decodes them) and every refusal, dropped connection and
// login attempt, as one record file each in a temp folder that the test reads back.
//
// The records of an exchange are written before the server answers it, so they are there once the
// client's send has returned. The server process ends with the object (and by itself when the test
// process dies: it watches its standard input).

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

namespace kavlo::testing {

class TempDir;

struct SmtpSinkOptions {
    // AUTH LOGIN only, required before MAIL; the login must match user and password.
    bool auth = false;
    QString user;
    QString password;
    // STARTTLS offered with the sink's own certificate (certificateFile()); AUTH then only after it.
    bool tls = false;
    bool refuse = false;  // every recipient gets 550
    bool drop = false;    // every connection is closed at once, before the greeting
    int dataDelayMs = 0;  // wait before answering the end of DATA
};

struct SinkMail {
    QString mailFrom;
    QStringList rcptTos;
    QByteArray raw;  // as received after DATA, dots unstuffed
    bool tls = false;
    bool authenticated = false;
    // Decoded by the server's mail parser.
    QString fromName, fromAddress, to, subject, messageId, mimeVersion, contentType, transferEncoding;
    QByteArray body;      // the decoded payload
    QStringList defects;  // what the parser found wrong with the message
};

struct SinkEvent {
    QString kind;  // "refused" (detail: the recipient), "dropped", "auth" (detail: the login)
    QString detail;
    bool ok = false;  // "auth": the login matched
};

class SmtpSink {
public:
    // Why no sink can run here (no /usr/bin/python3, no aiosmtpd); nullopt when it can.
    static std::optional<QString> unavailable();

    explicit SmtpSink(SmtpSinkOptions options = {});
    ~SmtpSink();  // stops the server, kills it when it does not end
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // Starts the server and waits (at most 20 s) until it listens; false with a reason otherwise.
    bool start(QString* error = nullptr);
    void stop();
    bool running() const;
    int port() const { return m_port; }
    // The PEM certificate the sink shows for STARTTLS (its own authority).
    QString certificateFile() const;

    QList<SinkMail> mails() const;
    QList<SinkEvent> events(const QString& kind = {}) const;
    // The server's error output (diagnostics for a failed test).
    QString log() const;

private:
    struct Process;
    SmtpSinkOptions m_options;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<Process> m_process;
    int m_port = 0;
};

// A text as test failure messages print it.
inline std::string str(const QString& s) {
    return s.toStdString();
}

}  // namespace kavlo::testing

// In a test: skips it where no sink can run.
#define SKIP_WITHOUT_SINK()                                                                           \
    do {                                                                                              \
        if (auto why = ::kavlo::testing::SmtpSink::unavailable()) GTEST_SKIP() << why->toStdString(); \
    } while (0)
