// The fake controller against a plain POSIX client on loopback: what a control centre would see of it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/QZ3xCAN.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace std::chrono_literals;
using kavlo::canmsg3x;
using kavlo::etherdata;
using kavlo::TQZ3xCAN;
using kavlo::testing::FakeController;
using kavlo::testing::FakeControllerScript;
using kavlo::testing::Message;
using kavlo::testing::Observed;
using kavlo::testing::FakeStation;
using kavlo::testing::parseStation;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Qt's decoder skips characters that are not hex digits, so a test may group the digits as it
// likes.
QByteArray fromHex(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex));
}

// The explicit length of 4 is needed: without it QByteArray would stop at the first zero byte and
// hold just the 04. Read as a frame header, these bytes are a length field of 4 with nothing
// behind it.
QByteArray ackBytes() {
    return QByteArray("\x04\x00\x00\x00", 4);
}

// The control centre's side of a frame, built here with the codec and nothing of the fake.
struct Out {
    // In an address the high byte is the zone or controller number and the low byte the device in
    // it: 0x0305 is device 5 of zone 3, and 0x02FC is the control centre's end of link 2.
    std::uint16_t sender, receiver;
    std::uint8_t cmd;
    Bytes data;
    // The defaults let most tests name just sender, receiver, command and data; the wake-up and
    // the station blocks set what follows.
    std::uint8_t flags = 0;
    std::array<std::uint8_t, 2> extra{};
};

// Fills a message record, lets the codec lay it out, and copies the first len bytes out of the
// codec's buffer. The records are put on the heap and value-initialised, so fields not set here go
// out as the type's initial values.
QByteArray frameOf(const Out& o) {
    auto m = std::make_unique<canmsg3x>();
    auto buf = std::make_unique<etherdata>();
    auto codec = std::make_unique<TQZ3xCAN>();
    // len counts the 26 header bytes as well as the data, so a hello with three data bytes has len
    // 29 and a frame without data has 26.
    m->len = static_cast<std::uint16_t>(26 + o.data.size());
    m->flags = o.flags;
    m->chclass = 3;
    m->chnum = 1;
    m->sender = o.sender;
    m->receiver = o.receiver;
    m->cmd = o.cmd;
    m->prio = 5;
    m->extra[0] = o.extra[0];
    m->extra[1] = o.extra[1];
    std::copy(o.data.begin(), o.data.end(), m->data);
    codec->cansenddata(*m, *buf);
    return QByteArray(reinterpret_cast<const char*>(buf->buf), m->len);
}

// The hello of the control centre on link i.
QByteArray hello(int i) {
    // For link 2 the sender is 2 * 256 + 252 = 0x02FC and the receiver 0x0200. The largest link
    // number in use here, 254, gives 0xFEFC, which still fits in 16 bits.
    return frameOf(
        {static_cast<std::uint16_t>(i * 256 + 252), static_cast<std::uint16_t>(i * 256), 164, {16, 0, 255}});
}

QByteArray wakeUp(std::uint8_t own) {
    // A fake counts this as a wake-up; the datagram test sends a frame with the same addresses and
    // command but 0x31 as first data byte, and that one is recorded without being counted. The
    // flags 6 and the two 0xFF extra bytes are given here because Out defaults them to zero.
    return frameOf({0x00FC, 0xFF00, 164, {0x30, 3, own}, 6, {0xFF, 0xFF}});
}

struct Decoded {
    // Zero means the codec took the frame; otherwise it is the code from whichever codec step
    // stopped first.
    int result;
    std::uint16_t len, sender, receiver;
    std::uint8_t cmd, flags, chclass, chnum;
    Bytes data;
};

// Splits what the client read into acknowledgements and frames, decoding frames with the codec.
struct Stream {
    int acks = 0;
    std::vector<Decoded> frames;
    // Bytes at the end that do not make up a whole frame, or that begin with a length below 4.
    QByteArray rest;
};

// Walks the bytes from the front. Every round takes either one 4-byte acknowledgement or one frame
// of the length its first two bytes give, and the loop stops at the first piece that is neither.
// Bytes must begin on a frame boundary, because nothing here searches for one.
Stream split(const QByteArray& bytes) {
    Stream s;
    auto codec = std::make_unique<TQZ3xCAN>();
    auto m = std::make_unique<canmsg3x>();
    qsizetype pos = 0;
    while (bytes.size() - pos >= 4) {
        // The acknowledgement is tested for first because it also reads as a frame of length 4,
        // which would pass the length check below and be handed to the codec.
        if (bytes.mid(pos, 4) == ackBytes()) {
            ++s.acks;
            pos += 4;
            continue;
        }
        // Low byte first: 1d 00 is 29. The casts matter because char may be signed, and a length
        // byte of 0x80 or more would otherwise spread its sign into the high bits.
        const int len =
            static_cast<std::uint8_t>(bytes[pos]) | (static_cast<std::uint8_t>(bytes[pos + 1]) << 8);
        // A length of 0 would leave pos where it is and loop forever, so lengths under 4 end the
        // walk. A frame whose tail has not arrived ends it too and is left in rest.
        if (len < 4 || bytes.size() - pos < len) break;
        // One codec serves the whole walk, so it is reset before each frame and a frame is judged
        // from its own bytes.
        codec->resetin();
        const int r = codec->rawcanin(reinterpret_cast<const std::uint8_t*>(bytes.constData() + pos),
                                      static_cast<std::size_t>(len));
        Decoded d{};
        // rawcanin returns 1 once it holds a complete frame, and canrecdata is called in that case
        // alone. With another return value m is not refilled, so the fields copied below do not
        // belong to this frame and result is the one to look at.
        d.result = r == 1 ? codec->canrecdata(*m) : r;
        d.len = m->len;
        d.sender = m->sender;
        d.receiver = m->receiver;
        d.cmd = m->cmd;
        d.flags = m->flags;
        d.chclass = m->chclass;
        d.chnum = m->chnum;
        // The guard keeps a len below 26 from giving an end pointer in front of the start pointer;
        // such a frame simply gets no data.
        d.data.assign(m->data, m->data + (m->len > 26 ? m->len - 26 : 0));
        s.frames.push_back(d);
        pos += len;
    }
    s.rest = bytes.mid(pos);
    return s;
}

// A plain TCP client, as the control centre's link would be.
class Client {
public:
    ~Client() { close(); }
    // Closes an earlier link first, so one Client can be connected again and again. It leaves eof
    // and lastErrno as they were, and a caller that goes on using read() after a dropped link has
    // to clear eof itself. A colon in host selects IPv6.
    bool connectTo(const std::string& host, std::uint16_t port, int* err = nullptr) {
        close();
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (host.find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
            len = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, host.c_str(), &a->sin_addr);
            len = sizeof(*a);
        }
        m_fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Without this, Nagle's algorithm could hold back a small write until the one before it is
        // acknowledged, and blocks would reach the fake late or merged.
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
            // errno is saved before close(), which makes a system call of its own and may
            // overwrite it.
            if (err) *err = errno;
            close();
            return false;
        }
        return true;
    }
    void close() {
        // The :: picks the system call; a plain close would call this method again. The -1 set
        // below makes a second close() harmless, which matters as connectTo and the destructor
        // both call it.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool send(const QByteArray& b) {
        // MSG_NOSIGNAL turns a write to a link the peer has closed into an error return; the
        // default SIGPIPE would end the whole test program. A short write counts as failure as
        // well.
        return ::send(m_fd, b.constData(), static_cast<std::size_t>(b.size()), MSG_NOSIGNAL) == b.size();
    }
    // One recv of whatever is there within `timeout`; empty on time-out; sets eof/err.
    QByteArray readOnce(std::chrono::milliseconds timeout) {
        pollfd p{m_fd, POLLIN, 0};
        // A time-out and a failing poll both return empty without touching eof, so an empty result
        // by itself does not mean that the link has ended.
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        char buf[65536];
        const ssize_t r = recv(m_fd, buf, sizeof(buf), 0);
        // Zero is an orderly close and leaves lastErrno at 0; a negative result is an error such
        // as ECONNRESET. Both set eof, and the drop test tells them apart by lastErrno.
        if (r <= 0) {
            eof = true;
            lastErrno = r < 0 ? errno : 0;
            return {};
        }
        return QByteArray(buf, r);
    }
    // Reads until `want` bytes arrived, the link ended or `timeout` passed.
    QByteArray read(qsizetype want, std::chrono::milliseconds timeout = 30s) {
        // The time-out covers the whole call and not each block. The result can be longer than
        // want, since one recv takes whatever is there. Tests also call read(1) just to wait for
        // the end of a link: it returns empty with eof set.
        QByteArray all;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (all.size() < want && !eof) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The cast drops fractions of a millisecond, so the loop ends once less than 1 ms is
            // left and poll is not called with a zero or negative time-out. A negative one would
            // make it wait without limit.
            if (left <= 0ms) break;
            all += readOnce(left);
        }
        return all;
    }
    // Everything arriving within `quiet`.
    QByteArray drain(std::chrono::milliseconds quiet = 150ms) {
        QByteArray all;
        // quiet is the longest gap allowed between two blocks, not the total time: with 150 ms,
        // blocks coming every 100 ms keep the loop going. The end of the link stops it too,
        // because readOnce then returns empty.
        for (QByteArray b; !(b = readOnce(quiet)).isEmpty();) all += b;
        return all;
    }
    // Stays set until the user of the object clears it, and while it is set read() returns at
    // once.
    bool eof = false;
    int lastErrno = 0;

private:
    int m_fd = -1;
};

// Stands for the control centre's datagram socket. Its port is known after construction, so a test
// can compare it with the source port the fake recorded or have the fake send to it.
class Udp {
public:
    explicit Udp(const char* host = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        // The port in the address is 0, so the kernel picks a free one and getsockname reads it
        // back. Binding to host also fixes the source address that a receiver sees.
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Udp() { ::close(m_fd); }
    bool sendTo(const char* host, std::uint16_t to, const QByteArray& b) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        inet_pton(AF_INET, host, &a.sin_addr);
        return sendto(m_fd, b.constData(), static_cast<std::size_t>(b.size()), 0,
                      reinterpret_cast<sockaddr*>(&a), sizeof(a)) == b.size();
    }
    QByteArray receive(std::chrono::milliseconds timeout = 30s) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        char buf[65536];
        // One recv takes one datagram, and the buffer is larger than any UDP payload, so nothing
        // is cut off. An empty datagram looks the same as a time-out to the caller.
        const ssize_t r = recv(m_fd, buf, sizeof(buf), 0);
        return r > 0 ? QByteArray(buf, r) : QByteArray();
    }
    std::uint16_t port = 0;

private:
    int m_fd = -1;
};

// Sends `block` and waits until the fake has read it and written everything it answers, so that a
// drain reads the whole answer however late the fake's thread runs. The answers to what a link
// brings are queued while it is read; a job queued after that (the zones set as configured: the
// callers leave them so) runs after them, and the fake counts as sent only once that job and every
// write before it are done.
bool sendAndAwaitAnswer(Client& client, FakeController& fake, const QByteArray& block) {
    // Taken before the send, because the fake's own thread may read the block at once. The wait
    // then asks for this count plus the block's size, so the records must not be cleared in
    // between; the damaged-frames test clears them before it calls.
    const qsizetype before = fake.rawReceived().size();
    if (!client.send(block)) return false;
    if (!fake.waitFor([&](const Observed& o) { return o.raw.size() >= before + block.size(); }, 30s)) return false;
    fake.setZones(fake.config().zones);
    return fake.waitForSent(30s);
}

// Two zones make a hello produce two announcements, which shows that there is one for each. With
// ccNumber 2 the link's addresses are 0x0200 and 0x02FC, matching hello(2).
FakeController::Config controllerConfig() {
    FakeController::Config c;
    c.ccNumber = 2;
    c.zones = {3, 7};
    c.autoAck = true;
    c.udp = true;
    c.udpBroadcast = true;
    return c;
}

class FakeControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
        ASSERT_TRUE(client.connectTo("127.0.0.1", fake.port()));
        // The kernel completes a connect before the fake has accepted it, and until then the fake
        // has no link and its sends return false.
        ASSERT_TRUE(fake.waitForConnection(30s));
    }
    // What the fake sends for `block`, after its acknowledgement.
    Stream exchange(const QByteArray& block) {
        // EXPECT and not ASSERT, since a fatal assertion can be used just in functions returning
        // void. By the time this returns the whole answer has been written, so the short drain
        // below is enough to collect it.
        EXPECT_TRUE(sendAndAwaitAnswer(client, fake, block));
        return split(client.drain(50ms));
    }

    // Declared before the client so that it is destroyed after it: the client's socket closes
    // while the fake still exists.
    FakeController fake{controllerConfig()};
    Client client;
};

// --- hello and acknowledgements ---

TEST_F(FakeControllerTest, HelloIsAckedThenAnsweredWithOneAnnouncementPerZone) {
    // The hello's link number has to agree with ccNumber 2 for the addresses checked below.
    const Stream s = exchange(hello(2));
    EXPECT_EQ(s.acks, 1);
    ASSERT_EQ(s.frames.size(), 2u);
    const std::uint8_t zones[] = {3, 7};
    for (std::size_t k = 0; k < 2; ++k) {
        const Decoded& f = s.frames[k];
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.flags, 0);
        EXPECT_EQ(f.cmd, 164);
        EXPECT_EQ(f.data, (Bytes{17, zones[k], 0}));
        // Each announcement comes from the zone it names: 3 * 256 = 0x0300 for the first and 7 *
        // 256 = 0x0700 for the second, in the order of the configuration.
        EXPECT_EQ(f.sender, zones[k] * 256);
        EXPECT_EQ(f.receiver, 0x02FC);  // the hello's sender
        EXPECT_EQ(f.chclass, 6);
        EXPECT_EQ(f.chnum, 2);
    }
    const auto got = fake.frames();
    // The other direction: the fake's record holds the hello alone, without its own answers, and
    // ties it to link 1, the first one accepted.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].sound());
    EXPECT_EQ(got[0].sender(), 0x02FC);
    EXPECT_EQ(got[0].receiver(), 0x0200);
    EXPECT_EQ(got[0].data(), (Bytes{16, 0, 255}));
    EXPECT_EQ(got[0].connection, 1);
}

TEST(FakeControllerFrames, AnnouncementOnTheWire) {
    FakeController::Config c;
    c.ccNumber = 2;
    // Announcing and encoding need no start and no link. Addresses go low byte first, so 0x02FC is
    // fc 02 on the wire. The non-zero bytes from 4 on give the checksum:
    // 06^02^03^fc^02^a4^05^11^03 = 4a.
    const FakeController fake(c);
    // 29 bytes, kind 0, checksum 0x4A = XOR of bytes 4..28, class 6, number 2, 0x0300 -> 0x02FC, 164.
    EXPECT_EQ(FakeController::encode(fake.announcement(3, 0x02FC)).toHex(),
              QByteArray("1d00004a00000000000000000000000006020003fc02a4050000110300"));
}

TEST_F(FakeControllerTest, EveryBlockIsAcknowledgedOnceWhateverItHolds) {
    // a is 29 bytes and b is 26, so cutting a after 10 bytes falls inside its header.
    const QByteArray a = frameOf({0x02FC, 0x0205, 0x20, {1, 2, 3}});
    const QByteArray b = frameOf({0x02FC, 0x0206, 0x21, {}});
    struct Case {
        const char* what;
        QByteArray block;
        std::size_t framesAfter;
    };
    // The cases build on each other and framesAfter is the running total. Half of a adds nothing,
    // its rest completes it and the b behind it makes 4, and the single byte of b left over at the
    // end starts a fifth frame that is not finished.
    const Case cases[] = {
        {"two whole frames", a + b, 2},
        {"half a frame", a.left(10), 2},
        {"its rest and a whole one", a.mid(10) + b, 4},
        {"a lone length byte", b.left(1), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Stream s = exchange(c.block);
        // The acknowledgement belongs to the block read and not to the frame: two frames in one
        // block get one, and so does a single byte.
        EXPECT_EQ(s.acks, 1);
        EXPECT_TRUE(s.frames.empty());
        EXPECT_TRUE(fake.waitForFrames(c.framesAfter, 30s));
        // The wait is met by at least that many frames; this catches one too many.
        EXPECT_EQ(fake.frames().size(), c.framesAfter);
    }
    const auto got = fake.frames();
    // Index 2 is the frame that came in two blocks, now whole and with a matching checksum.
    EXPECT_EQ(got[2].cmd(), 0x20);
    EXPECT_EQ(got[2].data(), (Bytes{1, 2, 3}));
    EXPECT_TRUE(got[2].sound());
}

TEST_F(FakeControllerTest, AcksFromTheClientAreCountedNotDecoded) {
    const QByteArray f = frameOf({0x02FC, 0x0205, 0x20, {9}});
    const QByteArray block = ackBytes() + f + ackBytes();
    ASSERT_TRUE(client.send(block));
    ASSERT_TRUE(
        fake.waitFor([](const Observed& o) { return o.ackCount() == 2 && o.frames.size() == 1; }, 30s));
    const Observed o = fake.observed();
    // Acknowledgements and frames share one running number, so their order on the wire can be
    // rebuilt: 1 and 3 around the frame with 2. The raw record keeps acknowledgements as well, 4 +
    // 27 + 4 = 35 bytes.
    EXPECT_EQ(o.ackOrders, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(o.frames[0].order, 2u);
    EXPECT_EQ(o.raw, block);
}

TEST_F(FakeControllerTest, DamagedFramesAreRecordedAsTheCodecSeesThem) {
    QByteArray badSum = frameOf({0x02FC, 0x0205, 0x20, {1}});
    // Byte 3 is the checksum. XOR with a non-zero value is certain to change it.
    badSum[3] = static_cast<char>(badSum[3] ^ 0x55);
    QByteArray badKind = frameOf({0x02FC, 0x0205, 0x20, {1}});
    // Byte 2 is the kind. The checksum starts at byte 4, so it still fits and the kind is all that
    // is wrong.
    badKind[2] = 5;
    QByteArray shortFrame = frameOf({0x02FC, 0x0205, 0x20, {}}).left(20);
    shortFrame[0] = 20;
    shortFrame[3] = 0;
    // The length and the checksum over bytes 4 to 19 are made right again, so that the frame being
    // shorter than a 26-byte header is its one defect.
    for (int i = 4; i < 20; ++i) shortFrame[3] = static_cast<char>(shortFrame[3] ^ shortFrame[i]);
    const QByteArray lengthTwo = fromHex("02000000");
    // Sent directly behind the damaged frame in one block, and once more alone afterwards; its
    // command 0x33 tells it from the others, which use 0x20.
    const QByteArray sound = frameOf({0x02FC, 0x0205, 0x33, {}});

    struct Case {
        const char* what;
        QByteArray block;
        int result;
        bool restLost;  // a framing error drops what follows in the same block
        std::uint16_t len;
    };
    const Case cases[] = {
        {"wrong checksum", badSum + sound, 102, true, 27},
        {"kind byte 5", badKind + sound, 101, true, 27},
        {"a 20-byte frame", shortFrame + sound, 0, false, 38},
        {"length field 2", lengthTwo + sound, 103, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts every case from an empty record, so the counts and got[0] below refer to this
        // case's block.
        fake.clearRecords();
        // The whole block taken: a frame after the damaged one is recorded by then, or lost.
        ASSERT_TRUE(sendAndAwaitAnswer(client, fake, c.block));
        ASSERT_TRUE(fake.waitForFrames(1, 30s));
        client.drain(50ms);
        const auto got = fake.frames();
        // Shows whether the frame behind the damaged one survived. After a wrong checksum, kind or
        // length the record ends with the damaged frame; the 20-byte frame can be stepped over by
        // its length, and the sound one is recorded as second.
        ASSERT_EQ(got.size(), c.restLost ? 1u : 2u);
        EXPECT_EQ(got[0].result, c.result);
        // A result of 0 does not make a frame sound: the 20-byte one has 0 and still has to fail
        // here.
        EXPECT_FALSE(got[0].sound());
        // For a bad kind or length field the test asks for the result code and makes no demand on
        // erroneous() or len().
        if (c.result != 101 && c.result != 103) {
            EXPECT_TRUE(got[0].erroneous());
            EXPECT_EQ(got[0].len(), c.len);
        }
        // The next block starts a frame again and is read as such.
        ASSERT_TRUE(client.send(sound));
        ASSERT_TRUE(fake.waitForFrames(got.size() + 1, 30s));
        EXPECT_TRUE(fake.frames().back().sound());
        EXPECT_EQ(fake.frames().back().cmd(), 0x33);
        client.drain(50ms);
    }
}

// --- scripted frames ---

TEST_F(FakeControllerTest, ScriptedFramesDecodeWithTheCodec) {
    Bytes big(200);
    // Values wrap at 256, so index 37 holds 259 - 256 = 3. As 7 and 256 share no factor, no value
    // occurs twice in the 200 bytes, and a shifted or swapped byte would show.
    for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<std::uint8_t>(k * 7);
    struct Case {
        const char* what;
        Message msg;
        std::uint8_t cmd;
        std::uint16_t sender, receiver;
        Bytes data;
    };
    // The expected addresses follow who speaks: a zone's message goes from 0x03xx to 0x03FC, while
    // the controller's own, such as keep-alive, goes from 0x0200 to 0x02FC because ccNumber is 2.
    const Case cases[] = {
        {"status report", fake.statusReport(3, 5, {6, 1}), 71, 0x0305, 0x03FC, {6, 1}},
        {"name request",
         fake.nameRequest(0x0305, {0xA, 0xB, 0xC, 0xD}, 0x000102),
         153,
         0x0305,
         0x03FC,
         {0x40, 0xA, 0xB, 0xC, 0xD, 0x00, 0x01, 0x02}},
        {"routing request", fake.routing(4, 16, 7), 164, 0x0400, 0x04FC, {16, 7, 0}},
        {"keep-alive on", fake.keepAliveSwitch(true), 254, 0x0200, 0x02FC, {1}},
        {"keep-alive off", fake.keepAliveSwitch(false), 254, 0x0200, 0x02FC, {0}},
        {"long command", fake.command(0x42, big), 0x42, 0x0200, 0x02FC, big},
        {"no data", fake.command(0x07, {}), 0x07, 0x0200, 0x02FC, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(fake.send(c.msg));
        // The client has sent nothing here, so no acknowledgement mixes in and the frame's exact
        // size can be asked for: 226 bytes for the long command, 26 for the one without data.
        const QByteArray wire = client.read(static_cast<qsizetype>(26 + c.data.size()));
        const Stream s = split(wire);
        ASSERT_EQ(s.frames.size(), 1u);
        const Decoded& f = s.frames[0];
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.flags, 0);
        EXPECT_EQ(f.cmd, c.cmd);
        EXPECT_EQ(f.sender, c.sender);
        EXPECT_EQ(f.receiver, c.receiver);
        EXPECT_EQ(f.chnum, 2);
        EXPECT_EQ(f.data, c.data);
    }
    // The name request's id sits at message bytes 31..33, high byte first.
    const QByteArray req = FakeController::encode(fake.nameRequest(0x0305, {}, 0x123456));
    // 26 header bytes, the 0x40 and four more bytes come before the id, which puts it at 31. High
    // byte first is the opposite of the address fields in the header.
    EXPECT_EQ(req.mid(31, 3).toHex(), QByteArray("123456"));
}

TEST_F(FakeControllerTest, AMessageRecordIsSentAsItsFirstLenBytesWithoutATime) {
    auto m = std::make_unique<canmsg3x>();
    // 26 header bytes and four data bytes, so data[3] is the last byte that goes out.
    m->len = 30;
    m->cmd = 0x55;
    m->sender = 0x0201;
    m->rxtime = 45000.5;
    m->data[3] = 0xEE;
    m->data[4] = 0x77;  // beyond len: never sent
    ASSERT_TRUE(fake.send(*m));
    const QByteArray wire = client.read(30);
    ASSERT_EQ(wire.size(), 30);
    // The record has a receive time set, yet bytes 8 to 15 must be zero on the wire, and the codec
    // must still accept the frame with its checksum.
    EXPECT_EQ(wire.mid(8, 8), QByteArray(8, '\0'));
    const Stream s = split(wire + client.drain(50ms));
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].result, 0);
    EXPECT_EQ(s.frames[0].data, (Bytes{0, 0, 0, 0xEE}));

    m->len = 25;  // shorter than a header: not a frame
    EXPECT_FALSE(fake.send(*m));
}

TEST_F(FakeControllerTest, PiecesArriveAsSeparateBlocksAndReassemble) {
    // 26 + 34 = 60 bytes, of which the named pieces take 1 + 3 + 20 = 24 and leave 36.
    const QByteArray frame = FakeController::encode(fake.command(0x30, Bytes(34, 0x5A)));
    ASSERT_EQ(frame.size(), 60);
    ASSERT_TRUE(fake.sendInPieces(frame, {1, 3, 20}, 40ms));  // 36 bytes go as a fourth piece
    auto codec = std::make_unique<TQZ3xCAN>();
    std::vector<int> results;
    QByteArray all;
    while (all.size() < frame.size()) {
        // readOnce and not read, so that every block is fed to the codec just as it arrived. The
        // codec is kept across the loop, unlike in split, because joining the pieces is what is
        // tested.
        const QByteArray b = client.readOnce(30s);
        ASSERT_FALSE(b.isEmpty());
        all += b;
        results.push_back(codec->rawcanin(b));
    }
    EXPECT_EQ(all, frame);
    // TCP keeps no block boundaries and may join two pieces even with 40 ms between them, so one
    // merge out of four blocks is tolerated.
    EXPECT_GE(results.size(), 3u);
    EXPECT_EQ(results.back(), 1);
    // rawcanin returns 0 while the frame is unfinished; the 1 may come with the last block and not
    // earlier.
    for (std::size_t k = 0; k + 1 < results.size(); ++k) EXPECT_EQ(results[k], 0);
    auto m = std::make_unique<canmsg3x>();
    EXPECT_EQ(codec->canrecdata(*m), 0);
    EXPECT_EQ(m->cmd, 0x30);
}

TEST_F(FakeControllerTest, RepeatedBlocksArriveWholeAndInOrder) {
    const QByteArray frame = FakeController::encode(fake.statusReport(3, 1, {5}));
    constexpr int times = 10'000;
    ASSERT_TRUE(fake.sendRepeated(frame, times));
    // 10,000 frames of 27 bytes are 270,000 bytes, more than one recv takes, so the read loop has
    // to collect them.
    const QByteArray all = client.read(frame.size() * times, 60s);
    ASSERT_EQ(all.size(), frame.size() * times);
    EXPECT_EQ(all, frame.repeated(times));
    EXPECT_TRUE(fake.waitForSent(30s));
    // The client sent nothing, so there are no acknowledgements in the count and it must equal the
    // frames' bytes exactly.
    EXPECT_EQ(fake.observed().bytesSent, static_cast<std::uint64_t>(all.size()));
}

TEST_F(FakeControllerTest, GarbageNeverStartsAFrame) {
    ASSERT_TRUE(fake.sendGarbage(10));
    const QByteArray g = client.read(10);
    ASSERT_EQ(g.size(), 10);
    auto codec = std::make_unique<TQZ3xCAN>();
    const int r = codec->rawcanin(g);
    // Either the codec is still waiting or it has refused the kind byte; a 1 would mean that it
    // took the garbage for a frame.
    EXPECT_TRUE(r == 0 || r == 101) << r;
    EXPECT_EQ(codec->calcsize(), 0);  // the codec threw it away
    ASSERT_TRUE(fake.sendGarbage(10));
    EXPECT_NE(client.read(10), g);  // a second call sends other bytes
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        const QByteArray x = FakeController::garbage(3, seed);
        // Index 2 is where a frame has its kind byte, and real frames have 0 there. A non-zero
        // value at that place keeps garbage from being read as a frame, so it is checked over many
        // seeds.
        ASSERT_NE(x[2], '\0') << seed;
    }
    // Length and seed alone determine the bytes, so a run can be repeated.
    EXPECT_EQ(FakeController::garbage(16, 9), FakeController::garbage(16, 9));
}

// --- the link ---

TEST_F(FakeControllerTest, DroppedLinkIsSeenAndANewOneIsAccepted) {
    struct Case {
        const char* what;
        bool reset;
        int err;
    };
    // An orderly close makes recv return 0, which readOnce records as errno 0; a reset makes it
    // fail with ECONNRESET.
    const Case cases[] = {{"close", false, 0}, {"reset", true, ECONNRESET}};
    int accepted = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.dropLink(c.reset);
        // No byte is expected. The call waits for the link to end and sets eof.
        client.read(1, 30s);
        EXPECT_TRUE(client.eof);
        EXPECT_EQ(client.lastErrno, c.err);
        EXPECT_TRUE(fake.waitFor([](const Observed& o) { return o.open == 0; }, 30s));
        EXPECT_FALSE(fake.sendRaw(ackBytes()));  // no link: nothing queued
        // connectTo does not clear it, and left set it would make the check in the next round pass
        // without a new drop.
        client.eof = false;
        ASSERT_TRUE(client.connectTo("127.0.0.1", fake.port()));
        // The fake counts links over its whole life, so the second one is waited for in the first
        // round and the third in the next.
        ASSERT_TRUE(fake.waitForConnection(30s, ++accepted));
        EXPECT_EQ(exchange(hello(2)).frames.size(), 2u);
    }
    const Observed o = fake.observed();
    EXPECT_EQ(o.dropped, 2);
    // Ends caused by the fake are counted apart from those caused by the client.
    EXPECT_EQ(o.peerClosed, 0);
}

TEST_F(FakeControllerTest, DropComesAfterWhatWasQueuedBeforeIt) {
    const QByteArray frame = FakeController::encode(fake.command(0x44, Bytes(10, 1)));
    ASSERT_TRUE(fake.sendInPieces(frame, {5}, 50ms));
    fake.dropLink();
    fake.sendRaw(ackBytes());  // the closing link takes nothing more
    // Asks for 4 bytes more than the frame, so that the read goes on until the link ends. Getting
    // exactly the 36 bytes shows that the second piece still went out before the drop and the
    // acknowledgement did not.
    EXPECT_EQ(client.read(frame.size() + 4), frame);
    EXPECT_TRUE(client.eof);
}

TEST_F(FakeControllerTest, ClientCloseIsSeen) {
    client.close();
    EXPECT_TRUE(fake.waitForPeerClose(30s));
    EXPECT_EQ(fake.openConnections(), 0);
}

TEST_F(FakeControllerTest, NewestLinkGetsTheScriptedFrames) {
    // Opened while the fixture's client is still connected, so the fake has two links to choose
    // from.
    Client second;
    ASSERT_TRUE(second.connectTo("127.0.0.1", fake.port()));
    ASSERT_TRUE(fake.waitForConnection(30s, 2));
    ASSERT_TRUE(fake.send(fake.command(0x11, {})));
    EXPECT_EQ(split(second.read(26)).frames.size(), 1u);
    EXPECT_TRUE(client.drain(100ms).isEmpty());
}

TEST_F(FakeControllerTest, RefusedConnectionsAreRefusedUntilLifted) {
    ASSERT_TRUE(fake.refuseConnections(true));
    Client other;
    int err = 0;
    EXPECT_FALSE(other.connectTo("127.0.0.1", fake.port(), &err));
    EXPECT_EQ(err, ECONNREFUSED);
    EXPECT_EQ(exchange(hello(2)).frames.size(), 2u);  // the open link keeps working
    ASSERT_TRUE(fake.refuseConnections(false));
    EXPECT_TRUE(other.connectTo("127.0.0.1", fake.port()));
    // The total is 2, the fixture's link and this one: the refused attempt was not counted.
    EXPECT_TRUE(fake.waitForConnection(30s, 2));
}

TEST_F(FakeControllerTest, SilentFakeRecordsButAnswersNothing) {
    fake.goSilent(true);
    ASSERT_TRUE(client.send(hello(2)));
    // Makes sure that the fake has read the hello before the silence is timed; otherwise the drain
    // could pass because the fake had not yet got round to it.
    ASSERT_TRUE(fake.waitForFrames(1, 30s));
    EXPECT_TRUE(client.drain(300ms).isEmpty());
    ASSERT_TRUE(fake.send(fake.command(0x12, {})));  // scripted sends still go out
    EXPECT_EQ(split(client.read(26)).frames.size(), 1u);
    fake.goSilent(false);
    const Stream s = exchange(hello(2));
    // One acknowledgement and two announcements answer this hello alone, so the one received
    // during the silence was not answered late.
    EXPECT_EQ(s.acks, 1);
    EXPECT_EQ(s.frames.size(), 2u);
}

TEST_F(FakeControllerTest, ZonesCanChangeAndBeAnnouncedUnasked) {
    fake.setZones({9});
    ASSERT_TRUE(fake.announce());
    // 26 + 3 = 29 bytes are one announcement. No hello came before it, so the fake has to know the
    // receiver 0x02FC from its own ccNumber.
    const Stream s = split(client.read(29));
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].data, (Bytes{17, 9, 0}));
    EXPECT_EQ(s.frames[0].receiver, 0x02FC);
}

TEST(FakeControllerLink, SendsWithoutALinkReportFalse) {
    FakeController fake;
    EXPECT_FALSE(fake.sendRaw(ackBytes()));  // not started
    ASSERT_TRUE(fake.start());
    EXPECT_FALSE(fake.send(fake.command(1, {})));
    EXPECT_FALSE(fake.sendRaw(ackBytes()));
    EXPECT_FALSE(fake.sendGarbage(4));
    EXPECT_FALSE(fake.announce());
    // With nothing queued there is nothing to wait for, and the call reports success.
    EXPECT_TRUE(fake.waitForSent(30s));
}

TEST(FakeControllerLink, NoAckUnlessAsked) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    Client client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", fake.port()));
    ASSERT_TRUE(client.send(frameOf({0x01FC, 0x0105, 0x20, {}})));
    ASSERT_TRUE(fake.waitForFrames(1, 30s));
    // A default configuration does not acknowledge. The wait for the frame above makes sure that
    // the fake had the chance to.
    EXPECT_TRUE(client.drain(200ms).isEmpty());
    fake.setAutoAck(true);
    ASSERT_TRUE(client.send(frameOf({0x01FC, 0x0105, 0x20, {}})));
    // The setting takes effect on a link that is already open.
    EXPECT_EQ(client.read(4), ackBytes());
}

TEST(FakeControllerLink, BindsLoopbackOnly) {
    struct Case {
        const char* address;
        bool udpBroadcast;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1", false, true},  {"127.0.0.2", true, true},         {"::1", false, true},
        {"0.0.0.0", false, false},   {"192.0.2.2", false, false},       {"::", false, false},
        {"localhost", false, false}, {"::ffff:10.0.0.1", false, false}, {"::1", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        FakeController::Config config;
        config.address = c.address;
        config.udp = c.udpBroadcast;
        config.udpBroadcast = c.udpBroadcast;
        FakeController fake(config);
        EXPECT_EQ(fake.start(), c.ok) << fake.errorText().toStdString();
        if (!c.ok) {
            EXPECT_FALSE(fake.errorText().isEmpty());
            continue;
        }
        Client client;
        EXPECT_TRUE(client.connectTo(c.address, fake.port()));
        EXPECT_TRUE(fake.waitForConnection(30s));
    }
}

// --- datagrams ---

TEST_F(FakeControllerTest, WakeUpsAreRecordedDirectedAndBroadcast) {
    Udp engine;
    ASSERT_TRUE(engine.sendTo("127.255.255.255", fake.udpPort(), wakeUp(1)));
    ASSERT_TRUE(engine.sendTo("127.0.0.1", fake.udpPort(), wakeUp(1)));
    ASSERT_TRUE(engine.sendTo("127.0.0.1", fake.udpPort(), frameOf({0x00FC, 0xFF00, 164, {0x31, 0, 5}})));
    ASSERT_TRUE(engine.sendTo("127.0.0.1", fake.udpPort(), fromHex("0102")));
    ASSERT_TRUE(fake.waitForDatagrams(4, 30s));
    const auto all = fake.datagrams();
    ASSERT_EQ(all.size(), 4u);
    // Four datagrams but two wake-ups: the 0x31 frame and the two stray bytes are recorded as
    // datagrams without counting as such.
    EXPECT_EQ(fake.wakeUps().size(), 2u);
    int broadcast = 0;
    for (const auto& d : all) {
        EXPECT_EQ(d.sourceAddress, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(d.sourcePort, engine.port);
        broadcast += d.toBroadcast;
    }
    EXPECT_EQ(broadcast, 1);
    // Both wake-ups carry the same bytes, so it does not matter which of them was recorded first.
    // The stray datagram is likewise looked up by its size and not by its place.
    const auto w = fake.wakeUps()[0];
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0].data(), (Bytes{0x30, 3, 1}));
    EXPECT_EQ(w.frames[0].extra(0), 0xFF);
    EXPECT_EQ(w.bytes, wakeUp(1));
    const auto stray =
        std::find_if(all.begin(), all.end(), [](const auto& d) { return d.bytes.size() == 2; });
    ASSERT_NE(stray, all.end());
    EXPECT_TRUE(stray->frames.empty());  // two stray bytes: no frame
}

TEST_F(FakeControllerTest, DatagramsGoToLoopbackPortsOnly) {
    Udp engine;
    const QByteArray a = FakeController::encode(fake.udpAnnouncement({3, 7}));
    ASSERT_TRUE(fake.sendDatagram("127.0.0.1", engine.port, a));
    const QByteArray got = engine.receive();
    ASSERT_EQ(got, a);
    const Stream s = split(got);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].cmd, 164);
    EXPECT_EQ(s.frames[0].chnum, 2);
    // Two leading bytes, the zones 3 and 7, and eight places filled with 255 make a fixed 12 data
    // bytes.
    EXPECT_EQ(s.frames[0].data, (Bytes{0x31, 0, 3, 7, 255, 255, 255, 255, 255, 255, 255, 255}));
    // Destinations off loopback are refused before anything is sent, the limited broadcast
    // included. The IPv6 loopback address is refused here as well.
    EXPECT_FALSE(fake.sendDatagram("192.0.2.1", engine.port, a));
    EXPECT_FALSE(fake.sendDatagram("255.255.255.255", engine.port, a));
    EXPECT_FALSE(fake.sendDatagram("::1", engine.port, a));
}

TEST(FakeControllerDatagrams, SeveralFakesShareTheWakeUpPort) {
    auto config = [](const char* address, std::uint16_t udpPort) {
        FakeController::Config c;
        c.address = address;
        c.udp = true;
        c.udpPort = udpPort;
        c.udpBroadcast = true;
        return c;
    };
    FakeController a(config("127.0.0.2", 0));
    ASSERT_TRUE(a.start()) << a.errorText().toStdString();
    // The first fake was given port 0 and so took a free one; the second asks for that same
    // number. This works because each has an address of its own.
    FakeController b(config("127.0.0.3", a.udpPort()));
    ASSERT_TRUE(b.start()) << b.errorText().toStdString();
    Udp engine;
    ASSERT_TRUE(engine.sendTo("127.255.255.255", a.udpPort(), wakeUp(1)));
    ASSERT_TRUE(engine.sendTo("127.0.0.3", a.udpPort(), wakeUp(1)));
    EXPECT_TRUE(a.waitForWakeUps(1, 30s));
    EXPECT_TRUE(b.waitForWakeUps(2, 30s));
    // The count stays at 1, so this wait has to run out; it is kept short because it costs its
    // full time on every run.
    EXPECT_FALSE(a.waitForWakeUps(2, 200ms));  // the directed one is b's alone
}

// As many fakes as a control centre has links, each on its own loopback address, all listening on
// one wake-up port: one broadcast reaches every one, a directed datagram only its addressee.
TEST(FakeControllerDatagrams, AFullInstallationOfFakes) {
    constexpr int count = 254;
    std::vector<std::unique_ptr<FakeController>> fakes;
    std::uint16_t wakePort = 0;
    for (int i = 1; i <= count; ++i) {
        FakeController::Config c;
        c.address = "127.0.1." + std::to_string(i);
        // Number, zone and last address byte are all i, so an answer from the wrong fake would
        // show in its data.
        c.ccNumber = i;
        c.zones = {static_cast<std::uint8_t>(i)};
        c.udp = true;
        c.udpPort = wakePort;
        c.udpBroadcast = true;
        fakes.push_back(std::make_unique<FakeController>(c));
        ASSERT_TRUE(fakes.back()->start()) << i << ": " << fakes.back()->errorText().toStdString();
        // The first round starts with 0 and gets a free port; from then on every fake is given
        // that one.
        wakePort = fakes.back()->udpPort();
    }
    Udp engine;
    ASSERT_TRUE(engine.sendTo("127.255.255.255", wakePort, wakeUp(1)));
    ASSERT_TRUE(engine.sendTo("127.0.1.77", wakePort, wakeUp(1)));
    std::vector<Client> links(count);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(fakes[i]->waitForWakeUps(i == 76 ? 2 : 1, 30s)) << i + 1;
        ASSERT_TRUE(links[i].connectTo(fakes[i]->address(), fakes[i]->port()));
        ASSERT_TRUE(links[i].send(hello(i + 1)));
    }
    // Reading starts after all hellos are out, so the fakes have their links open and answer side
    // by side. Without autoAck no acknowledgement precedes the answer, and 29 bytes are one
    // announcement.
    for (int i = 0; i < count; ++i) {
        const Stream s = split(links[i].read(29));
        ASSERT_EQ(s.frames.size(), 1u) << i + 1;
        EXPECT_EQ(s.frames[0].data, (Bytes{17, static_cast<std::uint8_t>(i + 1), 0}));
        EXPECT_EQ(fakes[i]->observed().wakeUpCount(), i == 76 ? 2u : 1u);
    }
}

// --- script ---

TEST_F(FakeControllerTest, ScriptLinesReachTheLink) {
    FakeControllerScript script(fake);
    struct Case {
        const char* line;
        std::uint8_t cmd;
        std::uint16_t sender, receiver;
        Bytes data;
    };
    // Number bases differ by field: commands, zones and the name's id are decimal unless written
    // with 0x, addresses and data bytes are hex. So 3fc is 0x03FC, 99 is command 99, aa is 0xAA,
    // and the id 258 is sent as 0, 1, 2. Hex bytes may stand apart or together.
    const Case cases[] = {
        {"send 32 01 ff", 32, 0x0200, 0x02FC, {1, 0xFF}},
        {"send 0x20 01ff", 32, 0x0200, 0x02FC, {1, 0xFF}},
        {"  send 7  ", 7, 0x0200, 0x02FC, {}},
        {"sendfrom 0x0305 3fc 99 aa", 99, 0x0305, 0x03FC, {0xAA}},
        {"status 3 5 06 1", 71, 0x0305, 0x03FC, {6, 1}},
        {"name 0305 258 01 02 03 04", 153, 0x0305, 0x03FC, {0x40, 1, 2, 3, 4, 0, 1, 2}},
        {"route 4 16 7", 164, 0x0400, 0x04FC, {16, 7, 0}},
        {"route 4 33 7 9", 164, 0x0400, 0x04FC, {33, 7, 9}},
        {"keepalive on", 254, 0x0200, 0x02FC, {1}},
        {"announce", 164, 0x0300, 0x02FC, {17, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QString error;
        ASSERT_EQ(script.execute(QString::fromUtf8(c.line), &error), FakeControllerScript::Result::Done)
            << error.toStdString();
        // All of it written (an announcement goes for each zone): the drain below takes the rest.
        ASSERT_TRUE(fake.waitForSent(30s));
        const Stream s = split(client.read(static_cast<qsizetype>(26 + c.data.size())));
        ASSERT_FALSE(s.frames.empty());
        EXPECT_EQ(s.frames[0].result, 0);
        EXPECT_EQ(s.frames[0].cmd, c.cmd);
        EXPECT_EQ(s.frames[0].sender, c.sender);
        EXPECT_EQ(s.frames[0].receiver, c.receiver);
        // For announce this is the first zone's frame; the one for zone 7 is taken by the drain
        // below.
        EXPECT_EQ(s.frames[0].data, c.data);
        client.drain(50ms);
    }
    struct RawCase {
        const char* line;
        QByteArray bytes;
    };
    // Byte grouping is free here too. The pieces line names two pieces of one byte and the last
    // two bytes follow as a third.
    const RawCase raw[] = {
        {"raw 04 00 0000", ackBytes()},
        {"repeat 3 0400 0000", ackBytes().repeated(3)},
        {"pieces 1,1 0x04 0 0 0", ackBytes()},
    };
    for (const RawCase& c : raw) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(script.execute(QString::fromUtf8(c.line)), FakeControllerScript::Result::Done);
        EXPECT_EQ(client.read(c.bytes.size()), c.bytes);
    }
    EXPECT_EQ(script.execute(QStringLiteral("garbage 5")), FakeControllerScript::Result::Done);
    EXPECT_EQ(client.read(5).size(), 5);
    EXPECT_EQ(script.execute(QStringLiteral("drop")), FakeControllerScript::Result::Done);
    // Waits until the link is really gone; the send below would otherwise race with the drop and
    // could still succeed.
    EXPECT_EQ(script.execute(QStringLiteral("waitclose 30000")), FakeControllerScript::Result::Done);
    QString error;
    EXPECT_EQ(script.execute(QStringLiteral("send 1"), &error), FakeControllerScript::Result::Failed);
    EXPECT_EQ(error, QStringLiteral("no link open"));
}

TEST(FakeControllerScriptLines, BadLinesFailWithAReason) {
    FakeController fake;
    ASSERT_TRUE(fake.start());
    FakeControllerScript script(fake);
    // Missing arguments, unknown words, and values just out of range: 300 as a command byte, 123
    // as a data byte, 10000 in hex as a 16-bit address, 0 repeats, 256 as a zone.
    const char* bad[] = {
        "send",        "send 300",   "send 1 zz",       "send 1 123",      "sendfrom 10000 1 1",
        "status 3",    "name 305",   "route 4 16",      "keepalive maybe", "pieces x 01",
        "repeat 0 01", "garbage",    "garbage 0",       "silent",          "drop now",
        "wait -1",     "waitframes", "udpannounce 1 2", "frobnicate",      "zones 256",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        QString error;
        EXPECT_EQ(script.execute(QString::fromUtf8(line), &error), FakeControllerScript::Result::Failed);
        EXPECT_FALSE(error.isEmpty());
    }
    // Empty lines and lines starting with # succeed and do nothing, which lets script files be
    // commented.
    EXPECT_EQ(script.execute(QString()), FakeControllerScript::Result::Done);
    EXPECT_EQ(script.execute(QStringLiteral("# send 1")), FakeControllerScript::Result::Done);
    EXPECT_EQ(script.execute(QStringLiteral("silent on")), FakeControllerScript::Result::Done);
    // No client is connected, so no frame can arrive and the command fails once its 50 ms are
    // over.
    EXPECT_EQ(script.execute(QStringLiteral("waitframes 1 50")), FakeControllerScript::Result::Failed);
    EXPECT_EQ(script.execute(QStringLiteral("quit")), FakeControllerScript::Result::Quit);
}

// --- the standalone program ---

TEST(FakeControllerProgram, RunsAScriptAgainstARealLink) {
    kavlo::testing::TempDir dir;
    const QString script = dir.write(QStringLiteral("script.txt"),
                                     "# one status report, then wait for the hello and drop\n"
                                     "waitconnect 30000\n"
                                     "status 5 1 06\n"
                                     "waitframes 1 30000\n"
                                     "drop\n");
    QProcess p;
    p.start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_controller"),
            {QStringLiteral("--cc"), QStringLiteral("2"), QStringLiteral("--zones"), QStringLiteral("5"),
             QStringLiteral("--script"), script, QStringLiteral("--exit-after-script")});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForReadyRead(30000));
    const QByteArray first = p.readLine().trimmed();
    ASSERT_TRUE(first.startsWith("listening 127.0.0.1 ")) << first.toStdString();
    const auto port = static_cast<std::uint16_t>(first.mid(20).toUInt());
    Client client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", port));
    // 26 + 1 bytes: the status report, which the script sends as soon as waitconnect sees the
    // link.
    Stream s = split(client.read(27, 30s));
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].cmd, 71);
    EXPECT_EQ(s.frames[0].sender, 0x0501);
    ASSERT_TRUE(client.send(hello(2)));
    s = split(client.read(29, 30s));
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].data, (Bytes{17, 5, 0}));
    // The hello satisfies waitframes, the script goes on to drop, and this waits for the end of
    // the link.
    client.read(1, 30s);
    EXPECT_TRUE(client.eof);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_TRUE(out.contains("accepted 1\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("frame 1 #1 result 0 len 29 cmd 164 sender 0x02fc receiver 0x0200"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("dropped 1\n"));
    // The last line of output, so the script ran to its end.
    EXPECT_TRUE(out.endsWith("done\n"));
}

TEST(FakeControllerProgram, ADemoControllerPlaysItsZonesOnlyAndIsSwitchedOffAndOnBySignal) {
    // The demo's controller of CC 2: zone 3's part of the demo's traffic, its stations.
    QProcess p;
    p.start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_controller"),
            {QStringLiteral("--cc"), QStringLiteral("2"), QStringLiteral("--zones"), QStringLiteral("3"),
             QStringLiteral("--stations"), QStringLiteral("3:1,3:2"), QStringLiteral("--play-demo")});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForReadyRead(30000));
    const QByteArray first = p.readLine().trimmed();
    ASSERT_TRUE(first.startsWith("listening 127.0.0.1 ")) << first.toStdString();
    const auto port = static_cast<std::uint16_t>(first.mid(20).toUInt());
    QByteArray printed;
    // Gathers output until line appears or 30 s are over. It waits in slices of 100 ms and keeps
    // what it has read in printed, since the awaited line may come in parts or together with
    // others.
    const auto output = [&](const char* line) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!printed.contains(line) && std::chrono::steady_clock::now() < end) {
            p.waitForReadyRead(100);
            printed += p.readAllStandardOutput();
        }
        return printed.contains(line);
    };
    Client client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", port));
    ASSERT_TRUE(client.send(hello(2)));
    // The round begins with a transport of zone 3 within its first second (prepare 150, its TAN,
    // its data message); everything comes from zone 3, but the controller's own screen texts.
    Stream s = split(client.read(400, 30s));
    // 400 bytes need not end on a frame boundary; split leaves an unfinished last frame in rest
    // and the whole ones are judged.
    ASSERT_GE(s.frames.size(), 3u);
    bool prepared = false;
    for (const Decoded& f : s.frames) {
        if (f.cmd == 168 && f.sender == 0x0200) continue;
        EXPECT_EQ(f.sender >> 8, 3) << "cmd " << int(f.cmd);
        prepared = prepared || f.cmd == 150;
    }
    EXPECT_TRUE(prepared);
    // Switched off: the link drops and connects are refused.
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGUSR1), 0);
    // The signal is handled in the other process at some later moment, so its printed line is
    // awaited before connecting is tried.
    ASSERT_TRUE(output("offline\n"));
    // Asks for far more than will come, so that traffic still under way is read off until the link
    // ends and eof is set.
    client.read(1 << 20, 30s);
    EXPECT_TRUE(client.eof);
    Client refused;
    EXPECT_FALSE(refused.connectTo("127.0.0.1", port));
    // And on again, on the same port.
    ASSERT_EQ(::kill(pid_t(p.processId()), SIGUSR1), 0);
    ASSERT_TRUE(output("online\n"));
    Client again;
    EXPECT_TRUE(again.connectTo("127.0.0.1", port));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    // terminate() sends SIGTERM on Unix; an exit code of 0 means that the program ended in an
    // orderly way on it.
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(FakeControllerProgram, RefusesAnAddressOffLoopback) {
    const QString program = kavlo::testing::programDir() + QStringLiteral("kavlo_fake_controller");
    // The port is above 65535, and --broadcast stands there without the options it goes with.
    // These are usage errors like the addresses, with exit code 2, while failed script commands
    // give 1.
    const QStringList cases[] = {
        {QStringLiteral("--address"), QStringLiteral("0.0.0.0")},
        {QStringLiteral("--address"), QStringLiteral("192.0.2.2")},
        {QStringLiteral("--port"), QStringLiteral("70000")},
        {QStringLiteral("--broadcast")},
    };
    for (const QStringList& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(program, args);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_FALSE(p.readAllStandardError().isEmpty());
    }
}

TEST(FakeControllerProgram, ReadsCommandsFromStandardInput) {
    QProcess p;
    p.start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_controller"),
            {QStringLiteral("--quiet")});
    ASSERT_TRUE(p.waitForStarted(30000));
    p.write("send 1\nfrobnicate\nquit\nsend 2\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);  // two failures: no link, unknown command; nothing after quit
    const QByteArray out = p.readAllStandardOutput();
    EXPECT_TRUE(out.contains("error no link open\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("error unknown command: frobnicate\n"));
    // "send 2" would fail for want of a link just like "send 1", so a count of two shows that
    // nothing after quit was run.
    EXPECT_EQ(out.count("error"), 2);
}

}  // namespace

// --- keypad echo ---

TEST(FakeControllerKeypad, KeysAreAnsweredAsAZoneDisplayDoes) {
    FakeController::Config c;
    c.keypadEcho = true;
    FakeController fake(c);
    ASSERT_TRUE(fake.start());
    Client client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", fake.port()));
    // Sends one key as a display would and returns the frames that come back. Position and text
    // state stay in the fake between calls, so the order of the keys below matters.
    const auto key = [&](std::uint8_t k) {
        Message m;
        m.sender = 0x03FF;
        m.receiver = 0x0300;
        m.cmd = 61;
        m.data = {k};
        EXPECT_TRUE(sendAndAwaitAnswer(client, fake, FakeController::encode(m)));
        return split(client.drain(50ms)).frames;
    };
    auto got = key(':');
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].cmd, 67);
    EXPECT_EQ(got[1].cmd, 63);
    EXPECT_EQ(got[1].data, (Bytes{0x00, 'R', 'e', 'a', 'd', 'y'}));
    EXPECT_EQ(got[2].cmd, 64);
    EXPECT_EQ(got[2].data, (Bytes{0x01}));  // column 0, row 1
    for (const Decoded& f : got) {
        EXPECT_EQ(f.sender, 0x0300);
        EXPECT_EQ(f.receiver, 0x03FF);
    }
    got = key('A');
    ASSERT_EQ(got.size(), 2u);
    // The first byte of a text is its position, column in the high and row in the low half. The
    // letter appears at 0x01, where the key before left the cursor, and the cursor moves on to
    // 0x11: column 1, row 1.
    EXPECT_EQ(got[0].data, (Bytes{0x01, 'A'}));
    EXPECT_EQ(got[1].data, (Bytes{0x11}));
    got = key(13);
    ASSERT_EQ(got.size(), 1u);
    // Key 13 goes back to column 0 and down to row 2, with no text sent.
    EXPECT_EQ(got[0].data, (Bytes{0x02}));
}

// --- stations ---

namespace {

// autoAck is left off, so what split returns here as frames is what the stations and the
// controller say. The four stations cover two that answer normally, one silent and one refusing.
class FakeStationsTest : public ::testing::Test {
protected:
    static FakeController::Config config() {
        FakeController::Config c;
        c.ccNumber = 2;
        c.zones = {3};
        c.stations = {FakeStation{3, 1, 0x060100}, FakeStation{3, 2, 0x051234},
                      FakeStation{3, 5, 0x060000, FakeStation::Answer::Silent},
                      FakeStation{3, 6, 0x060000, FakeStation::Answer::Refuse}};
        return c;
    }
    void SetUp() override {
        ASSERT_TRUE(fake.start()) << fake.errorText().toStdString();
        ASSERT_TRUE(client.connectTo("127.0.0.1", fake.port()));
        ASSERT_TRUE(fake.waitForConnection(30s));
    }
    Stream exchange(const QByteArray& frames) {
        EXPECT_TRUE(sendAndAwaitAnswer(client, fake, frames));
        return split(client.drain(50ms));
    }
    // The frames the engine makes of a queued block for station `dev` of zone 3.
    static QByteArray block(std::uint8_t dev, std::uint8_t seq, const Bytes& payload, int sumDelta = 0) {
        // The start frame carries the payload size in a single byte, so a payload can have at most
        // 255 bytes.
        QByteArray b = frameOf({0x03FC, static_cast<std::uint16_t>(0x0300 | dev), 0xC8,
                                {3, seq, 0x10, 0x80, 0, static_cast<std::uint8_t>(payload.size())}, 1});
        std::uint16_t sum = 0;
        // Ten bytes to a frame: a payload of 251 makes 26 data frames, the last with one byte.
        // They go to 0x03FF and not to the station's own address.
        for (std::size_t i = 0; i < payload.size(); i += 10) {
            const Bytes part(payload.begin() + static_cast<std::ptrdiff_t>(i),
                             payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), i + 10)));
            for (const auto x : part) sum = static_cast<std::uint16_t>(sum + x);
            b += frameOf({0x03FC, 0x03FF, 0xCA, part, 1});
        }
        // The sum is kept to 16 bits and sent high byte first. With the payload 1, 2, 3 it is 6
        // and goes out as 00 06; a sumDelta of 1 makes it 00 07, which no longer fits the data.
        sum = static_cast<std::uint16_t>(sum + sumDelta);
        const QByteArray end = frameOf({0x03FC, static_cast<std::uint16_t>(0x0300 | dev), 0xCE,
                                        {3, seq, static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)}, 1});
        return b + end + end;
    }
    // Picks the stations' own replies, command 0xD0. They are full frames and have nothing to do
    // with the 4-byte acknowledgements counted in Stream::acks.
    static std::vector<Bytes> acks(const Stream& s) {
        std::vector<Bytes> out;
        for (const Decoded& f : s.frames)
            if (f.cmd == 0xD0) out.push_back(f.data);
        return out;
    }

    FakeController fake{config()};
    Client client;
};

}  // namespace

TEST_F(FakeStationsTest, VersionsAfterTheHelloAndWhenAsked) {
    const Stream s = exchange(hello(2));
    std::vector<std::pair<std::uint16_t, Bytes>> versions;
    for (const Decoded& f : s.frames)
        if (f.cmd == 70) {
            EXPECT_EQ(f.receiver, 0x03FC);
            versions.push_back({f.sender, f.data});
        }
    // The last three bytes are the configured firmware, high byte first: 0x051234 gives 5, 0x12,
    // 0x34. The silent and the refusing station report a version too; their setting concerns
    // blocks.
    EXPECT_EQ(versions, (std::vector<std::pair<std::uint16_t, Bytes>>{{0x0301, {4, 0, 0, 0, 6, 1, 0}},
                                                                       {0x0302, {4, 0, 0, 0, 5, 0x12, 0x34}},
                                                                       {0x0305, {4, 0, 0, 0, 6, 0, 0}},
                                                                       {0x0306, {4, 0, 0, 0, 6, 0, 0}}}));
    const Stream q = exchange(frameOf({0x03FC, 0x0302, 70, {4, 1, 0}}));
    // A request addressed to one station is answered by that one and not by the other three.
    ASSERT_EQ(q.frames.size(), 1u);
    EXPECT_EQ(q.frames[0].sender, 0x0302);
    EXPECT_EQ(q.frames[0].data, (Bytes{4, 0, 0, 0, 5, 0x12, 0x34}));
}

TEST_F(FakeStationsTest, BlocksAreAcknowledgedAndRecorded) {
    Bytes payload(251);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 3);
    // Start, then block; the doubled end frame is ignored.
    Stream s = exchange(block(1, 7, payload));
    // The third byte tells the step: 0x11 for the start and 0x21 for the finished block. There is
    // one 0x21 although block() sends the end frame twice.
    EXPECT_EQ(acks(s), (std::vector<Bytes>{{3, 7, 0x11}, {3, 7, 0x21}}));
    s = exchange(block(2, 8, {1, 2, 3}, 1));  // a wrong sum
    // The start is accepted as before, and the sum is judged at the end frame: 0x23 where a good
    // block gets 0x21.
    EXPECT_EQ(acks(s), (std::vector<Bytes>{{3, 8, 0x11}, {3, 8, 0x23}}));
    s = exchange(block(5, 9, {1}));
    EXPECT_TRUE(acks(s).empty());
    s = exchange(block(6, 10, {1}));
    // The refusal comes at the start frame, and the data and end frames that follow draw no
    // further reply.
    EXPECT_EQ(acks(s), (std::vector<Bytes>{{3, 10, 0x12}}));
    // A station of another zone with the same number takes nothing.
    s = exchange(frameOf({0x04FC, 0x0401, 0xC8, {4, 11, 0x10, 0x80, 0, 1}, 1}));
    EXPECT_TRUE(acks(s).empty());

    const Observed o = fake.observed();
    // Two blocks out of five attempts: the silent, the refused and the other zone's leave no
    // record. The one with the wrong sum is kept, with sumMatched false.
    ASSERT_EQ(o.blocks.size(), 2u);
    EXPECT_EQ(o.blocks[0].address, 0x0301);
    EXPECT_EQ(o.blocks[0].kind, 0x80);
    EXPECT_EQ(o.blocks[0].sequence, 7);
    EXPECT_EQ(o.blocks[0].length, 251);
    EXPECT_EQ(o.blocks[0].payload, payload);
    EXPECT_TRUE(o.blocks[0].sumMatched);
    EXPECT_EQ(o.blocks[1].address, 0x0302);
    EXPECT_FALSE(o.blocks[1].sumMatched);
}

TEST(FakeStationsScript, StationsCommandAndOption) {
    // The form is zone:device, then optionally the firmware in hex and the way of answering; left
    // out, they are 0x060100 and Normal. 1000000 fails because in hex it needs more than three
    // bytes.
    const struct {
        const char* text;
        bool ok;
        int zone, dev;
        std::uint32_t fw;
        FakeStation::Answer answer;
    } cases[] = {
        {"3:1", true, 3, 1, 0x060100, FakeStation::Answer::Normal},
        {"3:2:051001", true, 3, 2, 0x051001, FakeStation::Answer::Normal},
        {"4:7:0x060000:silent", true, 4, 7, 0x060000, FakeStation::Answer::Silent},
        {"4:8:060000:refuse", true, 4, 8, 0x060000, FakeStation::Answer::Refuse},
        {"4:8:060000:loud", false, 0, 0, 0, {}},
        {"0:1", false, 0, 0, 0, {}},
        {"3:240", false, 0, 0, 0, {}},
        {"3", false, 0, 0, 0, {}},
        {"3:1:1000000", false, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto s = parseStation(QString::fromLatin1(c.text));
        ASSERT_EQ(s.has_value(), c.ok);
        // For the texts that must fail there is no station to look into.
        if (!s) continue;
        EXPECT_EQ(s->zone, c.zone);
        EXPECT_EQ(s->device, c.dev);
        EXPECT_EQ(s->firmware, c.fw);
        EXPECT_EQ(s->answer, c.answer);
    }
    FakeController fake;
    ASSERT_TRUE(fake.start());
    FakeControllerScript script(fake);
    EXPECT_EQ(script.execute(QStringLiteral("stations 3:1 3:2:051001")), FakeControllerScript::Result::Done);
    // The failing line leaves the list set before it in place: the versions sent below are still
    // those of 3:1 and 3:2.
    EXPECT_EQ(script.execute(QStringLiteral("stations 3:x")), FakeControllerScript::Result::Failed);
    // No link: nothing to report on.
    EXPECT_EQ(script.execute(QStringLiteral("versions")), FakeControllerScript::Result::Failed);
    Client client;
    ASSERT_TRUE(client.connectTo("127.0.0.1", fake.port()));
    ASSERT_TRUE(fake.waitForConnection(30s));
    EXPECT_EQ(script.execute(QStringLiteral("versions")), FakeControllerScript::Result::Done);
    // A version frame is 26 + 7 = 33 bytes, and there are two stations.
    const Stream s = split(client.read(2 * 33));
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_EQ(s.frames[1].sender, 0x0302);
    EXPECT_EQ(s.frames[1].data, (Bytes{4, 0, 0, 0, 5, 0x10, 0x01}));
}

// --- the state a controller reports when its link comes up ---

TEST(FakeControllerStateReport, HelloGetsEveryZonesAndDevicesLastStateAndTheNextLinkGetsItAgain) {
    FakeController::Config c;
    c.ccNumber = 2;
    c.zones = {3, 4};
    c.reportOnHello = true;
    c.devices = {0x0305, 0x0480, 0x0901};  // zone 9 is not this controller's
    // A station is reported as a device too, so 0x0301 appears at the end of the expected lists
    // without being in devices.
    c.stations = {FakeStation{3, 1}};
    FakeController fake(c);
    ASSERT_TRUE(fake.start());
    struct Want {
        std::uint8_t cmd;
        std::uint16_t sender;
        Bytes data;
    };
    // Read in this order: the first bytes, then whatever follows them.
    const auto frames = [](Client& client, qsizetype atLeast) {
        QByteArray got = client.read(atLeast);
        got += client.drain();
        return split(got).frames;
    };
    const auto answer = [&](Client& client) {
        EXPECT_TRUE(sendAndAwaitAnswer(client, fake, hello(2)));
        // Eight frames of at least 26 bytes are a lower bound; the drain in frames collects the
        // data bytes beyond it.
        return frames(client, 8 * 26);
    };
    // Returns nothing, as ASSERT_EQ requires. A wrong count stops it before got is indexed past
    // its end.
    const auto expect = [](const std::vector<Decoded>& got, const std::vector<Want>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].cmd, want[k].cmd);
            EXPECT_EQ(got[k].sender, want[k].sender);
            // Version frames are checked by their sender alone; what they carry depends on the
            // firmware a station has by default.
            if (want[k].cmd != 70) {
                EXPECT_EQ(got[k].data, want[k].data);
            }
            EXPECT_EQ(got[k].chnum, 2);
        }
    };
    Client first;
    ASSERT_TRUE(first.connectTo("127.0.0.1", fake.port()));
    ASSERT_TRUE(fake.waitForConnection(30s));
    // After the announcements and the station's version: running zones, devices without a bit set.
    expect(answer(first), {{164, 0x0300, {17, 3, 0}},
                           {164, 0x0400, {17, 4, 0}},
                           {70, 0x0301, {}},
                           {71, 0x0300, {5, 0, 0}},
                           {71, 0x0400, {5, 0, 0}},
                           {2, 0x0305, {0, 0, 0, 0, 0}},
                           {2, 0x0480, {0, 0, 0, 0, 0}},
                           {2, 0x0301, {0, 0, 0, 0, 0}}});

    // What it sends of its zones and devices is their state from then on; the zone controller's own
    // report about a device (from its device 0) is none.
    ASSERT_TRUE(fake.send(fake.statusReport(3, 0, {1, 2, 0})));
    ASSERT_TRUE(fake.send(fake.deviceStatus(0x0305, {0x20, 0, 0, 0, 1})));
    ASSERT_TRUE(fake.send(fake.deviceStatus(0x0400, {0x80, 0, 0, 0, 0})));
    ASSERT_TRUE(fake.waitForSent(30s));
    // One report of 29 bytes and two of 31 make 91, so the 87 asked for are a lower bound and the
    // drain brings the rest.
    EXPECT_EQ(frames(first, 3 * 29).size(), 3u);
    fake.dropLink();
    first.read(1, 30s);
    EXPECT_TRUE(first.eof);
    // The old link must be closed on the fake's side first, so that the second one is clearly a
    // new link to an idle controller.
    ASSERT_TRUE(fake.waitFor([](const Observed& o) { return o.open == 0; }, 30s));

    Client second;
    ASSERT_TRUE(second.connectTo("127.0.0.1", fake.port()));
    ASSERT_TRUE(fake.waitForConnection(30s, 2));
    // Zone 3 and device 0x0305 now show what was sent on the first link, so the state belongs to
    // the fake and outlives a link. The report from 0x0400 changed nothing: zone 4 keeps 5, 0, 0
    // and no device frame was added.
    const std::vector<Want> again{{164, 0x0300, {17, 3, 0}},
                                  {164, 0x0400, {17, 4, 0}},
                                  {70, 0x0301, {}},
                                  {71, 0x0300, {1, 2, 0}},
                                  {71, 0x0400, {5, 0, 0}},
                                  {2, 0x0305, {0x20, 0, 0, 0, 1}},
                                  {2, 0x0480, {0, 0, 0, 0, 0}},
                                  {2, 0x0301, {0, 0, 0, 0, 0}}};
    expect(answer(second), again);
    // The silence ping is the same message: the same answer.
    expect(answer(second), again);
    // The zones' states alone, on request.
    ASSERT_TRUE(fake.reportZoneStates());
    ASSERT_TRUE(fake.waitForSent(30s));
    // Two frames of 26 + 3 bytes and nothing else: no announcements, versions or devices.
    expect(frames(second, 2 * 29), {{71, 0x0300, {1, 2, 0}}, {71, 0x0400, {5, 0, 0}}});
}
