// Arbitrary bytes as the system setup file through the tree editor's model: Load, drawtree,
// Tree-Sort, Save and Load again. The sanitizers catch any access outside the arrays; the checks
// are the model's own invariants.

#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/Files.h"
#include "setupeditor/SetupEd30Model.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;
using namespace kavlo::setupeditor;

#define CHECK(cond)                                                                                  \
    do {                                                                                             \
        if (!(cond)) {                                                                               \
            std::fprintf(stderr, "setupeditor_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                            \
        }                                                                                            \
    } while (0)

namespace {

// The model is bound to fe and host, so both have to be declared before it: members are
// constructed in order of declaration.
struct Editor {
    QString folder;
    QString file;
    TQZFE fe;
    QuietHost host;
    TDevEdModel model{fe, host};

    Editor() {
        char shm[] = "/dev/shm/setupeditor_fuzz_XXXXXX";
        char tmp[] = "/tmp/setupeditor_fuzz_XXXXXX";
        char* tmpl = files::folderExists(QStringLiteral("/dev/shm")) ? shm : tmp;
        const char* d = ::mkdtemp(tmpl);
        CHECK(d != nullptr);
        folder = QString::fromLocal8Bit(d) + QLatin1Char('/');
        file = folder + QStringLiteral("QZ2XSystemSetup.qzw");
        fe.init(folder, 0);
        std::atexit([] {
            // Only what this target made.
            files::deleteFile(editor().file);
            ::rmdir(editor().folder.toLocal8Bit().constData());
        });
    }

    static Editor& editor() {
        // Never deleted, so the exit handler can still reach its paths.
        static Editor* e = new Editor;
        return *e;
    }
};

// Holds after every load and after the sort: slot 0 is the root, in use, with typ 2 and entry 0,
// and each row below the top one names a slot inside the array.
void checkInvariants(TDevEdModel& m) {
    const qzdevice root = m.getdevice(0);
    CHECK(root.inuse && root.typ == 2 && root.entry == 0);
    const TreeRows& rows = m.rows();
    // At most one row for each slot, plus row 0, which the loop below leaves out.
    CHECK(rows.rowCount() >= 1 && rows.rowCount() <= kSlots + 1);
    for (int r = 1; r < rows.rowCount(); ++r) {
        const int slot = rows.slot(r);
        CHECK(slot >= 0 && slot < kSlots);
        // Any slot but the root's has to be in use and carry its own index as entry, so a row
        // can't point to a freed or misplaced device.
        if (slot != 0) CHECK(m.getdevice(slot).inuse && m.getdevice(slot).entry == slot);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Editor& e = Editor::editor();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CHECK(files::writeFileAtomic(e.file, bytes));
    // The model lives on from input to input, so it is reset before the first Load.
    e.model.reset();
    e.model.Button5Click();
    checkInvariants(e.model);
    // Taken before the redraw and the sort, which may change the order of the rows but not their
    // number.
    const int rows = e.model.rows().rowCount();
    e.model.drawtree();
    e.model.Button11Click();
    CHECK(e.model.rows().rowCount() == rows);
    checkInvariants(e.model);
    // Saves what the sort left and loads it again. Only the invariants are checked afterwards; the
    // row count isn't compared with the earlier one.
    e.model.Button4Click();
    e.model.Button5Click();
    checkInvariants(e.model);
    return 0;
}
