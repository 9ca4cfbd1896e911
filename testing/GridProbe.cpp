/*
 * Passes a started program the settings its preloaded probe works from, and parses the text file
 * read back while the program runs. That file opens with "#" and the write count, followed by
 * tab-separated lines for table rows and check boxes.
 */
#include "testing/GridProbe.h"

#include <QFile>

#include "testing/ClockShiftPreload.h"

namespace kavlo::testing {

void addGridProbe(QProcessEnvironment& env, const QString& file, const QString& table) {
#ifdef KAVLO_GRID_PROBE_LIBRARY
    env.insert(QStringLiteral("KAVLO_GRID_PROBE_FILE"), file);
    env.insert(QStringLiteral("KAVLO_GRID_PROBE_NAME"), table);
    addPreload(env, QStringLiteral(KAVLO_GRID_PROBE_LIBRARY));
#else
    (void)env, (void)file, (void)table;
#endif
}

std::optional<GridShown> readGridShown(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.isEmpty() || !lines[0].startsWith('#')) return std::nullopt;
    GridShown shown;
    shown.write = lines[0].mid(1).toULongLong();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        // A final newline leaves one empty piece after the split, which is no row. An empty line
        // elsewhere stays a row of one empty cell.
        if (i == lines.size() - 1 && line.isEmpty()) break;
        const QStringList cells = line.split(QLatin1Char('\t'));
        // "@ok", 5, 6, 80, 20, 1 gives box "ok" at (5, 6), 80 by 20, ticked.
        if (line.startsWith(QLatin1Char('@')) && cells.size() == 6) {
            shown.boxes[cells[0].mid(1)] = {QRect(cells[1].toInt(), cells[2].toInt(), cells[3].toInt(), cells[4].toInt()),
                                            cells[5] == QLatin1String("1")};
        } else {
            shown.rows.push_back(cells);
        }
    }
    return shown;
}

}  // namespace kavlo::testing
