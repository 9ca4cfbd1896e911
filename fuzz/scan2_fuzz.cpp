// CAN scan 2's handlers (status decoder, display mirror, CC screen texts) over arbitrary messages.
// The input is a script: a first byte of options, then messages, each a data count byte, the 26
// header bytes as they stand (the length field too, so it may claim more data than came), the data
// bytes and the link byte. No message may crash a handler, and no write may land outside a record:
// the record files keep their sizes and every record its own index.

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
#include "controlcentre/QZ30CANscan2Thread.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;

namespace {

struct NoMail : MailTriggerSink {
    void errortrigger(int kind) override { FUZZ_CHECK(kind == 1 || kind == 2); }
};
struct NoBottle : BottleSink {
    void writebottle(std::uint16_t, std::uint16_t, TDateTime) override {}
};

struct World {
    QString data;
    QString queue;
    TQZFE fe;
    NoMail mail;
    NoBottle bottle;
    std::unique_ptr<CANscan2> scan;
};

std::int64_t sizeOf(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_size : -1;
}

World& world() {
    static World* w = [] {
        auto* x = new World;
        char tmpl[] = "/tmp/kavlo-fuzz-scan2-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        x->data = QString::fromLocal8Bit(tmpl) + QLatin1Char('/');
        ::setenv("PUBLIC", tmpl, 1);
        FUZZ_CHECK(::mkdir((x->data + QStringLiteral("CAN-Data")).toLocal8Bit().constData(), 0700) == 0);
        x->queue = x->data + QStringLiteral("CAN-Data/QZ20SendCAN202403051400.CAN");
        QFile q(x->queue);
        FUZZ_CHECK(q.open(QIODevice::WriteOnly));
        q.close();
        x->fe.init(x->data, 1);
        FUZZ_CHECK(x->fe.createstatusfiles() == 0);
        FUZZ_CHECK(x->fe.createprogfile() == 0);
        x->scan = std::make_unique<CANscan2>(x->fe, &x->mail, &x->bottle);
        return x;
    }();
    return *w;
}

// Every record still carries its own index: a write that went to the wrong place would break one.
template <class Rec>
void checkRecords(TQZFE& fe, int (TQZFE::*read)(Rec&), std::uint32_t count, const std::uint8_t* touched) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!touched[i >> 8]) continue;
        Rec r{};
        if constexpr (sizeof(Rec) == sizeof(progdata)) {
            r.zone = std::uint8_t(i);
        } else {
            r.index = std::uint16_t(i);
        }
        FUZZ_CHECK((fe.*read)(r) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in, std::size_t size) {
    World& w = world();
    CANscan2& scan = *w.scan;
    if (size < 1) return 0;
    scan.resettables();
    if (in[0] & 1) scan.enablemodul(0);
    std::size_t at = 1;
    std::uint8_t touched[256] = {};  // zones whose records the script may have changed
    while (at + 1 + 26 <= size) {
        const std::size_t n = in[at];
        ++at;
        canmsg3x& m = scan.currentmsg();
        std::memcpy(&m, in + at, 26);
        at += 26;
        const std::size_t take = std::min(n, size - at);
        std::memcpy(m.data, in + at, take);
        at += take;
        m.ccnr = at < size ? in[at++] : 0;
        touched[m.sender >> 8] = 1;
        touched[m.receiver >> 8] = 1;
        scan.handlemessage();
    }
    FUZZ_CHECK(scan.exceptions() == 0);
    FUZZ_CHECK(sizeOf(w.data + QStringLiteral("QZ20Status.qzw")) == 65536 * 472);
    FUZZ_CHECK(sizeOf(w.data + QStringLiteral("QZ20Status2.qzw")) == 65536 * 256);
    FUZZ_CHECK(sizeOf(w.data + QStringLiteral("QZ20Prog.qzw")) == 256 * 194);
    FUZZ_CHECK(sizeOf(w.queue) % 32 == 0);
    // Records of zones the script never named stay out of the check (it is slow); a write that
    // strayed there would show as a wrong index in a later run that names that zone.
    checkRecords<qzstatus>(w.fe, &TQZFE::readstatus, 65536, touched);
    checkRecords<qzstatus2>(w.fe, &TQZFE::readstatus2, 65536, touched);
    std::uint8_t all[1] = {1};
    checkRecords<progdata>(w.fe, &TQZFE::readprog, 256, all);
    // Keep the queue file small.
    if (sizeOf(w.queue) > (1 << 20)) FUZZ_CHECK(QFile::resize(w.queue, 0));
    return 0;
}
