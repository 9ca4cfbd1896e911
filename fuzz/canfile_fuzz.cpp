// The hourly-file reader over arbitrary file contents. The input's first bytes choose how many
// hourly files there are and how long each is, and a script of reads (mode and position); the rest
// is the files' bytes. Every read must return one of the reader's results, a good message must be
// sound, and no read may run away (libFuzzer's timeout catches a loop).

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/FuzzCheck.h"
#include "package/QZ3xCAN.h"

using namespace kavlo;

namespace {

struct World {
    QString data;  // data folder
    QString folder;
    std::unique_ptr<TQZ3xCAN> can;
    std::unique_ptr<canmsg3x> msg;
};

World& world() {
    static World* w = [] {
        auto* x = new World;
        char tmpl[] = "/tmp/kavlo-fuzz-canfile-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        x->data = QString::fromLocal8Bit(tmpl) + QLatin1Char('/');
        x->folder = x->data + QStringLiteral("CAN-Data/");
        ::mkdir(QFile::encodeName(x->folder).constData(), 0700);
        x->can = std::make_unique<TQZ3xCAN>();
        x->msg = std::make_unique<canmsg3x>();
        // Fixed clock: the same input gives the same run.
        clock::setNow(encodeDateTime(2026, 3, 14, 12));
        return x;
    }();
    return *w;
}

const char* const kNames[] = {"QZ3xCAN2026031407.CAN3", "QZ3xCAN2026031408.CAN3", "QZ3xCAN2026031410.CAN3",
                              "QZ20CAN2026031407.CAN", "QZ20CAN2026031408.CAN"};
constexpr int kFiles = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    World& w = world();
    // Header: 5 file lengths (16-bit), 6 bytes of script seed.
    std::size_t lens[kFiles];
    for (int i = 0; i < kFiles; ++i) lens[i] = std::size_t(data[2 * i] | (data[2 * i + 1] << 8));
    const std::uint8_t* script = data + 10;
    const std::size_t scriptLen = 6;
    const std::uint8_t* body = data + 16;
    std::size_t left = size - 16;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = w.folder + QLatin1String(kNames[i]);
        const std::size_t n = lens[i] % 0xF000 == 0xEFFF ? 0 : std::min(lens[i], left);  // some files missing
        if (lens[i] == 0xFFFF) {
            QFile::remove(path);
            continue;
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(body), qint64(n));
        body += n;
        left -= n;
    }

    TQZ3xCAN& can = *w.can;
    can.shutdown();
    can.init(w.data, 0.0);
    const TDateTime hours[] = {0.0, encodeDateTime(2026, 3, 14, 7, 30), encodeDateTime(2026, 3, 14, 8, 30),
                               encodeDateTime(2026, 3, 14, 10, 5)};
    canmsg20 rec{};
    // The reads: each script byte gives a mode and a position scale; mode-3 runs repeat.
    for (std::size_t s = 0; s < scriptLen; ++s) {
        const std::uint8_t b = script[s];
        const int mode = b & 7;  // 6 and 7 are bad modes
        const std::int64_t pos = std::int64_t(b >> 3) * 20 - 40;
        const TDateTime t = hours[(b >> 4) & 3];
        const int rounds = mode == 3 ? 40 : 1;
        for (int k = 0; k < rounds; ++k) {
            const int r = (b & 0x80) ? can.readcan(rec, mode, pos, t) : can.readcan3(*w.msg, mode, pos, t);
            FUZZ_CHECK(r == 0 || r == 1 || r == 2 || r == 6 || r == 7);
            if ((b & 0x80) == 0 && r == 0) {
                const canmsg3x& m = *w.msg;
                FUZZ_CHECK(m.kind == 0 || m.kind == 1);
                FUZZ_CHECK(m.len >= 26);
                FUZZ_CHECK(can.getpos() >= 0);
                FUZZ_CHECK(can.badCount() == 0);
                canmsg3x& copy = *w.msg;
                const std::uint8_t sum = copy.chksum;
                FUZZ_CHECK(can.calccanchecksum(copy) == sum);
            }
            if ((b & 0x80) != 0) FUZZ_CHECK(r != 7);
            FUZZ_CHECK(can.badCount() >= 0 && can.faultCount() >= 0 && can.faultCount() <= 10);
        }
    }
    (void)can.can3filehealth((script[0] & 1) != 0);
    return 0;
}
