// Users and devices table: loading the largest setup the file holds (1,023 listed devices with their
// 3D keys, 1,024 users) through TSetup::loadsetup, against parsing the same file with the bare ini
// object. The messenger reloads the setup every 15 minutes and the tools on many user actions.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 25;

double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    testing::TempDir tmp;
    testing::InstallationShape shape;
    shape.ccs = 4;
    shape.zonesPerCC = 8;
    shape.devices = 1023;
    shape.users = 1024;
    shape.with3d = true;
    shape.listTreeNodes = false;  // all 1,023 list entries are devices
    testing::SetupFileBuilder b = testing::buildInstallation(shape);
    for (testing::DeviceEntry& d : b.devices())
        if (d.typ <= 10) d.typ = 20;  // every listed device a device of the table
    if (!b.writeInto(tmp.path())) return 1;
    const QString path = tmp.file(QLatin1String(testing::SetupFileBuilder::FileName));

    TQZFE fe;
    fe.init(tmp.path(), 1);
    TSetup setup(fe);
    setup.loadsetup();
    if (setup.getusercount() != 1024 || setup.devicecount() != 1023) {
        std::fprintf(stderr, "unexpected table: %d users, %d devices\n", setup.getusercount(),
                     setup.devicecount());
        return 1;
    }

    // Rounds interleaved, best of each: the machine's load hits all of them alike.
    // Each reload replaces the contents of an object that holds the previous load, as the front
    // end's object does.
    double raw = 1e9, open = 1e9, table = 1e9;
    IniFile bare;
    for (int round = 0; round < kRounds; ++round) {
        auto t0 = Clock::now();
        if (bare.load(path) != IniFile::LoadStatus::Loaded) return 1;
        raw = std::min(raw, seconds(t0));
        t0 = Clock::now();
        fe.opensetupfile();
        open = std::min(open, seconds(t0));
        t0 = Clock::now();
        setup.loadsetup();
        table = std::min(table, seconds(t0));
    }

    std::printf("setup file: %lld bytes, %d users, %d devices of the table\n",
                static_cast<long long>(files::fileSize(path).value_or(0)), setup.getusercount(),
                setup.devicecount());
    std::printf("bare ini parse       %8.2f ms\n", raw * 1e3);
    std::printf("TQZFE::opensetupfile %8.2f ms\n", open * 1e3);
    std::printf("TSetup::loadsetup    %8.2f ms\n", table * 1e3);
    std::printf("ratio loadsetup/parse %7.2f\n", table / raw);
    return 0;
}
