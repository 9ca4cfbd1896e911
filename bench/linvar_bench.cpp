// The network engine's receive road and send queue, measured on loopback.
//
// 1. One fake controller sends frames as fast as the engine takes them: acknowledgement per block,
//    decoding, dispatch and the CAN3 writer with its write per message. Baseline in the same run: a
//    plain receive loop that splits the same stream at the length fields and writes the same 40-byte
//    records with one write each.
// 2. The send-queue path: records per second through sendqueuerecord (read, build, frame, socket),
//    and what the 5 ms cycle takes per second.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchScale.h"
#include "controlcentre/QZ30LinvarThread.h"
#include "platform/Files.h"
#include "testing/FakeController.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace std::chrono_literals;
using kavlo::testing::FakeController;
using kavlo::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

using kavlo::bench::scale;
// Both amounts shrink with the scale. At scale 1 the engine has to write 200,000 records of 40
// bytes, 8,000,000 bytes in all; at scale 10 it is a tenth of that.
const std::uint64_t kFrames = 200'000 / std::uint64_t(scale());
const int kQueueRecords = 20'000 / scale();

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The condition is tested before the clock, so it gets at least one try even with a limit of zero.
// Between tries the thread sleeps 1 ms, so a time taken around this call can be late by about that
// much plus the cost of one test.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The file name is appended to the folder as it stands, so the folder must end with a slash. A
// file whose size cannot be read counts as 0 bytes.
std::int64_t bytesOfFolder(const QString& folder, const QString& pattern) {
    std::int64_t n = 0;
    for (const QString& f : files::listFolder(folder, pattern)) n += files::fileSize(folder + f).value_or(0);
    return n;
}

FakeController::Config quietFake() {
    FakeController::Config c;
    c.record = false;  // counts only: the bench sends far too much to keep
    return c;
}

// The baseline: receive, split at the length fields, one write per record.
double plainLoop(const QByteArray& frame, const QString& path) {
    FakeController fake(quietFake());
    if (!fake.start()) return 0;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(fake.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    if (!fake.waitForConnection(5s)) return 0;
    const int out = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::uint8_t> buf(1 << 20);
    std::size_t have = 0;
    std::uint8_t rec[40];
    std::uint64_t messages = 0;
    const auto t0 = Clock::now();
    fake.sendRepeated(frame, kFrames);
    while (messages < kFrames) {
        // Reads behind the unfinished message kept from the round before. A 16-bit length is at
        // most 65,535, so such a rest is far smaller than the 1 MiB buffer and leaves room for the
        // read.
        const ssize_t r = ::read(s, buf.data() + have, buf.size() - have);
        if (r <= 0) break;
        have += std::size_t(r);
        std::size_t at = 0;
        while (have - at >= 2) {
            // The length is little-endian and includes its own two bytes: 24 00 hex gives 36, the
            // whole status report.
            const std::size_t len = buf[at] | buf[at + 1] << 8;
            // An incomplete message waits for the next read. A length of 0 would leave the
            // position where it is and repeat this loop for ever, so anything shorter than the
            // length field stops it too.
            if (len < 2 || have - at < len) break;
            std::memset(rec, 0, sizeof rec);
            // At most 38 bytes are taken, so the last two of the record stay zero; a 36-byte frame
            // leaves four zero bytes. Byte 2 is set after the copy, which would otherwise
            // overwrite it.
            std::memcpy(rec, buf.data() + at, std::min<std::size_t>(len, 38));
            rec[2] = 1;
            if (::write(out, rec, sizeof rec) != sizeof rec) return 0;
            ++messages;
            at += len;
        }
        // The rest of a split message moves to the front, where the next read continues it. Source
        // and target can overlap, hence memmove.
        std::memmove(buf.data(), buf.data() + at, have - at);
        have -= at;
    }
    const double t = seconds(t0, Clock::now());
    ::close(out);
    ::close(s);
    fake.stop();
    // A stream that ended early gives 0, which main shows as a ratio of 0.0.
    return messages == kFrames ? double(kFrames) / t : 0;
}

}  // namespace

int main() {
    TempDir dir;
    ::setenv("PUBLIC", QFile::encodeName(dir.mkdir(QStringLiteral("public"))).constData(), 1);
    const QString data = dir.mkdir(QStringLiteral("data"));
    const QString can = data + QStringLiteral("CAN-Data/");

    FakeController fake(quietFake());
    if (!fake.start()) {
        std::fprintf(stderr, "fake controller: %s\n", qPrintable(fake.errorText()));
        return 1;
    }
    auto engine = std::make_unique<TQZ30LinvarThread>(0, 0, QStringLiteral("127.255.255.255"));
    engine->startengine(data);
    comsettings c;
    c.active = true;
    c.adresse = QStringLiteral("127.0.0.1");
    c.port = fake.port();
    engine->setupport(1, c);
    // An accepted connection is not enough: the link must also report itself unblocked before the
    // timed frames go out, or its setup would count into the engine's rate.
    if (!fake.waitForConnection(10s) || !waitUntil([&] { return !engine->linkinfo(1).blocked; }, 10s)) {
        std::fprintf(stderr, "the engine did not connect\n");
        return 1;
    }

    // A status report with 10 data bytes: 36 bytes on the wire, one 40-byte record in the file.
    const QByteArray frame = FakeController::encode(fake.statusReport(1, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const QString pattern = QStringLiteral("QZ3xCAN*");
    // Taken once the link is up, so that bytes already in the files are not credited to the run.
    // With 1,000 bytes there at scale 1, the wait below ends at 8,001,000.
    const std::int64_t before = bytesOfFolder(can, pattern);
    const std::int64_t want = before + std::int64_t(kFrames) * 40;
    const auto t0 = Clock::now();
    fake.sendRepeated(frame, kFrames);
    // The end is read from the file sizes, so the time runs up to the last record written, not
    // just to the last frame sent. Each poll lists the folder again and so counts a file that
    // appears during the run.
    const bool done = waitUntil([&] { return bytesOfFolder(can, pattern) >= want; }, 120s);
    const double engineRate = double(kFrames) / seconds(t0, Clock::now());
    if (!done) {
        std::fprintf(stderr, "the engine wrote %lld of %lld bytes\n",
                     static_cast<long long>(bytesOfFolder(can, pattern) - before),
                     static_cast<long long>(want - before));
        return 1;
    }
    const double plainRate = plainLoop(frame, dir.file(QStringLiteral("plain.CAN3")));
    std::printf("receive road: %llu frames of %lld bytes\n", static_cast<unsigned long long>(kFrames),
                static_cast<long long>(frame.size()));
    std::printf("  engine (ack, decode, dispatch, CAN3 write): %10.0f messages/s\n", engineRate);
    std::printf("  plain receive loop, one write per record:  %10.0f messages/s\n", plainRate);
    std::printf("  ratio plain/engine: %.2f (target <= 2)\n", plainRate > 0 ? plainRate / engineRate : 0.0);

    // Send queue: records straight through the path, the cycle held off by the lock.
    engine->setroute(3, 1);
    QString queue;
    // The last file listed wins. Without a match the name stays empty, the open below fails and
    // the bench ends with exit code 1.
    for (const QString& f : files::listFolder(can, QStringLiteral("QZ20SendCAN*"))) queue = can + f;
    {
        std::vector<canmsg20> recs(kQueueRecords);
        for (int i = 0; i < kQueueRecords; ++i) {
            canmsg20& r = recs[std::size_t(i)];
            r.zone = 3;
            r.sender = 0xFC;
            r.dest = 7;
            r.command = 70;
            r.len = 6;
            r.prio = 5;
            // The running number in the first four data bytes makes each record differ from the
            // others.
            std::memcpy(r.data, &i, 4);
        }
        // Taken before the records are appended: if the cycle ran in between, it could take some
        // of them and the timed calls would find fewer than they count.
        std::lock_guard lock(engine->enginelock());
        QFile f(queue);
        if (!f.open(QIODevice::Append)) return 1;
        f.write(reinterpret_cast<const char*>(recs.data()), qsizetype(recs.size() * sizeof(canmsg20)));
        // Closing flushes the file object's buffer, so the records are in the file before the
        // first timed call looks for them.
        f.close();
        const auto q0 = Clock::now();
        for (int i = 0; i < kQueueRecords; ++i) engine->sendqueuerecord();
        const double pathRate = kQueueRecords / seconds(q0, Clock::now());
        std::printf("send queue: %d records of zone 3 to the fake\n", kQueueRecords);
        std::printf("  path (read, build, frame, socket):         %10.0f records/s\n", pathRate);
    }
    // The fake's counter runs on from the receive test and the timed calls, so the cycle's share
    // is the difference to this value.
    const std::uint64_t sent = fake.observed().frameCount;
    {
        QFile f(queue);
        // One record per 5 ms pass makes about 400 in the two seconds, so 2,000 keep the queue
        // from running dry. The lock is free here, and the end of the block closes the file before
        // the wait.
        std::vector<canmsg20> recs(2000);
        for (auto& r : recs) {
            r.zone = 3, r.sender = 0xFC, r.dest = 7, r.command = 70, r.len = 6, r.prio = 5;
        }
        if (!f.open(QIODevice::Append)) return 1;
        f.write(reinterpret_cast<const char*>(recs.data()), qsizetype(recs.size() * sizeof(canmsg20)));
    }
    std::this_thread::sleep_for(2s);
    const std::uint64_t cycled = fake.observed().frameCount - sent;
    std::printf("  the engine's cycle (one record per pass):  %10.0f records/s\n", double(cycled) / 2.0);
    // The engine goes first, while the fake it is connected to and the folder it writes into still
    // exist.
    engine.reset();
    fake.stop();
    return 0;
}
