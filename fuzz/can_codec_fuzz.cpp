// Receive ring against a plain byte queue: arbitrary blocks at split points taken from the input,
// take-outs at any time; every result, every message and the ring's indices are checked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "package/QZ3xCAN.h"

using kavlo::canmsg3x;
using kavlo::TQZ3xCAN;

namespace {

// The buffered bytes as the codec should see them.
struct Model {
    std::vector<std::uint8_t> bytes;
    // Bytes before `head` are already taken; they stay in the vector until `drop` trims them, so
    // `size` and `at` count from here.
    std::size_t head = 0;

    std::size_t size() const { return bytes.size() - head; }
    std::uint8_t at(std::size_t i) const { return bytes[head + i]; }
    void clear() {
        bytes.clear();
        head = 0;
    }
    void drop(std::size_t n) {
        head += n;
        // Trimming only past 65536 taken bytes spares moving the rest of the queue on every frame.
        if (head > 65536) {
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
    }
    std::uint16_t frameLength() const { return static_cast<std::uint16_t>(at(0) | (at(1) << 8)); }

    // Expected result of looking at the frame now in front: 0 while it is incomplete, 1 when it is
    // whole, 101 when its third byte is not zero.
    int checkin() {
        const std::size_t a = size();
        if (a < 4) return 0;
        const std::size_t len = frameLength();
        int r = 1;
        if (at(2) != 0) {
            clear();
            r = 101;
        }
        // `a` was read before the clear, so a bad third byte empties the queue even when 0 is
        // returned: 10 bytes with length field 40 and third byte 5 give 0 and an empty queue.
        return a < len ? 0 : r;
    }
};

// Feeds the same bytes to the codec and the model and aborts at the first difference. Both must be
// emptied together, or every later comparison is off.
struct Harness {
    std::unique_ptr<TQZ3xCAN> codec = std::make_unique<TQZ3xCAN>();
    std::unique_ptr<canmsg3x> msg = std::make_unique<canmsg3x>();
    std::vector<std::uint8_t> frame;
    Model model;

    void checkRing() {
        const auto& ring = codec->receiveRing();
        FUZZ_CHECK(ring.rdidx >= 0 && ring.rdidx < TQZ3xCAN::RingSize);
        FUZZ_CHECK(ring.wridx >= 0 && ring.wridx < TQZ3xCAN::RingSize);
        const std::int32_t n = codec->calcsize();
        FUZZ_CHECK(n >= 0 && n < TQZ3xCAN::RingSize);
        FUZZ_CHECK(static_cast<std::size_t>(n) == model.size());
    }

    // Puts one block into both. A block that would bring the content above RingSize - 1 bytes must
    // be refused whole with 100, leaving both indices where they were.
    int append(const std::uint8_t* p, std::size_t n) {
        const std::int32_t rd = codec->receiveRing().rdidx, wr = codec->receiveRing().wridx;
        const int r = codec->rawcanin(p, n);
        int expected;
        if (model.size() + n > static_cast<std::size_t>(TQZ3xCAN::RingSize - 1)) {
            expected = 100;
            FUZZ_CHECK(codec->receiveRing().rdidx == rd && codec->receiveRing().wridx == wr);
        } else {
            model.bytes.insert(model.bytes.end(), p, p + n);
            expected = model.checkin();
        }
        FUZZ_CHECK(r == expected);
        checkRing();
        return r;
    }

    int take() {
        // Old content is overwritten so that a field the codec fails to write can't pass with the
        // previous message's value.
        std::memset(msg.get(), 0xA5, 64);
        const int r = codec->canrecdata(*msg);
        const auto* m = reinterpret_cast<const std::uint8_t*>(msg.get());
        if (model.size() < 4 || model.frameLength() > model.size()) {
            FUZZ_CHECK(r == 0 && msg->len == 0);
            checkRing();
            return r;
        }
        const std::size_t len = model.frameLength();
        // Copied out first, because `drop` and `clear` below may discard these bytes in the model.
        frame.assign(model.bytes.begin() + static_cast<std::ptrdiff_t>(model.head),
                     model.bytes.begin() + static_cast<std::ptrdiff_t>(model.head + len));
        model.drop(len);

        const std::uint8_t kind = len > 2 ? frame[2] : 0;
        const std::uint8_t sent = len > 3 ? frame[3] : 0;
        std::uint8_t sum = 0;
        for (std::size_t i = 4; i < len; ++i) sum ^= frame[i];
        const bool bad = kind != 0 || sent != sum || len < 2;
        int expected;
        if (bad) {
            // The order matters when several faults meet: third byte, then checksum, then length.
            // A length field of 0 gives 103, and the clear keeps such a frame from staying in
            // front forever.
            expected = kind != 0 ? 101 : sent != sum ? 102 : 103;
            model.clear();
            FUZZ_CHECK((msg->flags & 0x80) != 0);
        } else {
            // After a sound frame the result describes what follows it: 1 means another whole
            // frame waits, and 101 can come from the next frame's third byte.
            expected = model.checkin();
        }
        FUZZ_CHECK(r == expected);

        // The message is the frame, except its time, checksum, and the padding of a short one.
        const bool padded = len < 26;
        FUZZ_CHECK(msg->len == (padded ? 38 : len));
        if (padded) FUZZ_CHECK((msg->flags & 0x80) != 0);
        const std::size_t cover = padded ? 38 : len;
        for (std::size_t i = 0; i < cover; ++i) {
            if (i == 3 || i == 4 || (i >= 8 && i < 16)) continue;
            if (padded && i < 2) continue;
            // A 10-byte frame comes out as 38 bytes, so its bytes 16 to 37 must be zero.
            const std::uint8_t want = i < len ? frame[i] : 0;
            FUZZ_CHECK(m[i] == want);
        }
        if (len > 4) FUZZ_CHECK((msg->flags & 0x7F) == (frame[4] & 0x7F));
        if (len > 4 && !bad && !padded) FUZZ_CHECK(msg->flags == frame[4]);
        // The checksum must fit the message as handed out, with its own flags and time, not the
        // frame as received.
        std::uint8_t own = 0;
        for (std::size_t i = 4; i < msg->len; ++i) own ^= m[i];
        FUZZ_CHECK(msg->chksum == own);
        checkRing();
        return r;
    }

    void drain(unsigned limit) {
        for (unsigned i = 0; i < limit; ++i) {
            if (take() != 1) break;
        }
    }
};

// Sound frames of one length back to back, cut at `total` bytes: fills and wraps the ring quickly.
std::vector<std::uint8_t> frameRun(std::size_t flen, std::uint8_t seed, std::size_t total) {
    std::vector<std::uint8_t> out(total);
    for (std::size_t at = 0; at < total; at += flen) {
        std::uint8_t f[1024];
        for (std::size_t i = 0; i < flen; ++i) f[i] = static_cast<std::uint8_t>(seed + i * 3);
        f[0] = static_cast<std::uint8_t>(flen & 0xFF);
        f[1] = static_cast<std::uint8_t>(flen >> 8);
        f[2] = 0;
        f[3] = 0;
        for (std::size_t i = 4; i < flen; ++i) f[3] ^= f[i];
        std::memcpy(out.data() + at, f, std::min(flen, total - at));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept across inputs, hence the reset of both sides before each one.
    static Harness* h = new Harness;
    h->codec->resetin();
    h->model.clear();

    std::size_t pos = 0;
    int runs = 0;
    while (pos < size) {
        const std::uint8_t op = data[pos++];
        switch (op & 3) {
            case 0:
            case 1: {
                // Next piece of the input as one block; its length comes from the op byte and the next.
                std::size_t n = op >> 2;
                // Op 0x05 followed by 0x10 gives 1 * 256 + 16 = 272 bytes, cut to what is left of
                // the input.
                if ((op & 1) && pos < size) n = (n << 8) | data[pos++];
                n = std::min(n, size - pos);
                const int r = h->append(data + pos, n);
                pos += n;
                if (r == 1) h->drain(100000);
                break;
            }
            case 2: {
                // A long run of sound frames, to reach the ring's end and its limit.
                if (pos + 2 > size || ++runs > 6) return 0;
                // Lengths run from 4 to 203, so both padded and unpadded messages occur.
                const std::size_t flen = 4 + data[pos] % 200;
                const std::size_t total = (static_cast<std::size_t>(data[pos + 1]) + 1) * 600;
                pos += 2;
                const auto run = frameRun(flen, op, total);
                const int r = h->append(run.data(), run.size());
                // Without the op's top bit the frames stay in the ring, so further runs can fill
                // it to the refusal.
                if (r == 1 && (op & 0x80)) h->drain(100000);
                break;
            }
            default:
                // Take-outs whatever the ring holds.
                h->drain(1u + (op >> 2));
                break;
        }
    }
    return 0;
}
