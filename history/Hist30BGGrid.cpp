/*
 * Exports the filtered transport history to a workbook or a CSV file, one chunk of records per
 * call. fillxls and exportcsv are to be called again until they return true: the first call
 * prepares the output and startexport finds the range, then walk reads on from the stored position
 * and hands each matching record to the format's own writer. CSV goes straight to its file, while
 * the workbook waits in a temporary folder until savexls gives it a name. Both exports share the
 * reader, m_stop and m_exporttan.
 */
#include "history/Hist30BGGrid.h"

#include <QCheckBox>
#include <QProgressBar>

#include "history/Hist30Export.h"
#include "history/Hist30Filter.h"
#include "history/Hist30Main.h"
#include "history/Hist30Output.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

TBGGrid* BGGrid = nullptr;

namespace {
constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
}  // namespace

TBGGrid::TBGGrid(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("BGGrid")); }

TBGGrid::~TBGGrid() { droptemporary(); }

void TBGGrid::droptemporary() {
    // The writer goes before the folder that holds its file.
    m_xls.reset();
    m_xlsdir.reset();
}

ExportReader* TBGGrid::reader() {
    if (!QZFE) return nullptr;
    // A reader is bound to one front end, so a replaced QZFE gets a new reader.
    if (!m_reader || &m_reader->frontend() != QZFE) m_reader = std::make_unique<ExportReader>(*QZFE);
    return m_reader.get();
}

int TBGGrid::ishead(const transport& rec) {
    const bool all = Main && Main->CheckBox3->isChecked();
    ExportReader* rd = reader();
    // 4 fails walk's test for (ishead & 7) == 2, so without a reader no record counts as a head.
    return rd ? exportishead(rec, all, m_exporttan, *rd) : 4;
}

void TBGGrid::countlinked(transport& rec) {
    if (ExportReader* rd = reader()) exportcountlinked(rec, *rd);
}

void TBGGrid::progress(std::uint32_t offset, std::uint32_t last) {
    // The product needs 64 bits; in 32 it would wrap from offset 42,949,673 on.
    if (Main) Main->ProgressBar1->setValue(last == 0 ? 0 : int(std::uint64_t(offset) * 100 / last));
}

// The start of an export: where it reads first and the last record's offset.
bool TBGGrid::startexport(std::uint32_t& position, std::uint32_t& last) {
    m_stop = false;
    position = 0;
    last = 0;
    transport rec;
    const int r = QZFE ? QZFE->readfahrt(rec, 4) : 5;
    if (r != 0 && r != 7) {
        // Both callers ignore the returned false, so the raised m_stop is what carries the failure
        // into walk.
        m_stop = true;
        return false;
    }
    // The depth counts back from the newest record the count ends with, as the filtered pages do
    // (the records of a damaged tail are read over by the walk, their own offsets name no place).
    const std::uint32_t newest = newestrecordcount(rec, QZFE->fahrtfilename(), *QZFE);
    last = newest == 0 ? 0 : (newest - 1) * kRec;
    if (HistFilter && HistFilter->filteron()) {
        // With 1000 records and a depth of 200, last is 999 * kRec and reading starts at 799 *
        // kRec. A depth reaching past the start begins at 0.
        const std::uint64_t span = std::uint64_t(HistFilter->depth()) * kRec;
        position = span > last ? 0 : std::uint32_t(last - span);
    }
    return true;
}

// Reads up to ChunkRecords records, counting rejected ones too, so a chunk without a match also
// returns. ChunkDone asks for another call; EndOfFile and Ended finish the export.
int TBGGrid::walk(std::uint32_t& position, std::uint32_t last, const std::function<bool(transport&)>& take) {
    ExportReader* rd = reader();
    if (rd) rd->fill(position, ChunkRecords);
    // Reads outside the walk see the file as it is then.
    struct Forget {
        ExportReader* rd;
        ~Forget() {
            if (rd) rd->clear();
        }
    } forget{rd};
    for (int n = 0;; ++n) {
        transport rec;
        const int r = rd ? rd->read(rec, position) : 5;
        if (r != 0 && r != 7) return EndOfFile;
        // Continues from where the record was really found, and before the tests, so that a
        // rejected record is not read again.
        position = rec.offset + kRec;
        progress(rec.offset, last);
        // The records the pages list: those sound at their place, the file's first one too.
        if (soundread(rec, r) && (!HistFilter || HistFilter->filtertransport(rec)) &&
            (ishead(rec) & 7) == 2 && !take(rec))
            return Ended;
        if (n + 1 >= ChunkRecords) return ChunkDone;
        // The chunk limit is tested first, so a stop raised during a chunk's last record takes
        // effect in the next call.
        if (m_stop) {
            m_stop = false;
            return Ended;
        }
    }
}

bool TBGGrid::fillxls(std::int32_t exporttan) {
    // exporttan counts only on the first call of an export; later calls go on with the stored
    // value.
    if (m_xlsstart) {
        m_xlsstart = false;
        m_xlsrow = 2;
        m_exporttan = exporttan;
        droptemporary();
        // Row 0 stays empty, row 1 holds the page grid's titles.
        m_xlsrows = 2;
        m_xlsdir = std::make_unique<QTemporaryDir>();
        m_xls = std::make_unique<ui::XlsxRowWriter>();
        m_xlsok = m_xlsdir->isValid() && m_xls->open(m_xlsdir->filePath(QStringLiteral("export.xlsx")));
        for (int c = 0; c < ColumnCount && Main; ++c) m_xls->cell(1, c, Main->AdvStringGrid1->cell(c, 0), QColor());
        startexport(m_xlspos, m_xlslast);
    }
    const RenderContext ctx = Main ? Main->rendercontext(false) : RenderContext{};
    const int r = walk(m_xlspos, m_xlslast, [&](transport& rec) {
        // m_xlsrow starts at 2 for the blank row and the titles, so MaxXlsRows - 2 records fit and
        // the next one ends the walk.
        if (++m_xlsrow > MaxXlsRows) return false;
        countlinked(rec);
        const HistRow row = renderrecord(rec, ctx);
        const int at = int(m_xlsrows++);
        for (int c = 0; c < DrawnColumns; ++c) m_xls->cell(at, c, row.cells[std::size_t(c)], row.looks[std::size_t(c)].top);
        return true;
    });
    const bool complete = r != ChunkDone;
    if (complete) {
        m_xlsstart = true;
        // close stands first so that it runs even after an earlier error; savexls reads the
        // outcome from m_xlsok.
        m_xlsok = m_xls->close() && m_xlsok;
    }
    return complete;
}

bool TBGGrid::exportcsv(std::int32_t exporttan, const QString& filename) {
    if (m_csvstart) {
        m_csv.setFileName(filename);
        for (int c = 0; c < ColumnCount; ++c)
            m_line[std::size_t(c)] = Main ? Main->AdvStringGrid1->cell(c, 0) : QString();
        m_csvstart = false;
        m_exporttan = exporttan;
        if (!writecsv(0)) {
            failed(filename);
            m_csvstart = true;
            // True means finished: a file that cannot be opened ends the export here, with
            // m_csvstart set for a new one.
            return true;
        }
        startexport(m_csvpos, m_csvlast);
    }
    const RenderContext ctx = Main ? Main->rendercontext(false) : RenderContext{};
    const int r = walk(m_csvpos, m_csvlast, [&](transport& rec) {
        countlinked(rec);
        if (!Main) return true;
        HistRow row = renderrecord(rec, ctx);
        for (int c = 0; c < DrawnColumns; ++c) m_line[std::size_t(c)] = std::move(row.cells[std::size_t(c)]);
        if (writecsv(1)) return true;
        // failed closes the file, so the final writecsv(2) finds it closed and does not report the
        // same error twice.
        failed(m_csv.fileName());
        return false;
    });
    const bool finished = r != ChunkDone;
    if (finished) {
        if (!writecsv(2)) failed(m_csv.fileName());
        m_csvstart = true;
    }
    return finished;
}

bool TBGGrid::flushcsv() {
    if (m_out.empty()) return true;
    // A short write counts as a failure too; the buffer is emptied either way.
    const bool ok = m_csv.isOpen() && m_csv.write(m_out.data(), qint64(m_out.size())) == qint64(m_out.size());
    m_out.clear();
    return ok;
}

// Step 0 opens the file and goes on to write the titles held in m_line, step 1 writes a row, and
// step 2 writes out the rest and closes. Rows gather in m_out until CsvBlock bytes are there, so a
// write error can show up some rows late.
bool TBGGrid::writecsv(int step) {
    if (step == 2) {
        // A file already closed by a failed write has said so.
        const bool open = m_csv.isOpen();
        const bool ok = flushcsv() && m_csv.flush();
        m_csv.close();
        return ok || !open;
    }
    if (step == 0) {
        m_csv.close();
        m_out.clear();
        if (!files::openRegular(m_csv, QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        m_out.reserve(CsvBlock + 4096);
        // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding.
        m_out.append("\xEF\xBB\xBF", 3);
    }
    if (!m_csv.isOpen()) return false;
    for (int c = 0; c < ColumnCount; ++c) {
        if (c) m_out += ';';
        appendcsvfield(m_out, m_line[std::size_t(c)], u';');
    }
    m_out += "\r\n";
    return m_out.size() < CsvBlock || flushcsv();
}

void TBGGrid::failed(const QString& name) {
    m_csv.close();
    cannotwrite(Main, name);
}

// Needs a fillxls that has returned true. Each way out drops the temporary workbook, so after a
// cancelled save it has to be filled again.
void TBGGrid::savexls(QWidget* parent) {
    int rows = int(m_xlsrows);
    if (rows > int(MaxXlsRows) - 1) {
        ui::messageBox(parent, TLanguage::gettext(285) + u' ' + QString::number(rows), TLanguage::gettext(290));
        rows = int(MaxXlsRows);
    }
    const QString file = ui::saveFileName(parent, QStringLiteral("xlsx (*.xlsx)"), QStringLiteral("xlsx"));
    if (file.isEmpty()) {
        droptemporary();
        return;
    }
    if (QFile::exists(file) &&
        ui::messageBox(parent, TLanguage::gettext(286), TLanguage::gettext(290), ui::Buttons::YesNo,
                       ui::Icon::Question) != ui::IDYES) {
        droptemporary();
        return;
    }
    // The workbook was written during the fill; it takes the chosen name (a copy where the folder
    // lies on another file system).
    const QString made = m_xlsdir ? m_xlsdir->filePath(QStringLiteral("export.xlsx")) : QString();
    bool ok = m_xlsok && !made.isEmpty();
    if (ok) {
        // QFile::rename and QFile::copy refuse an existing target, so the old file has to go
        // first.
        if (QFile::exists(file)) QFile::remove(file);
        ok = QFile::rename(made, file) || QFile::copy(made, file);
    }
    if (!ok) failed(file);
    droptemporary();
}

}  // namespace kavlo::history
