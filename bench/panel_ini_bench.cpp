// The station panel's ini store loading the largest setup file (1,024 users, 1,023 listed devices
// with 3D keys) and reading every user and device through the 2.x readers, against a plain read of
// the file's bytes and against the 3.x ini object and readers doing the same work, in one run.
// Target: the panel within 3x the 3.x ini object.

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/BenchScale.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "stationpanel/QZ20QZFE.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

// Reads the clock itself, so whatever stands between the start time and this call is part of the
// result.
double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    const int scale = bench::scale();
    testing::TempDir tmp;
    ::setenv("PUBLIC", tmp.path().toLocal8Bit().constData(), 1);
    testing::InstallationShape shape;
    shape.ccs = 4;
    shape.zonesPerCC = 8;
    // The lower bound of 1 keeps a device and a user in the file even when the scale exceeds their
    // number and the division gives 0.
    shape.devices = std::max(1, 1023 / scale);
    shape.users = std::max(1, 1024 / scale);
    shape.with3d = true;
    shape.listTreeNodes = false;
    testing::SetupFileBuilder b = testing::buildInstallation(shape);
    // The panel loop below skips types up to 10 without reading the device. Raising them, say from
    // 3 to 20, makes it read every listed device, as the comparison of the counts at the end
    // needs.
    for (testing::DeviceEntry& d : b.devices())
        if (d.typ <= 10) d.typ = 20;
    if (!b.writeInto(tmp.path())) return 1;
    const QString path = tmp.file(QLatin1String(testing::SetupFileBuilder::FileName));

    kavlo::TQZFE fe3;
    fe3.init(tmp.path(), 1);
    TSetup setup(fe3);
    panel::TFormIni ini;
    panel::TQZFE fe2(ini);
    fe2.init(tmp.path(), 0);

    const int rounds = scale > 1 ? 3 : 15;
    // The starting values are larger than any real round, so the first one replaces them. The
    // smallest time of all rounds is kept, which drops rounds slowed by other load.
    double raw = 1e9, old3 = 1e9, panel2 = 1e9;
    int users = 0, devices = 0;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = Clock::now();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || f.readAll().isEmpty()) return 1;
        raw = std::min(raw, seconds(t0));

        t0 = Clock::now();
        // The file is opened anew in each round, so the time holds loading the store as well as
        // reading from it, just as in the panel's part.
        fe3.opensetupfile();
        setup.loadsetup();
        old3 = std::min(old3, seconds(t0));

        t0 = Clock::now();
        fe2.opensetupfile();
        // Reset in each round, so that after the loop the counts are those of the last round and
        // not a sum over all.
        users = devices = 0;
        // Users are read from number 0 without gaps: the first one that cannot be read ends the
        // loop.
        for (int i = 0; i < 1024; ++i) {
            user u;
            u.usrnr = std::uint16_t(i);
            if (!fe2.readuser(u)) break;
            ++users;
        }
        // The device list counts from 1, and the entry End closes it early when fewer than 1,023
        // are listed.
        for (int n = 1; n <= 1023; ++n) {
            const QString s = fe2.readdeviceindex(n);
            if (s == QLatin1String("End")) break;
            if (fe2.readdevicetyp(s) <= 10) continue;
            panel::qzdevice d;
            fe2.readdevice(s, d);
            ++devices;
        }
        panel2 = std::min(panel2, seconds(t0));
    }
    // Both sides must have found the same users and devices, otherwise the ratio would compare
    // different amounts of work.
    if (users != setup.getusercount() || devices != setup.devicecount()) {
        std::fprintf(stderr, "unexpected: %d/%d users, %d/%d devices\n", users, setup.getusercount(), devices,
                     setup.devicecount());
        return 1;
    }
    std::printf("setup file: %lld bytes, %d users, %d devices\n",
                static_cast<long long>(files::fileSize(path).value_or(0)), users, devices);
    std::printf("plain read of the file     %8.2f ms\n", raw * 1e3);
    std::printf("3.x ini object and readers %8.2f ms\n", old3 * 1e3);
    std::printf("panel ini store and readers %7.2f ms\n", panel2 * 1e3);
    std::printf("ratio panel/plain read     %8.2f\n", panel2 / raw);
    std::printf("ratio panel/3.x ini object %8.2f (target 3)\n", panel2 / old3);
    return 0;
}
