// The users editor with a full table: 1,024 users filled into the grid (their device names looked
// up in the node table) and exported as an xlsx workbook. Baseline: libxlsxwriter writing the same
// 1,025 x 24 texts, prepared beforehand, in the same run. The ratio is what the editor's own work
// (fill, look-ups, the grid's export) adds to the bare writing of the cells.

#include <xlsxwriter.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchScale.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30Nodes.h"
#include "setupeditor/SetupEd30Users.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;

namespace {

// Returns the seconds from creating the workbook to closing it. Empty cells are skipped, so they
// cost one check and no library call.
double baseline(const std::vector<std::vector<QByteArray>>& cells, const QString& path) {
    QElapsedTimer t;
    t.start();
    lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c)
            if (!cells[r][c].isEmpty())
                worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), cells[r][c].constData(), nullptr);
    // libxlsxwriter assembles and writes the file on close, so the clock may only be read after
    // this call.
    workbook_close(book);
    return t.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A larger scale shortens the run, but never below 16 users: a scale of 4 gives 256, a scale
    // of 100 would give 10 and is raised to 16.
    const int users = std::max(16, 1024 / bench::scale());
    const int runs = 5;
    testing::TempDir dir;
    testing::SetupFileBuilder b = testing::sampleInstallation();
    // The sample's own users go, so that the numbers counted from 0 below meet no earlier entries.
    b.users().clear();
    const std::uint16_t devices[] = {0x0101, 0x0102, 0x0103, 0x0201, 0x0202, 0x0301, 0x0302};
    for (int i = 0; i < users; ++i) {
        testing::UserEntry u;
        u.number = i;
        u.dest = testing::SetupFileBuilder::bcd(std::uint32_t(1000 + i));
        u.dev = devices[i % 7];
        // The high byte decides: 0x0202 gives 2 and so cc 1, 0x0301 gives 3 and so cc 2.
        u.cc = u.dev >> 8 < 3 ? 1 : 2;
        // One step further round the list than dev, so the two always differ; user 6 has 0x0302
        // and wraps to 0x0101.
        u.mzdev = devices[(i + 1) % 7];
        u.name = QStringLiteral("Benutzer %1 Station").arg(i);
        u.email = QStringLiteral("user%1@klinikum.example").arg(i);
        u.phone = QStringLiteral("+49 30 1234-%1").arg(i);
        u.comment = QStringLiteral("Kommentar %1").arg(i);
        u.access = 100 + i;
        u.group = i % 10;
        b.addUser(u);
    }
    // The setup has to be on disk before fe opens it from this folder.
    if (!b.writeInto(dir.path())) return 1;
    TQZFE fe;
    fe.init(dir.path(), 0);
    fe.opensetupfile();
    TSetup setup(fe);
    setup.loadusers();
    setupeditor::TNodeTable nodes(fe);
    // Declared last and so destroyed first, while the objects it was given pointers to still
    // exist.
    setupeditor::TUsers form(nullptr, &nodes, &setup, &fe);

    // Start values above any real run; each side keeps its fastest of the five runs, which damps
    // disturbance from other processes.
    double own = 1e9, raw = 1e9;
    for (int k = 0; k < runs; ++k) {
        QElapsedTimer t;
        t.start();
        form.filltable();
        if (!form.savexlsx(dir.file(QStringLiteral("users.xlsx")))) return 1;
        own = std::min(own, t.nsecsElapsed() / 1e9);

        // Collected after own is taken, so the UTF-8 conversion counts for neither side. The grid
        // is addressed column first, the vectors row first.
        std::vector<std::vector<QByteArray>> cells(std::size_t(setupeditor::TUsers::Rows));
        for (int r = 0; r < setupeditor::TUsers::Rows; ++r)
            for (int c = 0; c < setupeditor::TUsers::Cols; ++c)
                cells[std::size_t(r)].push_back(form.AdvStringGrid1->cell(c, r).toUtf8());
        raw = std::min(raw, baseline(cells, dir.file(QStringLiteral("raw.xlsx"))));
    }
    std::printf("users editor: %d users filled and exported to xlsx in %.1f ms\n", users, own * 1e3);
    std::printf("baseline:     libxlsxwriter writing the same cells in %.1f ms\n", raw * 1e3);
    std::printf("ratio:        %.2f (target 2)\n", own / raw);
    return 0;
}
