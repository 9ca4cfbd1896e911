// Arbitrary bytes as the system setup file through the panel's 2.x readers: every device section
// the index lists and the user sections. Invariants: the readers answer the same twice, a user is
// read exactly when its section holds its number, the cut texts keep their bounds, and the fast
// flags are 0 or 1.

#include <stdlib.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ScratchFolder.h"
#include "platform/Files.h"
#include "stationpanel/QZ20QZFE.h"

using namespace kavlo;

#define CHECK FUZZ_CHECK

namespace {

constexpr int kMaxDevices = 200;
constexpr int kMaxUsers = 64;

struct Setup {
    fuzz::ScratchFolder folder{"panel_setup_fuzz", {QStringLiteral("QZ2XSystemSetup.qzw")},
                               {QStringLiteral("Quorvel"), QStringLiteral("Quorvel/Kavlo2x"), QStringLiteral("Kavlo"),
                                QStringLiteral("Kavlo/Kavlo3x")}};
    QString file = folder.file(QStringLiteral("QZ2XSystemSetup.qzw"));
    panel::TFormIni ini;
    panel::TQZFE fe{ini};
    Setup() {
        // The local folder (and the 3.x front end's ini folder) land in the scratch folder too.
        ::setenv("PUBLIC", folder.path().toLocal8Bit().constData(), 1);
        fe.init(folder.path(), 0);
    }
    static Setup& get() {
        static Setup s;
        return s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    Setup& s = Setup::get();
    CHECK(files::writeFileAtomic(s.file, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    CHECK(s.fe.opensetupfile());
    for (int n = 1; n <= kMaxDevices; ++n) {
        const QString section = s.fe.readdeviceindex(n);
        CHECK(section == s.fe.readdeviceindex(n));
        if (section == QLatin1String("End")) break;
        CHECK(s.fe.readdevicetyp(section) == s.fe.readdevicetyp(section));
        panel::qzdevice a, b;
        std::memset(&a, 0, sizeof a);
        std::memset(&b, 0x55, sizeof b);
        s.fe.readdevice(section, a);
        s.fe.readdevice(section, b);
        CHECK(std::memcmp(&a, &b, sizeof a) == 0);
        CHECK(a.sendfast <= 1 && a.recfast <= 1);
        CHECK(a.reserved11 == 0xFF && a.reserved156[11] == 0xFF);
    }
    for (int i = 0; i < kMaxUsers; ++i) {
        user u;
        u.usrnr = std::uint16_t(i);
        const bool ok = s.fe.readuser(u);
        CHECK(ok == (u.usrnr == i));
        if (!ok) {
            CHECK(u.valid == 0);
            continue;
        }
        CHECK(u.name.size() <= 30 && u.phone.size() <= 30 && u.email.size() <= 30 && u.comment.size() <= 30);
        CHECK(u.aktiv <= 1 && u.valid <= 1);
    }
    return 0;
}
