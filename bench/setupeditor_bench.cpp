// Tree editor: Load, drawtree, Tree-Sort and Save of the largest setup the model holds (1,023
// nodes: five CCs, one zone each, chains of 239 devices, the most a zone takes), against the bare
// ini object's load and save of the same file.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/LargestSetup.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "setupeditor/SetupEd30Model.h"
#include "shared/QZ30QZFE.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 7;

// Each measurement reads the clock into t0 right before its step and calls this right after, so
// the std::min bookkeeping falls outside the timed span.
double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
    testing::TempDir tmp;
    testing::SetupFileBuilder b;
    const int nodes = bench::largestSetup(b, {}, [](testing::DeviceEntry& d, int) { d.gfx = testing::GfxEntry{}; });
    // Stops before any timing if the tree came out at another size, as the printed ratio is meant
    // for 1,023 nodes.
    if (nodes != 1023 || !b.writeInto(tmp.path())) return 1;
    const QString path = tmp.file(QLatin1String(testing::SetupFileBuilder::FileName));

    TQZFE fe;
    fe.init(tmp.path(), 0);
    QuietHost host;
    TDevEdModel model(fe, host);

    // Rounds interleaved, best of each: the machine's load hits all of them alike.
    double iniload = 1e9, inisave = 1e9, load = 1e9, draw = 1e9, sort = 1e9, save = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // A new object each round, so the bare load starts empty, while the one model goes through
        // all rounds and from the second on loads over its earlier contents.
        IniFile bare;
        auto t0 = Clock::now();
        if (bare.load(path) != IniFile::LoadStatus::Loaded) return 1;
        iniload = std::min(iniload, seconds(t0));
        t0 = Clock::now();
        // Saved under a name of its own, which leaves the setup file itself untouched by the bare
        // save.
        if (!bare.saveAs(tmp.file(QStringLiteral("copy.qzw")))) return 1;
        inisave = std::min(inisave, seconds(t0));

        // The four editor steps build on each other: the tree that Load brings in is drawn, sorted
        // and then saved, so their order must stay.
        t0 = Clock::now();
        model.Button5Click();
        load = std::min(load, seconds(t0));
        t0 = Clock::now();
        model.drawtree();
        draw = std::min(draw, seconds(t0));
        t0 = Clock::now();
        model.Button11Click();
        sort = std::min(sort, seconds(t0));
        t0 = Clock::now();
        if (!model.Button4Click()) return 1;
        save = std::min(save, seconds(t0));
    }
    // The tree shows one row more than it has nodes, hence 1,024 for 1,023. An empty status after
    // the last round is the second condition for printing figures.
    if (model.rows().rowCount() != 1024 || !model.status().isEmpty()) {
        std::fprintf(stderr, "unexpected tree: %d rows, status '%s'\n", model.rows().rowCount(),
                     model.status().toUtf8().constData());
        return 1;
    }
    // Sums of the best times, which may come from different rounds. With 2 + 3 ms for the ini
    // object and 20 ms for the editor the ratio is 4.
    const double baseline = iniload + inisave;
    const double editor = load + draw + sort + save;
    std::printf("setup file: %lld bytes, %d nodes\n", static_cast<long long>(files::fileSize(path).value_or(0)),
                nodes);
    std::printf("bare ini load        %8.2f ms\n", iniload * 1e3);
    std::printf("bare ini save        %8.2f ms\n", inisave * 1e3);
    std::printf("Load                 %8.2f ms\n", load * 1e3);
    std::printf("drawtree             %8.2f ms\n", draw * 1e3);
    std::printf("Tree-Sort            %8.2f ms\n", sort * 1e3);
    std::printf("Save                 %8.2f ms\n", save * 1e3);
    std::printf("ratio editor/ini     %8.2f (target 5)\n", editor / baseline);
    return 0;
}
