// Event texts and the detail listings over arbitrary event records: the bytes after a transport
// record are the monthly event file the listing reads. Texts of a type-7 event leave the zone's
// state at its value; a listing ends within its line and read bounds.

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "history/Hist30Events.h"
#include "package/QZ3xBasic.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;
using namespace kavlo::history;

namespace {
const QString& folder() {
    static const QString f = [] {
        char name[] = "/tmp/kavlo-events-fuzz-XXXXXX";
        const char* made = ::mkdtemp(name);
        if (!made) std::abort();
        // The folder goes with the process.
        static const std::string kept = made;
        std::atexit([] { QDir(QString::fromStdString(kept)).removeRecursively(); });
        ::setenv("PUBLIC", made, 1);
        QDir().mkpath(QString::fromLocal8Bit(made) + QStringLiteral("/Event-Data"));
        return QString::fromLocal8Bit(made) + u'/';
    }();
    return f;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(transport) || size > sizeof(transport) + 24 * 400) return 0;
    transport rec;
    std::memcpy(&rec, data, sizeof rec);
    HistEvents events;
    const std::size_t n = (size - sizeof rec) / sizeof(eventdata);
    for (std::size_t i = 0; i < n; ++i) {
        eventdata ev;
        std::memcpy(&ev, data + sizeof rec + i * sizeof ev, sizeof ev);
        events.eventtext(ev, i & 1, i & 2);
        if (ev.type == 7) FUZZ_CHECK(events.zonestate(ev.address >> 8) == ev.value1);
    }
    // The same records as the event file of the transport's month.
    rec.regtime = 45000.5;
    rec.lasttime = 45000.6;
    rec.eventno %= 64;
    TQZFE fe;
    fe.init(folder(), 1);
    {
        QFile f(folder() + QStringLiteral("Event-Data/") + fe.eventdbname(rec.regtime));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        f.write(reinterpret_cast<const char*>(data + sizeof rec), qint64(n * sizeof(eventdata)));
    }
    TQZ3xBasic basic;
    QStringList lines;
    if (events.transportlisting(rec, true, fe, basic, lines)) {
        FUZZ_CHECK(lines.size() >= 9 && lines.size() <= 9 + HistEvents::MaxLines + 2);
        FUZZ_CHECK(events.lastreads() <= HistEvents::MaxReads);
    }
    if (events.zonelisting(std::uint8_t(rec.lsdev >> 8), fe, lines)) FUZZ_CHECK(lines.size() <= 3 + 27);
    fe.shutdown();
    return 0;
}
