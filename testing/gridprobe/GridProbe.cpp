// Preloaded (LD_PRELOAD) into a program a test starts, to read what its tables show through the
// toolkit: with KAVLO_GRID_PROBE_FILE naming a file, every 100 ms the cells of each visible table
// view whose object name is KAVLO_GRID_PROBE_NAME are written there (a line "#<n>" counting the
// writes, then one line a row, the cells' display texts joined by tabs), followed by a line for each
// visible check box of the same window ("@<object name>", its place in the window's client area as
// x, y, width, height and 1 when ticked, tab-separated); replaced whole by a rename and only when
// something changed. The shipped programs know nothing of it: the test adds the
// preload (testing/GridProbe.h).
//
// Built without the sanitizers, as the clock shift library is: the sanitizer's runtime comes first.

#include <QAbstractItemModel>
#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QFile>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

QByteArray g_last;
quint64 g_writes = 0;

void probe() {
    const QString path = qEnvironmentVariable("KAVLO_GRID_PROBE_FILE");
    const QString name = qEnvironmentVariable("KAVLO_GRID_PROBE_NAME");
    if (path.isEmpty() || name.isEmpty()) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [path, name] {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
        QByteArray cells;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible()) continue;
            for (QTableView* view : top->findChildren<QTableView*>(name)) {
                const QAbstractItemModel* m = view->model();
                if (!m || !view->isVisible()) continue;
                for (int r = 0; r < m->rowCount(); ++r) {
                    for (int c = 0; c < m->columnCount(); ++c) {
                        if (c > 0) cells += '\t';
                        cells += m->data(m->index(r, c), Qt::DisplayRole).toString().toUtf8();
                    }
                    cells += '\n';
                }
                for (const QCheckBox* box : top->findChildren<QCheckBox*>()) {
                    if (!box->isVisible()) continue;
                    const QRect r(box->mapTo(top, QPoint(0, 0)), box->size());
                    cells += "@" + box->objectName().toUtf8();
                    for (int v : {r.x(), r.y(), r.width(), r.height(), int(box->isChecked())})
                        cells += "\t" + QByteArray::number(v);
                    cells += '\n';
                }
            }
        }
        if (cells == g_last && g_writes > 0) return;
        g_last = cells;
        const QString part = path + QStringLiteral(".new");
        QFile f(part);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        f.write("#" + QByteArray::number(++g_writes) + "\n" + cells);
        f.close();
        std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData());
    });
    timer->start(100);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(probe)
