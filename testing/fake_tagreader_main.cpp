// kavlo_fake_tagreader: a stand-in sample-bottle tag reader for the demo and for trying the station
// panel on a desk. It opens a pty, prints the device on its first line (point KAVLO_COM<n> at it),
// answers every poll of the panel with "no tag" and, every 20 seconds (--interval), with the tag of
// bottle 01A2 instead. Runs until it is stopped.

#include <poll.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "testing/PtyPair.h"
#include "testing/TagReaderFrames.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onsignal(int) {
    g_stop = 1;
}

const QByteArray kPoll = QByteArray::fromHex("010208646E0D");

}  // namespace

int main(int argc, char** argv) {
    int interval = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc) {
            interval = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--interval seconds]\n", argv[0]);
            return 2;
        }
    }
    if (interval < 1) interval = 1;
    std::signal(SIGINT, onsignal);
    std::signal(SIGTERM, onsignal);

    kavlo::testing::PtyPair pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "kavlo_fake_tagreader: no pty\n");
        return 1;
    }
    std::printf("%s\n", pty.path().toUtf8().constData());
    std::fflush(stdout);

    using clock = std::chrono::steady_clock;
    // The first bottle comes one interval after the start.
    auto nextbottle = clock::now() + std::chrono::seconds(interval);
    QByteArray pending;
    while (!g_stop) {
        pollfd p{pty.master(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(pty.master(), buf, sizeof buf);
        if (n <= 0) continue;  // the panel has the port closed
        pending.append(buf, qsizetype(n));
        for (qsizetype at; (at = pending.indexOf(kPoll)) >= 0;) {
            pending.remove(0, at + kPoll.size());
            QByteArray reply = kavlo::testing::notagreply();
            if (clock::now() >= nextbottle) {
                reply = kavlo::testing::tagreply(0x01A2, 1);
                nextbottle = clock::now() + std::chrono::seconds(interval);
                std::printf("bottle 01A2\n");
                std::fflush(stdout);
            }
            pty.send(reply);
        }
        if (pending.size() > 64) pending = pending.right(kPoll.size());
    }
    return 0;
}
