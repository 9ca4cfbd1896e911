/*
 * Builds one mail as a single byte array and hands it to libcurl, turning every outcome into a
 * Result. send() is the outer guard against exceptions; sendChecked() refuses bad input first,
 * then composes the message and runs the transfer. buildMessage() puts the header fields and the
 * quoted-printable body together, and readUpload() feeds the finished bytes to libcurl piece by
 * piece. The header helpers rely on the line-break check having run before them, since they do not
 * repeat it. The process-wide libcurl setup is the one piece of state shared between calls.
 */
#include "platform/Smtp.h"

#include <curl/curl.h>

#include <QDate>
#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/Clock.h"

namespace kavlo::smtp {

namespace {

// Longest base64 text of one encoded word: "=?UTF-8?B?" + 60 + "?=" is 72 characters, below the
// limit of 75; 60 base64 characters carry 45 bytes.
constexpr qsizetype kWordBytes = 45;
// Quoted-printable lines stay at 76 characters, the soft break's "=" included.
constexpr int kQpColumns = 75;
// Longest subject, in characters, that goes out unencoded on one unfolded line. A mail line may
// hold 998 characters without its CR LF, so 900 leaves room for the field name.
constexpr qsizetype kPlainHeaderMax = 900;

// Concurrent first senders wait in call_once until the setup is done. The result is kept, so a
// failed setup is reported to later calls too and not tried again.
CURLcode globalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return result;
}

// NUL counts as well, because the envelope addresses reach libcurl as C strings and would end at
// it.
bool holdsLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')) || s.contains(QChar(u'\0'));
}

// An empty text passes; a tab or any other control character does not.
bool printableAscii(const QString& s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// RFC 2047 "B" words of UTF-8 text, folded onto continuation lines; a character is never split
// between two words.
QByteArray encodedWords(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    qsizetype from = 0;
    while (from < utf8.size()) {
        qsizetype end = std::min(from + kWordBytes, utf8.size());
        // Steps back while the next word would begin with a UTF-8 continuation byte (binary
        // 10xxxxxx). If byte 45 is the second byte of a two-byte character, end drops to 44 and
        // the whole character opens the next word. The bound from + 1 keeps at least one byte in
        // each word, so the outer loop always advances.
        while (end < utf8.size() && end > from + 1 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        if (!out.isEmpty()) out += "\r\n ";
        out += "=?UTF-8?B?";
        out += utf8.mid(from, end - from).toBase64();
        out += "?=";
        from = end;
    }
    return out;
}

// A plain subject that contains "=?" is encoded too, or a reader could take it for an encoded word
// and show something else. Long ones are encoded because encodedWords() folds them onto several
// lines.
QByteArray subjectField(const QString& subject) {
    if (printableAscii(subject) && !subject.contains(QLatin1String("=?")) &&
        subject.size() <= kPlainHeaderMax)
        return subject.toLatin1();
    return encodedWords(subject);
}

// The display name before the address: an atom text, a quoted string, or encoded words.
QByteArray displayName(const QString& name) {
    // Some readers decode "=?" words even inside quotes: such a name goes encoded itself.
    if (!printableAscii(name) || name.contains(QLatin1String("=?"))) return encodedWords(name);
    // These characters have a meaning of their own in an address field, so a name such as Hall,
    // East must be quoted or the comma would split it into two addresses. The text is printable
    // ASCII by now, so toLatin1() loses nothing and no zero character can match the terminator
    // that strchr() also finds.
    const bool quote = std::any_of(name.begin(), name.end(), [](QChar c) {
        return std::strchr("()<>[]:;@\\,.\"", c.toLatin1()) != nullptr;
    });
    if (!quote) return name.toLatin1();
    QByteArray out = "\"";
    for (QChar c : name) {
        // Inside a quoted string only the quote and the backslash need a backslash before them.
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += '\\';
        out += c.toLatin1();
    }
    out += '"';
    return out;
}

// The day and month names are fixed English, as the mail format demands, whatever the locale of
// the machine.
QByteArray dateField(TDateTime now) {
    static constexpr const char* kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DateTimeParts p = decodeDateTime(now);
    const QDateTime local = fromDateTime(now);
    const int offset = local.isValid() ? local.offsetFromUtc() / 60 : 0;
    const int weekday = QDate(p.year, p.month, p.day).dayOfWeek();
    // The sign is taken off before the split into hours and minutes, since / and % would each give
    // a negative part. An offset of -210 minutes becomes 210, then 3 and 30, and prints as -0330.
    const int absOffset = offset < 0 ? -offset : offset;
    char text[64];
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday and is 0 for an invalid date; the clamps
    // keep both table indexes in range even then.
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d",
                  kDays[std::clamp(weekday, 1, 7) - 1], p.day, kMonths[std::clamp(p.month, 1, 12) - 1],
                  p.year, p.hour, p.minute, p.second, offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return QByteArray(text);
}

// The id is 16 hex digits of system randomness, a dot, the Unix time in milliseconds, and the
// sender's domain, so two mails built in the same millisecond still differ.
QByteArray messageId(const QString& fromAddress, TDateTime now) {
    QString domain = fromAddress.mid(fromAddress.lastIndexOf(QLatin1Char('@')) + 1);
    // Without an "@" the lastIndexOf() above gives -1 and domain holds the whole text, hence the
    // separate test for the sign. A domain with other characters, non-ASCII letters for instance,
    // is replaced by localhost.
    const bool plainDomain = fromAddress.contains(QLatin1Char('@')) && !domain.isEmpty() &&
                             std::all_of(domain.begin(), domain.end(), [](QChar c) {
                                 return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                        c == QLatin1Char('.') || c == QLatin1Char('-');
                             });
    if (!plainDomain) domain = QStringLiteral("localhost");
    const quint64 random = QRandomGenerator::system()->generate64();
    return '<' + QByteArray::number(random, 16).rightJustified(16, '0') + '.' +
           QByteArray::number(static_cast<qlonglong>(toUnixTimeMs(now))) + '@' + domain.toLatin1() + '>';
}

// One body line in quoted-printable: every byte that is not plain printable ASCII becomes =XX, so
// the bytes arrive exactly as given, a CR or LF inside a line included.
void appendQuotedPrintable(QByteArray& out, const QByteArray& line) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    int column = 0;
    // Writes n bytes that must stay together, so a soft break cannot fall inside an =XX triple. At
    // column 74 a triple would reach 77, so "=" ends the line at 75 characters and the triple
    // starts the next one.
    const auto put = [&](const char* s, int n) {
        if (column + n > kQpColumns) {
            out += "=\r\n";
            column = 0;
        }
        out.append(s, n);
        column += n;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // A space or tab at the end of a line is encoded, since mail systems may strip trailing
        // white space. The "=" itself becomes =3D, or the reader would take it for the start of a
        // code.
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
            const char ch = static_cast<char>(c);
            put(&ch, 1);
        } else {
            const char triple[3] = {'=', kHex[c >> 4], kHex[c & 0x0F]};
            put(triple, 3);
        }
    }
    out += "\r\n";
}

// The names and addresses must be free of CR and LF here. The blank line after the last header
// separates it from the body; an empty body leaves just the headers.
QByteArray buildMessage(const Message& m, TDateTime now) {
    QByteArray out;
    out += "From: ";
    if (!m.fromName.isEmpty())
        out += displayName(m.fromName) + " <" + m.fromAddress.toUtf8() + ">";
    else
        out += m.fromAddress.toUtf8();
    out += "\r\nTo: " + m.to.toUtf8();
    out += "\r\nSubject: " + subjectField(m.subject);
    out += "\r\nDate: " + dateField(now);
    out += "\r\nMessage-ID: " + messageId(m.fromAddress, now);
    out +=
        "\r\nMIME-Version: 1.0"
        "\r\nContent-Type: text/plain; charset=UTF-8"
        "\r\nContent-Transfer-Encoding: quoted-printable"
        "\r\n\r\n";
    for (const QByteArray& line : m.body) appendQuotedPrintable(out, line);
    return out;
}

// Read position in a message that is borrowed, not owned: the byte array must outlive the
// transfer.
struct Upload {
    const QByteArray* data;
    qsizetype pos = 0;
};

// libcurl calls this repeatedly, and pos carries the progress from one call to the next. Returning
// 0 marks the end of the mail.
size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype n = std::min(room, up->data->size() - up->pos);
    if (n <= 0) return 0;
    std::memcpy(buffer, up->data->constData() + up->pos, static_cast<size_t>(n));
    up->pos += n;
    return static_cast<size_t>(n);
}

// These deleters let sendChecked() return early at any point without leaking a libcurl object.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The password, also in the base64 form that AUTH sends, never stands in an error text.
QString scrubbed(QString text, const QString& password) {
    // Replacing an empty text would put the stars between all the characters of the message.
    if (password.isEmpty()) return text;
    const QString hidden = QStringLiteral("***");
    text.replace(password, hidden);
    text.replace(QString::fromLatin1(password.toUtf8().toBase64()), hidden);
    return text;
}

// Input is checked before libcurl is touched, so a refusal makes no connection.
Result sendChecked(const Account& account, const Message& message) {
    // A line break in a header field or an envelope address would start a header or an SMTP
    // command of its own.
    for (const auto& [value, what] :
         {std::pair{&message.to, "the recipient"}, std::pair{&message.fromAddress, "the sender address"},
          std::pair{&message.fromName, "the sender name"}, std::pair{&message.subject, "the subject"}}) {
        if (holdsLineBreak(*value))
            return Result{
                false,
                QStringLiteral("Refused: %1 holds a CR, LF or NUL character").arg(QLatin1String(what))};
    }
    if (message.to.isEmpty()) return Result{false, QStringLiteral("Refused: no recipient")};
    if (account.server.isEmpty()) return Result{false, QStringLiteral("Refused: no SMTP server")};
    if (account.port < 1 || account.port > 65535)
        return Result{false, QStringLiteral("Refused: SMTP port %1 out of range").arg(account.port)};

    const QString where = QStringLiteral("SMTP %1:%2").arg(account.server).arg(account.port);
    if (globalInit() != CURLE_OK) return Result{false, where + QStringLiteral(" - libcurl could not start")};

    // Declared before the easy handle and so destroyed after it, because the handle uses this URL
    // object without copying it.
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!url || !curl) return Result{false, where + QStringLiteral(" - out of memory")};
    // Host and port go in as parts, so a server text can never turn into another URL.
    const QByteArray port = QByteArray::number(account.port);
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "smtp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, account.server.toUtf8().constData(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, port.constData(), 0) != CURLUE_OK)
        return Result{false, where + QStringLiteral(" - not a usable server name")};

    const QByteArray data = buildMessage(message, clock::now());
    Upload upload{&data};
    const QByteArray from = '<' + message.fromAddress.toUtf8() + '>';
    const QByteArray to = '<' + message.to.toUtf8() + '>';
    std::unique_ptr<curl_slist, ListDeleter> rcpt(curl_slist_append(nullptr, to.constData()));
    const QByteArray user = account.user.toUtf8();
    const QByteArray password = account.password.toUtf8();
    const QByteArray caFile = account.caFile.toLocal8Bit();
    char errors[CURL_ERROR_SIZE] = {};
    // At least 1, since libcurl reads 0 as no limit. The response limit below takes whole seconds
    // and is rounded up: 1500 ms gives 2 s and 1 ms gives 1 s, not 0.
    const long timeout = std::max(1, account.timeoutMs);

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    // The QUIT after a failure waits for its answer by this limit alone (the whole-exchange limit
    // no longer counts then): without it a stalled server holds the caller for two minutes.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, (timeout + 999) / 1000);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
    // Upload mode is what makes libcurl send a mail; with a recipient alone it would only ask the
    // server to verify the address.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return Result{true, {}};

    QString text = QString::fromUtf8(curl_easy_strerror(rc));
    const QString detail = QString::fromUtf8(errors).trimmed();
    // The error buffer often says more than the general text for the code; it is left out when
    // empty or identical.
    if (!detail.isEmpty() && detail != text) text += QStringLiteral(": ") + detail;
    long reply = 0;
    // The reply code stays 0 when the server never answered, for example after a refused
    // connection, and is then not mentioned.
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply) == CURLE_OK && reply > 0)
        text += QStringLiteral(" (server reply %1)").arg(reply);
    return Result{false, scrubbed(where + QStringLiteral(" - ") + text, account.password)};
}

}  // namespace

Result send(const Account& account, const Message& message) {
    try {
        return sendChecked(account, message);
    } catch (...) {
        // A fixed text, with nothing in it from the exception or the account.
        return Result{false, QStringLiteral("SMTP - the mail could not be built")};
    }
}

}  // namespace kavlo::smtp
