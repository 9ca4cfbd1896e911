#include "history/Hist30BGGrid.h"

#include <QCheckBox>
#include <QProgressBar>

#include "history/Hist30Export.h"
#include "history/Hist30Filter.h"
#include "history/Hist30Main.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridFile.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo::history {

TBGGrid* BGGrid = nullptr;

namespace {
constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;

ui::Grid* makegrid(QWidget* parent) {
    auto* g = new ui::Grid(parent);
    g->setColCount(ColumnCount);
    g->setRowCount(2);
    return g;
}
}  // namespace

TBGGrid::TBGGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BGGrid"));
    Grid01 = makegrid(this);
    Grid02 = makegrid(this);
}

ExportReader* TBGGrid::reader() {
    if (!QZFE) return nullptr;
    if (!m_reader || &m_reader->frontend() != QZFE) m_reader = std::make_unique<ExportReader>(*QZFE);
    return m_reader.get();
}

int TBGGrid::ishead(const transport& rec) {
    const bool all = Main && Main->CheckBox3->isChecked();
    ExportReader* rd = reader();
    return rd ? exportishead(rec, all, m_exporttan, *rd) : 4;
}

void TBGGrid::countlinked(transport& rec) {
    if (ExportReader* rd = reader()) exportcountlinked(rec, *rd);
}

void TBGGrid::progress(std::uint32_t offset, std::uint32_t last) {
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
        m_stop = true;
        return false;
    }
    last = lastrecordoffset(rec.offset, QZFE->fahrtfilename());
    if (HistFilter && HistFilter->filteron()) {
        const std::uint64_t span = std::uint64_t(HistFilter->depth()) * kRec;
        position = span > last ? 0 : std::uint32_t(last - span);
    }
    return true;
}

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
        position = rec.offset + kRec;
        progress(rec.offset, last);
        // A record the grid does not draw (offset 0) gives no row and no line.
        if (r == 0 && rec.offset != 0 && (!HistFilter || HistFilter->filtertransport(rec)) &&
            (ishead(rec) & 7) == 2 && !take(rec))
            return Ended;
        if (n + 1 >= ChunkRecords) return ChunkDone;
        if (m_stop) {
            m_stop = false;
            return Ended;
        }
    }
}

bool TBGGrid::fillxls(std::int32_t exporttan) {
    if (m_xlsstart) {
        Grid01->clear();
        Grid01->setRowCount(2);
        m_xlsstart = false;
        m_xlsrow = 2;
        m_exporttan = exporttan;
        startexport(m_xlspos, m_xlslast);
    }
    Grid01->beginUpdate();
    // Room for the chunk's rows at once: growing the grid row by row costs more each time.
    int used = Grid01->rowCount();
    Grid01->setRowCount(used + ChunkRecords);
    const int r = walk(m_xlspos, m_xlslast, [&](transport& rec) {
        if (++m_xlsrow > MaxXlsRows) return false;
        countlinked(rec);
        if (Main) Main->renderrow(rec, used++, Grid01);  // the next row at the end
        return true;
    });
    Grid01->setRowCount(used);
    Grid01->endUpdate();
    const bool complete = r != ChunkDone;
    if (complete) m_xlsstart = true;
    return complete;
}

bool TBGGrid::exportcsv(std::int32_t exporttan, const QString& filename) {
    if (m_csvstart) {
        m_csv.setFileName(filename);
        Grid02->clear();
        Grid02->setRowCount(2);
        for (int c = 0; c < ColumnCount; ++c) Grid02->setCell(c, 1, Main ? Main->AdvStringGrid1->cell(c, 0) : QString());
        m_csvstart = false;
        m_exporttan = exporttan;
        if (!writecsv(0)) {
            failed(filename);
            m_csvstart = true;
            return true;
        }
        startexport(m_csvpos, m_csvlast);
    }
    const int r = walk(m_csvpos, m_csvlast, [&](transport& rec) {
        countlinked(rec);
        if (!Main) return true;
        Main->renderrow(rec, -1, Grid02);
        if (writecsv(1)) return true;
        failed(m_csv.fileName());
        return false;
    });
    const bool finished = r != ChunkDone;
    if (finished) {
        writecsv(2);
        m_csvstart = true;
    }
    return finished;
}

bool TBGGrid::writecsv(int step) {
    if (step == 2) {
        m_csv.close();
        return true;
    }
    if (step == 0) {
        m_csv.close();
        if (!m_csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        if (m_csv.write("\xEF\xBB\xBF", 3) != 3) return false;
    }
    if (!m_csv.isOpen()) return false;
    QString line;
    for (int c = 0; c < ColumnCount; ++c) {
        if (c) line += u';';
        ui::appendCsvField(line, Grid02->cell(c, 1), u';');
    }
    QByteArray bytes = csvutf8(line);
    bytes += "\r\n";
    return m_csv.write(bytes) == bytes.size();
}

void TBGGrid::failed(const QString& name) {
    m_csv.close();
    ui::messageBox(Main, TLanguage::gettext(291) + u' ' + name, TLanguage::gettext(290), ui::Buttons::Ok,
                   ui::Icon::Error);
}

void TBGGrid::savexls(QWidget* parent) {
    int rows = Grid01->rowCount();
    if (rows > int(MaxXlsRows) - 1) {
        ui::messageBox(parent, TLanguage::gettext(285) + u' ' + QString::number(rows), TLanguage::gettext(290));
        rows = int(MaxXlsRows);
        Grid01->setRowCount(rows);
    }
    const QString file = ui::saveFileName(parent, QStringLiteral("xlsx (*.xlsx)"), QStringLiteral("xlsx"));
    if (file.isEmpty()) return;
    if (QFile::exists(file) &&
        ui::messageBox(parent, TLanguage::gettext(286), TLanguage::gettext(290), ui::Buttons::YesNo,
                       ui::Icon::Question) != ui::IDYES)
        return;
    if (!ui::saveGridXlsx(*Grid01, file, rows)) failed(file);
    Grid01->clear();
    Grid01->setRowCount(2);
}

}  // namespace kavlo::history
