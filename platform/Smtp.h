#pragma once
// Sending one mail over SMTP through libcurl. The message (headers and body) is built here: From,
// To, Subject (RFC 2047 encoded words where needed), Date, Message-ID, MIME headers, a text/plain
// UTF-8 body in quoted-printable, CR LF line ends. STARTTLS is used whenever the server offers it
// (and the server's certificate is then checked); AUTH only when a user is set.
//
// send() blocks until the exchange is over or the time limit has passed; it may run on any thread
// and never throws. The password is never logged and never part of an error text.

#include <QByteArrayList>
#include <QString>

namespace kavlo::smtp {

struct Account {
    QString server;  // host name or address
    int port = 25;
    QString user;           // empty: no AUTH
    QString password;       // only with a user
    int timeoutMs = 30000;  // the whole exchange, connect included
    // PEM file of the certificates to trust for STARTTLS; empty: the system's store.
    QString caFile;
};

struct Message {
    QString fromAddress;
    QString fromName;  // may be empty
    QString to;        // one recipient
    QString subject;
    // The body lines as UTF-8 bytes, without line ends; sent exactly as given.
    QByteArrayList body;
};

struct Result {
    bool sent = false;
    QString error;  // empty when sent
};

Result send(const Account& account, const Message& message);

}  // namespace kavlo::smtp
