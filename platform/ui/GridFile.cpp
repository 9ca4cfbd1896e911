/*
 * Turns a grid's cell texts into CSV bytes for export and into a save format that can be read
 * back. Both writers build each row with the same line helper, so quoting is the same in both. The
 * loader reverses that with a small record reader: the first record is the header, and each later
 * one fills a row. It fills a temporary store and replaces the caller's only at the end, so a
 * refused header changes nothing.
 */
#include "platform/ui/GridFile.h"

#include <QList>
#include <QStringList>
#include <algorithm>

#include "platform/Codepage.h"
#include "platform/ui/GridStore.h"

namespace kavlo::ui {

namespace {

const QLatin1StringView kMagic("KavloGrid");

QString rowLine(const GridStore& store, int row, QChar separator) {
    QString line;
    for (int c = 0; c < store.colCount(); ++c) {
        if (c > 0) line += separator;
        appendCsvField(line, store.text(c, row), separator);
    }
    line += QLatin1StringView("\r\n");
    return line;
}

// Splits CSV text into records of fields. Quoted fields may hold separators, quotes ("") and line
// breaks; a record ends at CR LF, LF or CR outside quotes.
class CsvReader {
public:
    CsvReader(QStringView text, QChar sep) : m_text(text), m_sep(sep) {}

    bool atEnd() const { return m_pos >= m_text.size(); }

    // Returns at least one field, so an empty line gives one empty field. With ';' as separator,
    // a;"b;""c" gives the two fields a and b;"c. If the text ends inside quotes, the record ends
    // there with what was gathered.
    QStringList next() {
        QStringList fields;
        QString field;
        bool quoted = false;
        while (m_pos < m_text.size()) {
            const QChar ch = m_text[m_pos++];
            if (quoted) {
                if (ch == u'"') {
                    if (m_pos < m_text.size() && m_text[m_pos] == u'"') {
                        field += u'"';
                        ++m_pos;
                    } else {
                        quoted = false;
                    }
                } else {
                    field += ch;
                }
            } else if (ch == u'"') {
                quoted = true;
            } else if (ch == m_sep) {
                fields.append(std::move(field));
                // A moved-from string has no promised content, so the next field starts from a
                // fresh one.
                field = QString();
            } else if (ch == u'\r' || ch == u'\n') {
                // CR LF is taken as one break; otherwise the LF left behind would be read as an
                // extra empty record.
                if (ch == u'\r' && m_pos < m_text.size() && m_text[m_pos] == u'\n') ++m_pos;
                break;
            } else {
                field += ch;
            }
        }
        fields.append(std::move(field));
        return fields;
    }

private:
    // Only a view: the text must outlive the reader.
    QStringView m_text;
    QChar m_sep;
    qsizetype m_pos = 0;
};

}  // namespace

void appendCsvField(QString& line, QStringView text, QChar separator) {
    const bool quote = std::any_of(text.begin(), text.end(), [separator](QChar ch) {
        return ch == separator || ch == u'"' || ch == u'\r' || ch == u'\n';
    });
    if (!quote) {
        line += text;
        return;
    }
    line += u'"';
    for (QChar ch : text) {
        if (ch == u'"') line += u'"';
        line += ch;
    }
    line += u'"';
}

QByteArray gridToCsv(const GridStore& store, QChar separator, bool unicode) {
    QByteArray out;
    if (unicode) out.append("\xEF\xBB\xBF", 3);
    for (int r = 0; r < store.rowCount(); ++r) {
        const QString line = rowLine(store, r, separator);
        out += unicode ? line.toUtf8() : codepage::fromUnicode(line);
    }
    return out;
}

// For 3 columns and 2 rows the header is KavloGrid;1;3;2, and the loader expects exactly these
// four fields in this order.
QByteArray gridToBytes(const GridStore& store) {
    QByteArray out = QString(kMagic + QLatin1StringView(";1;") + QString::number(store.colCount()) + u';' +
                             QString::number(store.rowCount()) + QLatin1StringView("\r\n"))
                         .toUtf8();
    for (int r = 0; r < store.rowCount(); ++r) out += rowLine(store, r, u';').toUtf8();
    return out;
}

bool gridFromBytes(GridStore& store, const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    CsvReader reader(text, u';');
    if (reader.atEnd()) return false;
    const QStringList head = reader.next();
    if (head.size() != 4 || head[0] != kMagic || head[1] != QLatin1StringView("1")) return false;
    bool okCols = false, okRows = false;
    const int cols = head[2].toInt(&okCols);
    const int rows = head[3].toInt(&okRows);
    // Checked before the store is sized, so a header naming a huge grid is refused without
    // allocating for it.
    if (!okCols || !okRows || cols < 0 || rows < 0 || cols > kMaxLoadCols || rows > kMaxLoadRows)
        return false;

    GridStore loaded;
    loaded.setColCount(cols);
    loaded.setRowCount(rows);
    // Lines past the named row count and fields past the column count are ignored.
    for (int r = 0; r < rows && !reader.atEnd(); ++r) {
        QStringList fields = reader.next();
        // A short record fills only its first cells; the rest of the row stays as sizing the store
        // left it.
        const int n = std::min<int>(cols, static_cast<int>(fields.size()));
        for (int c = 0; c < n; ++c) loaded.setText(c, r, std::move(fields[c]));
    }
    store = std::move(loaded);
    return true;
}

}  // namespace kavlo::ui
