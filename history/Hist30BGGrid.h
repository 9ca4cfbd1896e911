#pragma once
// The hidden form behind the exports of the transport list. Both walk the transport file in chunks
// of at most 5,002 records through the front end's own handle, with the filter, the exports' head
// test and the page grid's cell texts and colours. The xlsx rows go one by one into a workbook in a
// temporary folder, moved to the chosen name after the save dialog; the CSV lines gather in a buffer
// written in 64 KiB blocks. Neither holds more than a row and a block of its lines.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <array>
#include <string>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "package/QZ3xBasic.h"
#include "history/Hist30Export.h"
#include "package/QZ3xFahrt.h"

namespace kavlo::ui {
class XlsxRowWriter;
}

namespace kavlo::history {

class TBGGrid : public QWidget {
public:
    static constexpr int ChunkRecords = 5002;
    static constexpr std::uint32_t MaxXlsRows = 65536;

    explicit TBGGrid(QWidget* parent = nullptr);
    ~TBGGrid() override;

    // One chunk of the xlsx fill; true when the fill is complete.
    bool fillxls(std::int32_t exporttan);
    // One chunk of the CSV export; the TAN and the name count on a start call only. True when finished.
    bool exportcsv(std::int32_t exporttan, const QString& filename);
    // 0 create and write the mark and the title line, 1 the line of csvline(), 2 close. False when
    // the file could not be created or written.
    bool writecsv(int step);
    // The fields of the line writecsv(1) writes: the title texts until a record's cells replace them
    // (columns 37 to 40 keep the titles).
    std::array<QString, 41>& csvline() { return m_line; }
    int ishead(const transport& rec);
    void countlinked(transport& rec);
    void stop() { m_stop = true; }
    // After a fill: the save dialog, the row limit's message and the file.
    void savexls(QWidget* parent);

    TQZ3xBasic QZ3xBasic1;

    // Rows of the last xlsx fill: the empty first row, the titles and one per exported transport.
    std::uint32_t xlsrows() const { return m_xlsrows; }
    static constexpr std::size_t CsvBlock = 64 * 1024;

private:
    void failed(const QString& name);
    bool startexport(std::uint32_t& position, std::uint32_t& last);
    void progress(std::uint32_t offset, std::uint32_t last);
    // Reads on from `position` and hands every exported record to `take` (false: the export
    // ends), up to one chunk.
    enum { ChunkDone, EndOfFile, Ended };
    int walk(std::uint32_t& position, std::uint32_t last, const std::function<bool(transport&)>& take);

    // The front end's reader of the running chunk (made on first use: the front end comes later).
    ExportReader* reader();
    std::unique_ptr<ExportReader> m_reader;

    bool m_stop = false;
    bool m_xlsstart = true;
    bool m_csvstart = true;
    std::uint32_t m_xlspos = 0, m_csvpos = 0;
    std::uint32_t m_xlslast = 0, m_csvlast = 0;
    std::int32_t m_exporttan = 0;
    std::uint32_t m_xlsrow = 2;
    std::uint32_t m_xlsrows = 0;
    std::unique_ptr<QTemporaryDir> m_xlsdir;
    std::unique_ptr<ui::XlsxRowWriter> m_xls;
    bool m_xlsok = false;
    QFile m_csv;
    std::array<QString, 41> m_line;
    std::string m_out;  // CSV bytes not yet written
    bool flushcsv();
    void droptemporary();
};

extern TBGGrid* BGGrid;

}  // namespace kavlo::history
