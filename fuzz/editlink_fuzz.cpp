// Arbitrary bytes as the 3D view's edit-link file gfxedit1.qzw through the property sheet's follow
// step: the record read by the front end, the follow counter and the tree editor's selection. The
// sanitizers catch any access outside the record; the checks are the read's and the step's own
// rules.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"
#include "setupeditor/SetupEd30Model.h"
#include "setupeditor/SetupEd30PropMaskCore.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;
using namespace kavlo::setupeditor;

#define CHECK(cond)                                                                               \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "editlink_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace {

// A small setup: the nodes a pick may name.
const char kSetup[] =
    "[DeviceIndex]\r\nTyp=1\r\nDev0001=DevCC01Z000S000\r\nDev0002=DevCC01Z001D254\r\n"
    "Dev0003=DevCC01Z001S001\r\nDev0004=End\r\n"
    "[DevCC01Z000S000]\r\ntyp=3\r\ncc=1\r\n"
    "[DevCC01Z001D254]\r\ntyp=4\r\ncc=1\r\nzone=1\r\n"
    "[DevCC01Z001S001]\r\ndevnr=257\r\ncc=1\r\ntyp=20\r\ndevbefore=254\r\n";

struct Link {
    QString folder, data, ini, file;
    TQZFE fe;
    QuietHost host;
    TDevEdModel model{fe, host};

    Link() {
        char shm[] = "/dev/shm/editlink_fuzz_XXXXXX";
        char tmp[] = "/tmp/editlink_fuzz_XXXXXX";
        char* tmpl = files::folderExists(QStringLiteral("/dev/shm")) ? shm : tmp;
        const char* d = ::mkdtemp(tmpl);
        CHECK(d != nullptr);
        folder = QString::fromLocal8Bit(d) + QLatin1Char('/');
        data = folder + QStringLiteral("data/");
        CHECK(::mkdir(data.toLocal8Bit().constData(), 0700) == 0);
        ::setenv("PUBLIC", d, 1);
        fe.init(data, 0);
        ini = fe.iniFolder();
        CHECK(!ini.isEmpty());
        file = ini + QStringLiteral("gfxedit1.qzw");
        CHECK(files::writeFileAtomic(data + QStringLiteral("QZ2XSystemSetup.qzw"), QByteArray(kSetup)));
        model.reset();
        model.Button5Click();
        std::atexit([] {
            // Only what this target made.
            Link& l = link();
            l.fe.shutdown();
            files::deleteFile(l.file);
            files::deleteFile(l.data + QStringLiteral("QZ2XSystemSetup.qzw"));
            ::rmdir(l.data.toLocal8Bit().constData());
            ::rmdir(l.ini.toLocal8Bit().constData());
            ::rmdir((l.folder + QStringLiteral("Kavlo")).toLocal8Bit().constData());
            ::rmdir(l.folder.toLocal8Bit().constData());
        });
    }

    static Link& link() {
        static Link* l = new Link;
        return *l;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Link& l = Link::link();
    // Rewritten in place, as the 3D view does: the reader keeps its handle on the file.
    {
        QFile f(l.file);
        CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        CHECK(f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    }
    propmask::Follow follow;
    std::uint16_t shown = 0x0101;
    int equal = 0;
    std::uint16_t last = 0;
    for (int tick = 0; tick < 9; ++tick) {
        std::uint16_t a = 0;
        gfxdata g{};
        std::uint8_t flag = 0;
        const int r = l.fe.readgfxedit(1, a, g, flag);
        CHECK(r == 0 || r == 2 || r == 5);
        CHECK((r == 0) == (size >= sizeof(gfxeditrec)));
        if (r == 0) {
            CHECK(a == std::uint16_t(data[0] | data[1] << 8));
            CHECK(std::memcmp(&g, data + 2, sizeof g) == 0);
            CHECK(flag == data[422]);
            equal = tick > 0 && a == last ? equal + 1 : 1;
            last = a;
        }
        const auto pick = follow.step(r, a, shown);
        if (pick) {
            // Only a pick read unchanged seven times (the first read of address 0 counts as a
            // second: 0 is the previous address at the start), and never the node shown.
            CHECK(*pick == a && *pick != shown && (equal >= 7 || (a == 0 && equal >= 6)));
            l.model.selectdevice(*pick);
            shown = *pick;
            equal = 0;
        }
    }
    return 0;
}
