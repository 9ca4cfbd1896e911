// Frame codec: receive ring, take-out, frame building and message comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"

using namespace kavlo;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The half day has an exact binary value, so the tests can compare a stored time with == and even
// byte by byte.
constexpr TDateTime PinnedNow = 46000.5;

// The range is half open and yields 0 when it is empty, which is why a frame of exactly four bytes
// carries checksum 0.
std::uint8_t xorRange(const std::uint8_t* p, std::size_t from, std::size_t to) {
    std::uint8_t x = 0;
    for (std::size_t i = from; i < to; ++i) x ^= p[i];
    return x;
}

// A sound frame of `len` bytes (kind 0, correct checksum) whose other bytes follow `seed`.
Bytes frame(std::size_t len, std::uint8_t seed = 1) {
    // The length, low byte first, the kind and the checksum overwrite the pattern. The checksum
    // comes last, because it covers byte 4 onwards. A test that changes any of those bytes later
    // has to compute it again. The length field has 16 bits, so 65535 is the longest frame this
    // can describe.
    Bytes f(len);
    for (std::size_t i = 0; i < len; ++i) f[i] = static_cast<std::uint8_t>(seed + i * 7);
    if (len > 0) f[0] = static_cast<std::uint8_t>(len & 0xFF);
    if (len > 1) f[1] = static_cast<std::uint8_t>(len >> 8);
    if (len > 2) f[2] = 0;
    if (len > 3) f[3] = xorRange(f.data(), 4, len);
    return f;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The message has room for a 65,535-byte frame, so it lives on the heap. A fill other than 0 lets
// a test see which bytes a call left alone.
std::unique_ptr<canmsg3x> newMessage(std::uint8_t fill = 0) {
    auto m = std::make_unique<canmsg3x>();
    std::memset(m.get(), fill, sizeof(canmsg3x));
    return m;
}

// The tests treat a message's memory as the frame itself: length in bytes 0 and 1, kind in 2,
// checksum in 3, flags in 4, the receive time in 8 to 15 and data from byte 26. A changed struct
// layout would break these comparisons.
const std::uint8_t* bytesOf(const canmsg3x& m) {
    return reinterpret_cast<const std::uint8_t*>(&m);
}

// What a stored message's checksum must be: XOR over its own bytes 4 .. len-1.
std::uint8_t ownChecksum(const canmsg3x& m) {
    return xorRange(bytesOf(m), 4, m.len);
}

// Gives tests a way to put bytes in the ring that the append path would have rejected.
class RingAccess : public TQZ3xCAN {
public:
    // Writes past the ring's end continue at index 0 through the mask. The block must be shorter
    // than the ring: at full size both indices would be equal, which reads as empty.
    void place(std::int32_t at, const Bytes& b) {
        for (std::size_t i = 0; i < b.size(); ++i) m_ring.buf[(at + i) & RingMask] = b[i];
        m_ring.rdidx = at;
        m_ring.wridx = static_cast<std::int32_t>((at + b.size()) & RingMask);
    }
};

// Each test gets a fresh codec with both ring indices at 0 and a zeroed message. The clock stands
// still during a test so that receive times are predictable, and it is released afterwards so that
// later tests do not inherit it.
class CanCodec : public ::testing::Test {
protected:
    void SetUp() override { clock::setNow(PinnedNow); }
    void TearDown() override { clock::setNow(std::nullopt); }

    int feed(const Bytes& b) { return codec->rawcanin(b.data(), b.size()); }

    // Moves both ring indices to `pos` by passing sound frames through.
    void advanceTo(std::int32_t pos) {
        // The codec must still be at index 0, since the sum of the frame lengths is the position
        // reached.
        std::int32_t rem = pos;
        while (rem > 0) {
            std::int32_t n = std::min<std::int32_t>(rem, 60000);
            // Never leaves a rest shorter than a 26-byte header, which would come out as a marked
            // short message. With 60010 to go, 60000 would leave 10, so 59984 is sent first and 26
            // remain.
            if (rem - n > 0 && rem - n < 26) n = rem - 26;
            ASSERT_EQ(feed(frame(static_cast<std::size_t>(n))), 1);
            ASSERT_EQ(codec->canrecdata(*msg), 0);
            rem -= n;
        }
        ASSERT_EQ(codec->receiveRing().rdidx, pos);
        ASSERT_EQ(codec->receiveRing().wridx, pos);
    }

    std::unique_ptr<TQZ3xCAN> codec = std::make_unique<TQZ3xCAN>();
    std::unique_ptr<canmsg3x> msg = newMessage();
};

// --- appending blocks ---

struct BlockCase {
    std::string name;
    std::vector<Bytes> blocks;
    // One entry per block. The blocks of a case go in one after another without a reset, so a
    // result depends on what is already buffered.
    std::vector<int> results;  // of rawcanin per block
    std::int32_t bufferedAfter;
};

// The checksum byte can stay 0 here, because appending a block does not check it.
Bytes header(std::uint16_t len, std::uint8_t kind) {
    return {static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(len >> 8), kind, 0};
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + from, b.begin() + to);
}

// The result describes the frame at the head of the ring: 0 while it is incomplete, 1 once it is
// whole, 101 if it is whole but its kind is not 0. The kind is looked at once four bytes are
// there, so three bytes with kind 5 stay buffered, while four bytes with kind 5 empty the ring and
// still give 0. A length field of 3 counts as whole, since four buffered bytes already exceed it.
TEST_F(CanCodec, AppendResultsFollowTheFirstBufferedFrame) {
    const Bytes f29 = frame(29);
    const Bytes f64 = frame(64, 9);
    Bytes bad29 = f29;
    bad29[2] = 5;
    const std::vector<BlockCase> cases = {
        {"two frames in one block", {concat({f29, f64})}, {1}, 93},
        {"split over three blocks", {slice(f29, 0, 3), slice(f29, 3, 20), slice(f29, 20, 29)}, {0, 0, 1}, 29},
        {"header only, kind 0", {header(29, 0)}, {0}, 4},
        {"header only, bad kind: emptied but 0", {header(29, 5)}, {0}, 0},
        {"whole frame with bad kind", {bad29}, {101}, 0},
        {"bad kind behind a sound frame is not looked at", {concat({f29, bad29})}, {1}, 58},
        {"fewer than four bytes", {Bytes{29, 0, 5}}, {0}, 3},
        {"length field below the header", {Bytes{3, 0, 0, 0}}, {1}, 4},
        {"frame plus start of the next", {concat({f29, slice(f64, 0, 10)})}, {1}, 39},
        {"empty block on empty ring", {Bytes{}}, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec->resetin();
        ASSERT_EQ(c.blocks.size(), c.results.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i) EXPECT_EQ(feed(c.blocks[i]), c.results[i]) << i;
        EXPECT_EQ(codec->calcsize(), c.bufferedAfter);
    }
}

// The 40-byte frame arrives as 10 and 30 bytes. The comparison starts at byte 16 because taking
// the message out writes the receive time into bytes 8 to 15.
TEST_F(CanCodec, QByteArrayAppendMatchesRawAppend) {
    const Bytes f = frame(40);
    const QByteArray b(reinterpret_cast<const char*>(f.data()), static_cast<int>(f.size()));
    EXPECT_EQ(codec->rawcanin(b.left(10)), 0);
    EXPECT_EQ(codec->rawcanin(b.mid(10)), 1);
    ASSERT_EQ(codec->canrecdata(*msg), 0);
    EXPECT_EQ(0, std::memcmp(bytesOf(*msg) + 16, f.data() + 16, f.size() - 16));
}

// Equal indices mean an empty ring, so one of its 131,072 bytes has to stay free. With 131070
// buffered, one more byte fits, while two would make the full ring look empty and are refused with
// 100.
TEST_F(CanCodec, BlockThatLeavesNoFreeByteIsRefusedAndRingUnchanged) {
    struct Case {
        std::size_t alreadyBuffered, blockSize;
        int expected;
    };
    const std::vector<Case> cases = {
        {131070, 2, 100},    {131070, 1, 1},    {0, 131072, 100}, {0, 131071, 1},
        {65535, 65537, 100}, {65535, 65536, 1}, {131071, 1, 100}, {70000, 200000, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.alreadyBuffered) + " + " + std::to_string(c.blockSize));
        codec->resetin();
        // A 65,535-byte frame heads the ring; the rest is just bytes behind it.
        Bytes first(c.alreadyBuffered, 0x5A);
        const Bytes head = frame(65535);
        if (!first.empty()) {
            // A buffered amount below 65535 would hold a cut-off head frame; the larger ones hold
            // the whole frame followed by filler.
            std::memcpy(first.data(), head.data(), std::min(first.size(), head.size()));
            ASSERT_NE(feed(first), 100);
        }
        // This is a copy of the whole ring, so the buffer itself can be compared after a refusal
        // and not just the indices.
        const etherdata before = codec->receiveRing();
        Bytes block(c.blockSize, 0x33);
        // On an empty ring the block's own start is the head frame. Left as filler, its kind byte
        // would be 0x33 and the append would empty the ring instead of keeping the bytes.
        if (c.alreadyBuffered == 0)
            std::memcpy(block.data(), head.data(), std::min(block.size(), head.size()));
        EXPECT_EQ(feed(block), c.expected);
        if (c.expected == 100) {
            EXPECT_EQ(codec->receiveRing().rdidx, before.rdidx);
            EXPECT_EQ(codec->receiveRing().wridx, before.wridx);
            EXPECT_EQ(0, std::memcmp(codec->receiveRing().buf, before.buf, sizeof(before.buf)));
        } else {
            EXPECT_EQ(codec->calcsize(), static_cast<std::int32_t>(c.alreadyBuffered + c.blockSize));
        }
    }
}

// --- taking messages out ---

TEST_F(CanCodec, TakeOutCopiesTheFrameAndStampsTheTime) {
    // 26 is a header without data and 65535 the largest value the length field can hold.
    const std::vector<std::size_t> lengths = {26, 29, 38, 64, 300, 1460, 65535};
    for (std::size_t len : lengths) {
        SCOPED_TRACE(len);
        codec->resetin();
        // The fill shows up again in the link number, which proves that take-out does not write
        // it.
        auto m = newMessage(0xEE);
        const Bytes f = frame(len, static_cast<std::uint8_t>(len));
        ASSERT_EQ(feed(f), 1);
        EXPECT_EQ(codec->canrecdata(*m), 0);
        EXPECT_EQ(m->len, len);
        EXPECT_EQ(m->rxtime, PinnedNow);
        // Everything but the time and the checksum over it is the frame as received.
        EXPECT_EQ(0, std::memcmp(bytesOf(*m), f.data(), 3));
        EXPECT_EQ(0, std::memcmp(bytesOf(*m) + 4, f.data() + 4, 4));
        EXPECT_EQ(0, std::memcmp(bytesOf(*m) + 16, f.data() + 16, len - 16));
        // An error mark set by the sender must survive. For length 1460 the seed is 180, so byte 4
        // is 180 + 28 = 208 (0xD0), which has the 0x80 bit although the frame is sound.
        EXPECT_EQ(m->flags & TQZ3xCAN::FlagErroneous, f[4] & 0x80);
        EXPECT_EQ(m->chksum, ownChecksum(*m));
        EXPECT_EQ(m->ccnr, 0xEE) << "the link number is the caller's";
        EXPECT_EQ(codec->calcsize(), 0);
    }
}

// A take-out result covers two things: the message just taken and what waits behind it. 1 means
// another whole frame is ready, 0 that none is, 101 that a kind byte is bad and 102 that the taken
// frame's checksum is wrong. After 101 or 102 the ring is empty, because frame boundaries behind
// the error can no longer be relied on.
TEST_F(CanCodec, SequencesOfTakeOutResults) {
    const Bytes f29 = frame(29);
    const Bytes f64 = frame(64, 3);
    Bytes badSum = f29;
    badSum[3] ^= 0x01;
    // With length 4 this frame is whole from its header alone, so its bad kind is reported as 101.
    // The same kind in the header of a 29-byte frame empties the ring but gives 0.
    const Bytes nextBadKind{4, 0, 5, 0};
    struct Case {
        std::string name;
        Bytes block;
        std::vector<int> results;  // canrecdata results in turn
        std::int32_t bufferedAfter;
    };
    const std::vector<Case> cases = {
        {"two frames", concat({f29, f64}), {1, 0}, 0},
        {"three frames", concat({f64, f29, f64}), {1, 1, 0}, 0},
        {"frame then part of the next", concat({f29, slice(f64, 0, 30)}), {0}, 30},
        {"next frame has a bad kind byte", concat({f29, nextBadKind}), {101}, 0},
        {"next frame's bad kind, not whole yet", concat({f29, header(29, 5)}), {0}, 0},
        {"bad checksum drops what follows", concat({badSum, f64}), {102}, 0},
        {"sound, then bad checksum", concat({f64, badSum, f29}), {1, 102}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec->resetin();
        // Even the block that begins with a wrong checksum gives 1, since the checksum is checked
        // at take-out.
        ASSERT_EQ(feed(c.block), 1);
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(codec->canrecdata(*msg), c.results[i]) << "call " << i;
            EXPECT_EQ(msg->chksum, ownChecksum(*msg));
        }
        EXPECT_EQ(codec->calcsize(), c.bufferedAfter);
    }
}

// Here 101 is about the following frame. The message handed over is sound and must be used by the
// caller despite the nonzero result.
TEST_F(CanCodec, SoundMessageBeforeABadKindIsNotMarked) {
    const Bytes f = frame(40);
    ASSERT_EQ(feed(concat({f, Bytes{4, 0, 9, 0}})), 1);
    EXPECT_EQ(codec->canrecdata(*msg), 101);
    EXPECT_EQ(msg->flags & TQZ3xCAN::FlagErroneous, 0);
    EXPECT_EQ(msg->len, 40);
    EXPECT_EQ(0, std::memcmp(bytesOf(*msg) + 16, f.data() + 16, 24));
    EXPECT_EQ(codec->calcsize(), 0);
}

TEST_F(CanCodec, WrongChecksumMarksAndRechecksumsTheMessage) {
    Bytes f = frame(50, 4);
    f[4] = 0x01;  // long-frame flag passes through
    // Computed after byte 4 was changed, because the flags belong to the checksum. Flipping one
    // bit of the right value then makes it the sole error.
    f[3] = static_cast<std::uint8_t>(xorRange(f.data(), 4, 50) ^ 0x40);
    ASSERT_EQ(feed(concat({f, frame(29)})), 1);
    EXPECT_EQ(codec->canrecdata(*msg), 102);
    // The sender's 0x01 is kept and 0x80 is added to it.
    EXPECT_EQ(msg->flags, 0x81);
    EXPECT_EQ(msg->len, 50);
    EXPECT_EQ(msg->chksum, ownChecksum(*msg));
    EXPECT_EQ(codec->calcsize(), 0);
}

// An append would answer 101 and empty the ring, so the frame is placed directly. It starts 12
// bytes before the ring's end and wraps. Byte 2 is outside the checksum, so the sum still fits and
// the kind alone causes the 101.
TEST_F(CanCodec, BadKindOfTheTakenFrameMarksIt) {
    RingAccess ring;
    Bytes f = frame(30);
    f[2] = 7;
    ring.place(131060, concat({f, frame(29)}));
    EXPECT_EQ(ring.canrecdata(*msg), 101);
    EXPECT_EQ(msg->kind, 7);
    EXPECT_NE(msg->flags & TQZ3xCAN::FlagErroneous, 0);
    EXPECT_EQ(msg->chksum, ownChecksum(*msg));
    EXPECT_EQ(ring.calcsize(), 0);
}

// Frames shorter than a header come out as marked 38-byte messages whose bytes beyond the frame are
// zero, whatever the message buffer held before.
TEST_F(CanCodec, ShortFramesBecomeMarked38ByteMessagesWithoutStaleBytes) {
    struct Case {
        // Lengths 0 and 1 give 103 and empty the ring. From 2 on the ring advances by the frame's
        // own length, not by the 38 bytes of the message: length 2 with four bytes buffered leaves
        // 2.
        std::size_t len;
        Bytes trailer;  // bytes after the frame in the same block
        int result;
        std::int32_t bufferedAfter;
    };
    const std::vector<Case> cases = {
        {0, {0, 0, 0, 0, 0}, 103, 0},  // would never advance the ring
        {1, {0, 0, 0, 0}, 103, 0},
        {2, {0, 0x66}, 0, 2},  // bytes of the next frame are not this one's kind or checksum
        {3, {0x55}, 0, 1},
        {4, {}, 0, 0},
        {5, {}, 0, 0},
        {16, {}, 0, 0},
        {20, {}, 0, 0},
        {25, {}, 0, 0},
        {20, frame(29), 1, 29},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        codec->resetin();
        Bytes f = frame(c.len, 0x21);
        // A frame of four bytes or fewer has no flags byte to set. For the longer ones the
        // checksum is made anew, as otherwise the result would be 102.
        if (c.len > 4) {
            f[4] = 0x01;
            f[3] = xorRange(f.data(), 4, c.len);
        }
        // Frame and trailer go in together, because a frame counts as whole only once four bytes
        // are buffered, even if its length is smaller.
        ASSERT_EQ(feed(concat({f, c.trailer})), 1);
        auto m = newMessage(0xAA);
        EXPECT_EQ(codec->canrecdata(*m), c.result);
        EXPECT_EQ(codec->calcsize(), c.bufferedAfter);

        // Built in the order the bytes depend on each other: frame bytes over zeros, then length,
        // flags and time, and the checksum last because it covers flags and time. For a 20-byte
        // frame, bytes 20 to 37 stay 0 and bytes 8 to 15 give way to the time.
        Bytes expected(38, 0);
        std::copy(f.begin(), f.end(), expected.begin());
        expected[0] = 38;
        expected[1] = 0;
        expected[4] = static_cast<std::uint8_t>((c.len > 4 ? 0x01 : 0) | 0x80);
        std::memcpy(expected.data() + 8, &PinnedNow, 8);
        expected[3] = xorRange(expected.data(), 4, 38);
        EXPECT_EQ(Bytes(bytesOf(*m), bytesOf(*m) + 38), expected);
    }
}

// canrecdata also returns 0 after delivering the last message, so a caller can tell the two apart
// only by the length, which is set to 0 when there is none. A partial frame stays in the ring for
// later blocks to complete.
TEST_F(CanCodec, EmptyOrPartialRingGivesNoMessage) {
    struct Case {
        std::string name;
        Bytes block;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {29}},
        {"three bytes", {29, 0, 0}},
        {"header of a longer frame", header(29, 0)},
        {"most of a frame", slice(frame(300), 0, 299)},
        {"length above what is buffered", header(65535, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec->resetin();
        if (!c.block.empty()) {
            ASSERT_EQ(feed(c.block), 0);
        }
        auto m = newMessage(0x77);
        const etherdata before = codec->receiveRing();
        EXPECT_EQ(codec->canrecdata(*m), 0);
        EXPECT_EQ(m->len, 0);
        EXPECT_EQ(m->flags, 0x77) << "nothing else of the buffer is touched";
        EXPECT_EQ(codec->receiveRing().rdidx, before.rdidx);
        EXPECT_EQ(codec->receiveRing().wridx, before.wridx);
    }
}

// --- the ring's end ---

TEST_F(CanCodec, FramesAcrossTheRingEnd) {
    struct Case {
        std::int32_t bytesBeforeEnd;  // where the frame starts, counted back from the end
        std::size_t len;
    };
    // Starting 1 byte before the end splits the length field itself across the wrap. A 29-byte
    // frame starting 29 before the end finishes exactly there, so the next frame begins at index
    // 0.
    const std::vector<Case> cases = {
        {1, 29},  {2, 29},  {3, 29},  {4, 29},    {5, 29},    {28, 29},
        {29, 29}, {30, 29}, {1, 300}, {100, 300}, {1, 65535}, {40000, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytesBeforeEnd) + "/" + std::to_string(c.len));
        // A new codec is needed for each case because advanceTo counts from index 0.
        codec = std::make_unique<TQZ3xCAN>();
        advanceTo(TQZ3xCAN::RingSize - c.bytesBeforeEnd);
        const Bytes f = frame(c.len, static_cast<std::uint8_t>(c.bytesBeforeEnd));
        const Bytes next = frame(26, 2);
        // Two blocks, so the split within the append differs from the wrap.
        ASSERT_EQ(feed(slice(f, 0, 2)), 0);
        ASSERT_EQ(feed(concat({slice(f, 2, c.len), next})), 1);
        EXPECT_EQ(codec->calcsize(), static_cast<std::int32_t>(c.len + 26));
        ASSERT_EQ(codec->canrecdata(*msg), 1);
        EXPECT_EQ(msg->len, c.len);
        EXPECT_EQ(0, std::memcmp(bytesOf(*msg) + 16, f.data() + 16, c.len - 16));
        EXPECT_EQ(msg->chksum, ownChecksum(*msg));
        EXPECT_EQ(codec->canrecdata(*msg), 0);
        EXPECT_EQ(msg->len, 26);
        EXPECT_EQ(codec->calcsize(), 0);
        // The read index has to be wrapped as well, not just the buffer accesses.
        EXPECT_LT(codec->receiveRing().rdidx, TQZ3xCAN::RingSize);
    }
}

TEST_F(CanCodec, ChecksumOfABufferReadsAcrossItsEnd) {
    auto ring = std::make_unique<etherdata>();
    std::memset(ring.get(), 0, sizeof(etherdata));
    const Bytes f = frame(100, 5);
    // The write index stays 0 throughout, so the length must come from the frame's first two
    // bytes. At 131071 those two bytes lie at opposite ends of the buffer.
    for (std::int32_t start : {0, 131000, 131068, 131070, 131071}) {
        SCOPED_TRACE(start);
        for (std::size_t i = 0; i < f.size(); ++i) ring->buf[(start + i) & TQZ3xCAN::RingMask] = f[i];
        ring->rdidx = start;
        EXPECT_EQ(codec->calcchecksum(*ring), f[3]);
    }
}

// --- building frames ---

TEST_F(CanCodec, BuiltFrameCarriesItsChecksumWhateverTheRing) {
    // The receive ring holds a partial frame at an odd place: building must not look at it.
    advanceTo(131000);
    // These 150 bytes start at 131000 and wrap, 72 before the end and 78 after it. The same 150
    // must still be buffered when all frames have been built.
    ASSERT_EQ(feed(slice(frame(200), 0, 150)), 0);
    auto out = std::make_unique<etherdata>();
    std::memset(out.get(), 0xCC, sizeof(etherdata));
    // A leftover read index and the 0xCC fill must have no influence: a built frame starts at
    // index 0.
    out->rdidx = 77777;
    for (std::size_t len : {std::size_t{29}, std::size_t{26}, std::size_t{300}, std::size_t{65535}}) {
        SCOPED_TRACE(len);
        auto m = newMessage();
        Bytes f = frame(len, 0x3C);
        std::memcpy(m.get(), f.data(), len);
        // The old checksum is wrong on purpose and the changed time alters bytes it covers, so
        // building has to compute a new one. That goes into the output, while the message's own
        // checksum byte is set to 0.
        m->chksum = 0x99;
        m->rxtime = 0;
        codec->cansenddata(*m, *out);
        EXPECT_EQ(m->chksum, 0);
        EXPECT_EQ(out->rdidx, 0);
        EXPECT_EQ(out->wridx, static_cast<std::int32_t>(len));
        EXPECT_EQ(out->buf[3], xorRange(bytesOf(*m), 4, len));
        EXPECT_EQ(0, std::memcmp(out->buf + 4, bytesOf(*m) + 4, len - 4));
        EXPECT_EQ(0, std::memcmp(out->buf, bytesOf(*m), 3));

        // What goes out comes back in sound.
        auto peer = std::make_unique<TQZ3xCAN>();
        auto back = newMessage();
        // The output is one unwrapped block from index 0, so its write index serves as the byte
        // count.
        ASSERT_EQ(peer->rawcanin(out->buf, static_cast<std::size_t>(out->wridx)), 1);
        EXPECT_EQ(peer->canrecdata(*back), 0);
        EXPECT_EQ(back->flags, m->flags);
        EXPECT_EQ(0, std::memcmp(bytesOf(*back) + 16, out->buf + 16, len - 16));
    }
    EXPECT_EQ(codec->calcsize(), 150);
}

// calccanchecksum changes its argument when the length is below 26: 25 with flags 0x01 becomes 38
// with 0x81, and the sum covers the enlarged message. From 26 on, length and flags stay as they
// are. The sum is returned and not stored.
TEST_F(CanCodec, MessageChecksumPadsShortMessages) {
    struct Case {
        std::uint16_t len;
        std::uint8_t flags;
        std::uint16_t lenAfter;
        std::uint8_t flagsAfter;
    };
    const std::vector<Case> cases = {
        {0, 0x00, 38, 0x80},  {25, 0x01, 38, 0x81},       {26, 0x01, 26, 0x01},
        {29, 0x06, 29, 0x06}, {65535, 0x80, 65535, 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        auto m = newMessage();
        auto* raw = reinterpret_cast<std::uint8_t*>(m.get());
        // A varying pattern over the whole struct makes a sum over too few or too many bytes
        // differ in general.
        for (std::size_t i = 0; i < sizeof(canmsg3x); ++i) raw[i] = static_cast<std::uint8_t>(i * 13);
        m->len = c.len;
        m->flags = c.flags;
        m->chksum = 0x5D;
        const std::uint8_t sum = codec->calccanchecksum(*m);
        EXPECT_EQ(m->len, c.lenAfter);
        EXPECT_EQ(m->flags, c.flagsAfter);
        EXPECT_EQ(sum, xorRange(bytesOf(*m), 4, c.lenAfter));
        EXPECT_EQ(m->chksum, 0x5D) << "the checksum byte is not part of it";
    }
}

// --- comparing ---

TEST_F(CanCodec, MessageDifferenceMask) {
    using Edit = void (*)(canmsg3x&);
    // The mask has one bit per kind of difference, and several differences are combined. Bit 0x04
    // is absent here, because this comparison ignores the checksum; that is why a difference in
    // everything compared gives 0xFB and not 0xFF.
    struct Case {
        std::string name;
        Edit edit;
        std::uint16_t mask;
    };
    const std::vector<Case> cases = {
        {"same", [](canmsg3x&) {}, 0},
        {"sender", [](canmsg3x& m) { m.sender ^= 0x0100; }, 0x01},
        {"receiver", [](canmsg3x& m) { m.receiver ^= 1; }, 0x02},
        {"command", [](canmsg3x& m) { m.cmd ^= 1; }, 0x08},
        {"length", [](canmsg3x& m) { m.len = 31; }, 0x10},
        {"flags", [](canmsg3x& m) { m.flags ^= 0x80; }, 0x20},
        {"first data byte", [](canmsg3x& m) { m.data[0] ^= 1; }, 0x40},
        {"last data byte", [](canmsg3x& m) { m.data[3] ^= 1; }, 0x40},
        {"data byte beyond the length", [](canmsg3x& m) { m.data[4] ^= 1; }, 0},
        {"link number", [](canmsg3x& m) { m.ccnr ^= 1; }, 0x80},
        {"data[0] and priority",
         [](canmsg3x& m) {
             m.data[0] ^= 1;
             m.prio ^= 1;
         },
         0x40},
        {"not compared",
         [](canmsg3x& m) {
             m.prio = 9;
             m.rxtime = 1;
             m.aux[1] = 3;
             m.extra[0] = 4;
             m.chclass = 5;
             m.chnum = 6;
             m.kind = 1;
             m.chksum ^= 0xFF;
         },
         0},
        {"all compared",
         [](canmsg3x& m) {
             m.sender ^= 1;
             m.receiver ^= 1;
             m.cmd ^= 1;
             m.len = 40;
             m.flags ^= 1;
             m.data[1] ^= 1;
             m.ccnr ^= 1;
         },
         0xFB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = newMessage();
        // Length 30 leaves 30 - 26 = 4 data bytes, so data[3] is the last one compared and data[4]
        // is already outside.
        const Bytes f = frame(30, 0x11);
        std::memcpy(a.get(), f.data(), f.size());
        a->ccnr = 3;
        auto b = newMessage();
        std::memcpy(b.get(), a.get(), sizeof(canmsg3x));
        c.edit(*b);
        EXPECT_EQ(codec->VglMSG(*a, *b), c.mask);
    }
}

// Subtracting the header from a length of 20 must not wrap to a huge count; there are simply no
// data bytes. At 65535 there are 65509, so data[65508] is the last and still counts.
TEST_F(CanCodec, DataComparedOverTheFirstMessagesLength) {
    auto a = newMessage();
    auto b = newMessage();
    a->len = 20;  // shorter than a header: no data bytes
    b->len = 20;
    b->data[0] = 1;
    EXPECT_EQ(codec->VglMSG(*a, *b), 0);
    a->len = 65535;
    b->len = 65535;
    b->data[0] = 0;
    b->data[65508] = 1;
    EXPECT_EQ(codec->VglMSG(*a, *b), 0x40);
}

// The record is 40 bytes long, and its bytes from 26 up to the length, at most up to byte 39, are
// compared as plain data. The link number lies in that range and so reports 0x40 here, not 0x80 as
// for whole messages. Unlike there, a different checksum byte counts, as 0x04. With length 29,
// data[2] is byte 28 and counts, while data[3] is byte 29 and does not.
TEST_F(CanCodec, HeadRecordDifferenceMask) {
    using Edit = void (*)(can3short&);
    struct Case {
        std::string name;
        std::uint16_t len;
        Edit edit;
        std::uint16_t mask;
    };
    const std::vector<Case> cases = {
        {"same", 40, [](can3short&) {}, 0},
        {"sender", 40, [](can3short& r) { r.sender ^= 1; }, 0x01},
        {"receiver", 40, [](can3short& r) { r.receiver ^= 1; }, 0x02},
        {"checksum byte", 40, [](can3short& r) { r.chksum ^= 1; }, 0x04},
        {"command", 40, [](can3short& r) { r.cmd ^= 1; }, 0x08},
        {"length", 40, [](can3short& r) { r.len = 41; }, 0x10},
        {"flags", 40, [](can3short& r) { r.flags ^= 1; }, 0x20},
        {"byte 26", 40, [](can3short& r) { r.data[0] ^= 1; }, 0x40},
        {"link number byte within length", 40, [](can3short& r) { r.ccnr ^= 1; }, 0x40},
        {"last byte within length", 40, [](can3short& r) { r.spare ^= 1; }, 0x40},
        {"last byte beyond length", 39, [](can3short& r) { r.spare ^= 1; }, 0},
        {"byte 29 beyond length", 29, [](can3short& r) { r.data[3] ^= 1; }, 0},
        {"byte 28 within length", 29, [](can3short& r) { r.data[2] ^= 1; }, 0x40},
        {"long message compares up to byte 39", 300, [](can3short& r) { r.spare ^= 1; }, 0x40},
        {"no data bytes", 26, [](can3short& r) { r.data[0] ^= 1; }, 0},
        {"short length", 10, [](can3short& r) { r.data[0] ^= 1; }, 0},
        {"not compared", 40,
         [](can3short& r) {
             r.prio ^= 1;
             r.rxtime = 2;
             r.kind ^= 1;
             r.chnum ^= 1;
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        can3short a;
        std::memset(&a, 0x42, sizeof a);
        a.len = c.len;
        can3short b = a;
        c.edit(b);
        EXPECT_EQ(codec->shortcompare(a, b), c.mask);
    }
}

}  // namespace
