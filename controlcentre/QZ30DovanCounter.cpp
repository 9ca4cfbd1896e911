/*
 * Keeps one grid row per zone with its counter, and a running text log of resets and mode changes,
 * and shows both in a small stay-on-top window. Calls to setcounter, resetcounter and setmode
 * change the grid or the log and write the matching file at once. load runs first and only once:
 * it fixes the data folder, brings back the old log and grid, and adds a start entry. The log
 * lives twice, in m_lines and in Memo1, and addline, clearmemo and loadmemo change the two
 * together; saving reads m_lines. Without a data folder both paths are empty, and the form works
 * in memory only.
 */
#include "controlcentre/QZ30DovanCounter.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"

namespace kavlo {

// Null until set from outside: the constructor does not register the form here, though the
// destructor clears the pointer.
TDovanCounter* DovanCounter = nullptr;

namespace {

const QString kGridName = QStringLiteral("DovanCounter.dat");
const QString kLogName = QStringLiteral("DovanCounterLog.txt");
const QString kArrow = QStringLiteral("   ->  ");

QString text(int n) { return TLanguage::gettext(static_cast<std::uint16_t>(n)); }

// Old logs were written in the 8-bit code page; ours carry a UTF-8 byte order mark.
QString decodelog(const QByteArray& bytes) {
    // savememo writes this mark, so our own logs take this branch. Either mark is cut off before
    // decoding, so that it cannot end up as a character in the first log line.
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder utf16(QStringDecoder::Utf16LE);
        return utf16(QByteArrayView(bytes).sliced(2));
    }
    return codepage::toUnicode(bytes);
}

// Lines as a text file keeps them: CR LF, LF or a lone CR end a line; a last line break adds none.
QStringList splitlines(const QString& s) {
    // For example, "a", CR LF, LF, "b" gives three lines: "a", an empty one and "b". Empty lines
    // count because the log separates its entries with them.
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c != u'\r' && c != u'\n') continue;
        lines.append(s.mid(start, i - start));
        // The LF of a CR LF pair is skipped here; otherwise it would count as a break of its own
        // and add an empty line after each real one.
        if (c == u'\r' && i + 1 < s.size() && s.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    // Only text after the last break is still open here. Empty input gives no lines at all, which
    // addline relies on to recognize an empty log.
    if (start < s.size()) lines.append(s.mid(start));
    return lines;
}

}  // namespace

TDovanCounter::TDovanCounter(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("DovanCounter"));
    setWindowTitle(QStringLiteral("DovanCounter"));
    ui::setClientSize(this, 440, 600);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(8, 6, 424, 18);

    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setGeometry(8, 26, 424, 300);
    // The columns must exist before their widths are set below; the value column gets its zero
    // width inside this call.
    shapegrid();
    AdvStringGrid1->setSelectionKind(ui::Grid::Selection::Row);
    AdvStringGrid1->setColWidth(ColZone, 60);
    AdvStringGrid1->setColWidth(ColNumber, 140);
    AdvStringGrid1->setColWidth(ColReset, 200);

    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setGeometry(8, 334, 424, 18);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setGeometry(8, 354, 424, 200);

    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(8, 564, 200, 28);
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(232, 564, 200, 28);
    Button2->setAutoDefault(false);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SaveDialog1->setDefaultSuffix(QStringLiteral("txt"));

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    // The form sees the keys first, whichever control has the focus.
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers shift) { FormKeyDown(key, shift); });

    FormCreate();
}

TDovanCounter::~TDovanCounter() {
    // Another form may have been registered meanwhile; its pointer must survive the end of this
    // one.
    if (DovanCounter == this) DovanCounter = nullptr;
}

void TDovanCounter::FormCreate() { m_busy = false; }

QString TDovanCounter::logpath() const { return m_datafolder.isEmpty() ? QString() : m_datafolder + kLogName; }

QString TDovanCounter::gridpath() const { return m_datafolder.isEmpty() ? QString() : m_datafolder + kGridName; }

bool TDovanCounter::isbusy() const { return m_busy; }

// ---- log ----

void TDovanCounter::addline(const QString& line) {
    // appendPlainText would fill an empty first line instead of adding one.
    QTextCursor end(Memo1->document());
    end.movePosition(QTextCursor::End);
    // An empty document already has one block, and the first line goes into it. Each later line
    // opens a new block, so the blocks in Memo1 stay in step with m_lines even when a line is
    // empty.
    if (!m_lines.isEmpty()) end.insertBlock();
    end.insertText(line);
    m_lines.append(line);
}

void TDovanCounter::clearmemo() {
    m_lines.clear();
    Memo1->clear();
}

void TDovanCounter::loadmemo(const QString& path) {
    const std::optional<QByteArray> bytes = files::readRegularFile(path);
    if (!bytes) return;
    m_lines = splitlines(decodelog(*bytes));
    // The split lines are joined again rather than showing the raw text: its final line break
    // would give Memo1 one block more than m_lines has entries.
    Memo1->setPlainText(m_lines.join(QLatin1Char('\n')));
}

files::WriteResult TDovanCounter::savememo(const QString& path) const {
    // An empty path means there is no data folder, and it is reported as a failed write.
    if (path.isEmpty()) return files::WriteResult::failed(ENOENT);
    QString all;
    for (const QString& line : m_lines) {
        all += line;
        // Every line gets its break, the last one too. splitlines adds no line for a final break,
        // so a saved log loads back with the same number of lines.
        all += QLatin1String("\r\n");
    }
    return files::writeFileAtomic(path, QByteArray("\xEF\xBB\xBF") + all.toUtf8());
}

void TDovanCounter::savelog() {
    const QString path = logpath();
    if (!path.isEmpty()) m_logwrites.note(QZ3xBasic1, path, savememo(path));
}

// ---- grid ----

void TDovanCounter::showrow(int row, bool shown) {
    AdvStringGrid1->setRowHeight(row, shown ? AdvStringGrid1->defaultRowHeight() : 0);
}

void TDovanCounter::hideemptyrows() {
    AdvStringGrid1->beginUpdate();
    // The test is on the text, not the number: a counter reset to 0 holds "0" and stays visible,
    // while a zone that never reported has an empty cell.
    for (int r = 1; r <= Zones; ++r) showrow(r, !AdvStringGrid1->cell(ColValue, r).isEmpty());
    AdvStringGrid1->endUpdate();
}

void TDovanCounter::shapegrid() {
    AdvStringGrid1->beginUpdate();
    AdvStringGrid1->setColCount(4);
    AdvStringGrid1->setRowCount(Zones + 1);
    AdvStringGrid1->setFixedRows(1);
    // Row 0 is the title, so zone z sits in row z + 1: zone 0 in row 1, zone 255 in row 256.
    for (int z = 0; z < Zones; ++z) AdvStringGrid1->setCell(ColZone, z + 1, QString::number(z));
    AdvStringGrid1->endUpdate();
    AdvStringGrid1->setColWidth(ColValue, 0);
    hideemptyrows();
}

void TDovanCounter::savegrid() {
    const QString path = gridpath();
    if (!path.isEmpty()) AdvStringGrid1->saveToFile(path);
}

// ---- interface ----

void TDovanCounter::load(const QString& datafolder) {
    // Later calls do nothing, even with another folder, so the paths stay fixed for the life of
    // the form.
    if (!m_firstload) return;
    m_firstload = false;
    // Without a data folder nothing is read or written (never into the current folder).
    m_datafolder = TQZ3xBasic::hasdatafolder(datafolder) ? datafolder : QString();

    clearmemo();
    // The old lines must be in m_lines before the start entry is saved, because savelog rewrites
    // the whole file from them.
    if (!m_datafolder.isEmpty()) loadmemo(logpath());
    addline(QString());
    addline(datetimetostr(clock::now()) + kArrow + text(898));
    savelog();

    if (!m_datafolder.isEmpty() && files::fileExists(gridpath())) AdvStringGrid1->loadFromFile(gridpath());
    // A file of another size must not cost zones their rows.
    shapegrid();
}

void TDovanCounter::setcounter(std::uint8_t zone, std::uint32_t value, std::uint32_t number) {
    const int row = zone + 1;
    showrow(row, true);
    AdvStringGrid1->setCell(ColValue, row, QString::number(value));
    AdvStringGrid1->setCell(ColNumber, row, QString::number(number));
    savegrid();
}

void TDovanCounter::resetcounter(std::uint8_t zone, TDateTime time) {
    const int row = zone + 1;
    addline(QString());
    addline(datetimetostr(time) + kArrow + text(899) + QLatin1Char(' ') + QString::number(zone));
    // The old number is logged now, since setcounter below overwrites its cell with 0.
    addline(text(893) + QStringLiteral(": ") + AdvStringGrid1->cell(ColNumber, row));
    // Stamped before the counter is set, so that the saved grid keeps the reset time too.
    AdvStringGrid1->setCell(ColReset, row, datetimetostr(time));
    // This also shows the row and saves the grid, so only the log is left to save.
    setcounter(zone, 0, 0);
    savelog();
}

void TDovanCounter::setmode(std::uint8_t mode, TDateTime time) {
    if (mode == m_lastmode) return;
    m_lastmode = mode;
    const QString name = mode == 0 ? text(901) : mode == 1 ? text(902) : QStringLiteral("???");
    addline(QString());
    addline(datetimetostr(time) + kArrow + text(900) + QStringLiteral("  ") + name);
    savelog();
}

void TDovanCounter::settexts() {
    setWindowTitle(text(890));
    ui::setPlainText(Label1, text(891) + QLatin1Char(':'));
    ui::setPlainText(Label2, text(894) + QLatin1Char(':'));
    AdvStringGrid1->setCell(ColZone, 0, text(896));
    AdvStringGrid1->setCell(ColValue, 0, text(892));
    AdvStringGrid1->setCell(ColNumber, 0, text(893));
    AdvStringGrid1->setCell(ColReset, 0, text(895));
    Button1->setText(text(897));
    Button2->setText(text(903));
}

// ---- events ----

void TDovanCounter::FormActivate() {
    if (m_firstactivation) {
        // Cleared before settexts runs; from then on changeEvent refreshes the texts as well.
        m_firstactivation = false;
        QZ3xBasic1.restoreform(this);
    }
    settexts();
}

void TDovanCounter::FormCloseQuery(bool& CanClose) { CanClose = true; }

void TDovanCounter::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
    if (Key == Qt::Key_Escape) {
        Key = 0;
        close();
        return;
    }
    if (Key == Qt::Key_Delete && Shift.testFlag(Qt::ShiftModifier)) {
        Key = 0;
        // Only the view: the file keeps the counters until the next value arrives.
        AdvStringGrid1->beginUpdate();
        for (int r = 1; r <= Zones; ++r) {
            // The reset time in ColReset is left alone, so it is there again when setcounter next
            // shows the row.
            AdvStringGrid1->setCell(ColValue, r, QString());
            AdvStringGrid1->setCell(ColNumber, r, QString());
            showrow(r, false);
        }
        AdvStringGrid1->endUpdate();
    }
}

void TDovanCounter::setontop(bool on) { ui::setStayOnTop(this, on); }

bool TDovanCounter::staysontop() const { return ui::staysOnTop(this); }

QString TDovanCounter::askfile() {
    if (SaveDialog1->exec() != QDialog::Accepted) return {};
    const QStringList chosen = SaveDialog1->selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

void TDovanCounter::Button1Click() {
    // The form gives up its place on top while the dialog is open, so that it does not cover it.
    setontop(false);
    m_busy = true;
    const QString path = askfile();
    // The dialog runs its own event loop, so entries may be added while it is open. The copy is
    // made afterwards and includes them.
    if (!path.isEmpty()) savememo(path);
    setontop(true);
    m_busy = false;
}

void TDovanCounter::Button2Click() {
    setontop(false);
    m_busy = true;
    const QString path = askfile();
    // The log is emptied only once its copy is safely written.
    if (!path.isEmpty() && savememo(path)) {
        clearmemo();
        // Writes the now empty list, which leaves just the byte order mark in the log file. The
        // grid and its counters are not touched.
        savelog();
    }
    setontop(true);
    m_busy = false;
}

void TDovanCounter::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormActivate();
}

void TDovanCounter::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // This event comes when the window loses the focus as well as when it gains it; only the gain
    // refreshes the texts. Before the first show that is left to FormActivate.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !m_firstactivation) settexts();
}

void TDovanCounter::closeEvent(QCloseEvent* event) {
    // The query always lets the form close.
    bool canclose = true;
    FormCloseQuery(canclose);
    QWidget::closeEvent(event);
}



}  // namespace kavlo
