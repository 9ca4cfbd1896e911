#include "testing/SmtpSink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "testing/TempDir.h"

namespace kavlo::testing {

namespace {

constexpr int kLimitMs = 20000;
const QString kPython = QStringLiteral("/usr/bin/python3");

// The server. Configuration comes as a JSON file (argv[1]); each record is a JSON file in the
// records folder, written under a temporary name and renamed, so a reader never sees half of one.
constexpr const char kScript[] = R"PY(
import asyncio, base64, email, email.policy, json, os, ssl, sys
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

cfg = json.load(open(sys.argv[1]))
records = cfg["records"]
seq = 0

def record(obj):
    global seq
    seq += 1
    tmp = os.path.join(records, ".%06d.tmp" % seq)
    with open(tmp, "w") as f:
        json.dump(obj, f)
    os.rename(tmp, os.path.join(records, "%06d.json" % seq))

def text(v):
    return None if v is None else str(v)

def decode(b):
    return b.decode("utf-8", "replace") if isinstance(b, (bytes, bytearray)) else str(b)

class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if cfg.get("refuse"):
            record({"kind": "refused", "detail": address})
            return "550 5.7.1 Mail refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or b""
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        sender = msg.get("from")
        addrs = getattr(sender, "addresses", ()) if sender is not None else ()
        record({
            "kind": "mail",
            "mailFrom": envelope.mail_from,
            "rcptTos": list(envelope.rcpt_tos),
            "raw": base64.b64encode(raw).decode(),
            "tls": getattr(session, "ssl", None) is not None,
            "authenticated": bool(getattr(session, "authenticated", False)),
            "fromName": addrs[0].display_name if addrs else None,
            "fromAddress": addrs[0].addr_spec if addrs else None,
            "to": text(msg.get("to")),
            "subject": text(msg.get("subject")),
            "messageId": text(msg.get("message-id")),
            "mimeVersion": text(msg.get("mime-version")),
            "contentType": msg.get_content_type() + "; charset=" + str(msg.get_content_charset()),
            "transferEncoding": text(msg.get("content-transfer-encoding")),
            "body": base64.b64encode(msg.get_payload(decode=True) or b"").decode(),
            "defects": [type(d).__name__ for d in msg.defects],
        })
        delay = cfg.get("dataDelayMs", 0)
        if delay:
            await asyncio.sleep(delay / 1000.0)
        return "250 OK"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = False
    login = ""
    if isinstance(auth_data, LoginPassword):
        login = decode(auth_data.login)
        ok = login == cfg["user"] and decode(auth_data.password) == cfg["password"]
    record({"kind": "auth", "detail": login, "ok": ok})
    return AuthResult(success=ok, handled=False)

class Dropper(asyncio.Protocol):
    def connection_made(self, transport):
        record({"kind": "dropped", "detail": ""})
        transport.close()

async def main():
    loop = asyncio.get_running_loop()
    context = None
    if cfg.get("tls"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cfg["cert"], cfg["key"])

    def factory():
        if cfg.get("drop"):
            return Dropper()
        kw = dict(hostname="sink.test", tls_context=context, require_starttls=False)
        if cfg.get("auth"):
            kw.update(authenticator=authenticator, auth_required=True,
                      auth_require_tls=context is not None, auth_exclude_mechanism=["PLAIN"])
        return SMTP(Handler(), **kw)

    server = await loop.create_server(factory, host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    done = loop.create_future()

    def on_stdin():
        try:
            data = os.read(0, 4096)
        except OSError:
            data = b""
        if not data and not done.done():
            done.set_result(None)

    loop.add_reader(0, on_stdin)
    tmp = cfg["portfile"] + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, cfg["portfile"])
    await done
    server.close()

asyncio.run(main())
)PY";

// A self-signed certificate for 127.0.0.1 and localhost (2000 to 2999) with its key: only ever
// shown by the sink on loopback.
constexpr const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBWzCCAQGgAwIBAgIUbo8U/oRUcCTTEh+9alphAvTHjFUwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTAwMDEwMTAwMDAwMFoYDzI5OTkxMjMx
MDAwMDAwWjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAS1LFEYPqROOv+Z85GlhWcIMduVcYsaSdLUWDETdZOqA4lJb63aEZem
uGyTXfUjRWSzlLAec3yvlWz46axnEzY2oy8wLTAaBgNVHREEEzARhwR/AAABggls
b2NhbGhvc3QwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBXuh1o
UcwvSg7fWGS7bxE+ERLrVKcE2aNC0cESH6ZMYAIhAKq3p7Nf/KvwWign3ciXYg69
pTY+pGtXV/9WRO3e6L3G
-----END CERTIFICATE-----
)";
constexpr const char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgu20iyjvdYfZJ2+R8
mYsYgAFDtzGxzJSJ8PNJYkHk11GhRANCAAS1LFEYPqROOv+Z85GlhWcIMduVcYsa
SdLUWDETdZOqA4lJb63aEZemuGyTXfUjRWSzlLAec3yvlWz46axnEzY2
-----END PRIVATE KEY-----
)";

QString field(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString();
}

QList<QJsonObject> readRecords(const QString& folder) {
    QList<QJsonObject> out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) continue;
        out.append(QJsonDocument::fromJson(f.readAll()).object());
    }
    return out;
}

}  // namespace

struct SmtpSink::Process {
    QProcess process;
};

std::optional<QString> SmtpSink::unavailable() {
    static const std::optional<QString> why = []() -> std::optional<QString> {
        if (!QFileInfo(kPython).isExecutable()) return QStringLiteral("no /usr/bin/python3");
        QProcess p;
        p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd.smtp")});
        if (!p.waitForFinished(kLimitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("aiosmtpd is not installed for /usr/bin/python3");
        return std::nullopt;
    }();
    return why;
}

SmtpSink::SmtpSink(SmtpSinkOptions options)
    : m_options(std::move(options)), m_dir(std::make_unique<TempDir>()) {}

SmtpSink::~SmtpSink() {
    stop();
}

QString SmtpSink::certificateFile() const {
    return m_dir->file(QStringLiteral("cert.pem"));
}

bool SmtpSink::start(QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why + QStringLiteral("\n") + log();
        stop();
        return false;
    };
    if (running()) return true;
    m_port = 0;
    const QString records = m_dir->mkdir(QStringLiteral("records"));
    const QString script = m_dir->write(QStringLiteral("sink.py"), QByteArray(kScript));
    m_dir->write(QStringLiteral("cert.pem"), QByteArray(kCertificate));
    const QString key = m_dir->write(QStringLiteral("key.pem"), QByteArray(kKey));
    const QString portFile = m_dir->file(QStringLiteral("port"));
    QFile::remove(portFile);

    QJsonObject cfg;
    cfg[QStringLiteral("records")] = records;
    cfg[QStringLiteral("portfile")] = portFile;
    cfg[QStringLiteral("cert")] = certificateFile();
    cfg[QStringLiteral("key")] = key;
    cfg[QStringLiteral("auth")] = m_options.auth;
    cfg[QStringLiteral("user")] = m_options.user;
    cfg[QStringLiteral("password")] = m_options.password;
    cfg[QStringLiteral("tls")] = m_options.tls;
    cfg[QStringLiteral("refuse")] = m_options.refuse;
    cfg[QStringLiteral("drop")] = m_options.drop;
    cfg[QStringLiteral("dataDelayMs")] = m_options.dataDelayMs;
    const QString config = m_dir->write(QStringLiteral("config.json"), QJsonDocument(cfg).toJson());

    m_process = std::make_unique<Process>();
    QProcess& p = m_process->process;
    p.setStandardOutputFile(m_dir->file(QStringLiteral("stdout.txt")));
    p.setStandardErrorFile(m_dir->file(QStringLiteral("stderr.txt")));
    p.start(kPython, {QStringLiteral("-u"), script, config});
    if (!p.waitForStarted(kLimitMs)) return fail(QStringLiteral("the SMTP sink did not start"));

    const QDeadlineTimer deadline(kLimitMs);
    while (!deadline.hasExpired()) {
        m_port = m_dir->read(QStringLiteral("port")).trimmed().toInt();
        if (m_port > 0) return true;
        if (p.state() == QProcess::NotRunning || p.waitForFinished(10))
            return fail(QStringLiteral("the SMTP sink ended at its start"));
    }
    return fail(QStringLiteral("the SMTP sink did not listen within 20 s"));
}

void SmtpSink::stop() {
    if (!m_process) return;
    QProcess& p = m_process->process;
    if (p.state() != QProcess::NotRunning) {
        p.closeWriteChannel();  // the server ends at the end of its input
        if (!p.waitForFinished(kLimitMs / 2)) {
            p.kill();
            p.waitForFinished(kLimitMs / 2);
        }
    }
    m_process.reset();
}

bool SmtpSink::running() const {
    return m_process && m_process->process.state() == QProcess::Running;
}

QList<SinkMail> SmtpSink::mails() const {
    QList<SinkMail> out;
    for (const QJsonObject& o : readRecords(m_dir->file(QStringLiteral("records")))) {
        if (field(o, "kind") != QLatin1String("mail")) continue;
        SinkMail m;
        m.mailFrom = field(o, "mailFrom");
        for (const QJsonValue& v : o.value(QLatin1String("rcptTos")).toArray()) m.rcptTos << v.toString();
        m.raw = QByteArray::fromBase64(field(o, "raw").toLatin1());
        m.tls = o.value(QLatin1String("tls")).toBool();
        m.authenticated = o.value(QLatin1String("authenticated")).toBool();
        m.fromName = field(o, "fromName");
        m.fromAddress = field(o, "fromAddress");
        m.to = field(o, "to");
        m.subject = field(o, "subject");
        m.messageId = field(o, "messageId");
        m.mimeVersion = field(o, "mimeVersion");
        m.contentType = field(o, "contentType");
        m.transferEncoding = field(o, "transferEncoding");
        m.body = QByteArray::fromBase64(field(o, "body").toLatin1());
        for (const QJsonValue& v : o.value(QLatin1String("defects")).toArray()) m.defects << v.toString();
        out.append(m);
    }
    return out;
}

QList<SinkEvent> SmtpSink::events(const QString& kind) const {
    QList<SinkEvent> out;
    for (const QJsonObject& o : readRecords(m_dir->file(QStringLiteral("records")))) {
        const QString k = field(o, "kind");
        if (k == QLatin1String("mail") || (!kind.isEmpty() && k != kind)) continue;
        out.append(SinkEvent{k, field(o, "detail"), o.value(QLatin1String("ok")).toBool()});
    }
    return out;
}

QString SmtpSink::log() const {
    return QString::fromUtf8(m_dir->read(QStringLiteral("stderr.txt")));
}

}  // namespace kavlo::testing
