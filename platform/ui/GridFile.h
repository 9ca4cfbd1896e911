#pragma once
// Writing the grid's cells as CSV, and the grid's own save format (texts only).

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringView>

namespace kavlo::ui {

class GridStore;

// One CSV field: quoted (with doubled quotes) only when it holds the separator, a quote, CR or LF.
void appendCsvField(QString& line, QStringView text, QChar separator);

// Every row of the grid (fixed and hidden ones included), columns joined by `separator`, each line
// ending with CR LF. unicode: UTF-8 with a byte order mark; otherwise the 8-bit system code page.
QByteArray gridToCsv(const GridStore& store, QChar separator, bool unicode);

// Own format: a first line "KavloGrid;1;<cols>;<rows>", then every row as a UTF-8 CSV line.
QByteArray gridToBytes(const GridStore& store);
// Replaces size and texts of `store` from `bytes`; false (store untouched) when the bytes are not
// in that format or name an unreasonable size.
bool gridFromBytes(GridStore& store, const QByteArray& bytes);

// Limits a loaded file may name; larger values mark the file as damaged.
inline constexpr int kMaxLoadCols = 4096;
inline constexpr int kMaxLoadRows = 4'000'000;

}  // namespace kavlo::ui
