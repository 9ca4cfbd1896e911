// Second process of the send-queue tests: a program of its own that writes through its own front end.
//
//   qzfe_writer_child queue  <data folder> <tag> <count> <seed>
//   qzfe_writer_child events <data folder> <tag> <count> <seed>
//
// queue: <count> queue records in flushed batches of random sizes. events: in turn an event and a
// queue record, the queue records again in batches. Every record carries the tag, its sequence
// number and its batch number. Each record that was written successfully is reported on stdout at
// once ("Q <seq>" or "E <seq>"), so a parent that kills this process knows what must be in the files.
// While the file "hold" exists in the data folder the writing waits (a common start for several).
// Exit code 0 when every queue write succeeded, 2 at the first that failed, 1 on bad arguments.

#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;

namespace {

void report(char kind, long seq) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%c %ld\n", kind, seq);
    if (n > 0 && ::write(1, line, std::size_t(n)) != n) std::_Exit(3);
}

canmsg20 queueRecord(int tag, long seq, int batch) {
    canmsg20 r{};
    r.zone = std::uint8_t(tag);
    r.sender = 0xFC;
    r.dest = 1;
    r.command = 70;
    r.len = 6;
    r.prio = 5;
    r.data[0] = std::uint8_t(tag);
    const auto s = std::uint32_t(seq);
    std::memcpy(&r.data[1], &s, 4);
    const auto b = std::uint16_t(batch);
    std::memcpy(&r.data[5], &b, 2);
    r.time = clock::now();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 1;
    const QByteArray mode = argv[1];
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const int tag = std::atoi(argv[3]);
    const long count = std::atol(argv[4]);
    std::mt19937 rng(std::uint32_t(std::strtoul(argv[5], nullptr, 10)));
    if ((mode != "queue" && mode != "events") || !folder.endsWith(QLatin1Char('/')) || count < 0) return 1;
    const bool events = mode == "events";

    TQZFE fe;
    fe.init(folder, 1);
    while (files::fileExists(folder + QStringLiteral("hold")))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::uniform_int_distribution<int> batchSize(1, 40);
    int batch = 0;
    int left = batchSize(rng);
    long first = 0;  // first record of the open batch
    for (long seq = 0; seq < count; ++seq) {
        if (events) {
            eventdata ev{};
            ev.address = std::uint16_t(tag);
            ev.type = 1;
            ev.value1 = tag;
            ev.value2 = std::int32_t(seq);
            ev.time = clock::now();
            if (fe.writeevent(ev) == 0) report('E', seq);
        }
        const bool flush = --left == 0 || seq == count - 1;
        if (fe.writesendcan(queueRecord(tag, seq, batch), flush) != 0) return 2;
        if (flush) {
            for (long s = first; s <= seq; ++s) report('Q', s);
            first = seq + 1;
            ++batch;
            left = batchSize(rng);
        }
    }
    fe.shutdown();
    return 0;
}
