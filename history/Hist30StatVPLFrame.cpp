/*
 * Builds the dialog, wires its controls and carries out sorting, export and printing for tables
 * that a derived class fills in. The first show restores the saved form and then calls the derived
 * settexts(); each close request saves the form again. Export picks a name and a filter index,
 * from the hook or the dialog, and hands both to exportto(), which writes the grid. Printing
 * combines the window title with the range given through setrange(), so that has to be set
 * beforehand.
 */
#include "history/Hist30StatVPLFrame.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "history/Hist30Output.h"
#include "platform/Clock.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridPrint.h"
#include "shared/QZ30Language.h"

namespace kavlo::history {

namespace {
// A function-local static is constructed on first use, so a hook can be set at any point of
// program start. An empty one selects the real dialog.
TVPLFrame::ExportHook& exporthook() {
    static TVPLFrame::ExportHook h;
    return h;
}
QString shortdate(TDateTime t) { return QLocale::system().toString(fromDateTime(t).date(), QLocale::ShortFormat); }
}  // namespace

// Only index lists are permuted; the key table and the figures stay where they are. Position 0 and
// the positions above the key count keep their own index.
keyorder sortkeys(const pairstats& b) {
    keyorder o;
    for (int k = 0; k < 1024; ++k) o.source[std::size_t(k)] = o.destination[std::size_t(k)] = k;
    auto sortside = [&](std::array<std::int32_t, 1024>& order, std::uint32_t count, bool source) {
        const int n = int(std::min<std::uint32_t>(count, pairstats::MaxKeys));
        auto key = [&](int k) {
            const pairkey& p = b.keys[std::size_t(order[std::size_t(k)])];
            return source ? p.source : p.destination;
        };
        // Each round leaves the smallest remaining key at position i. Keys 9, 4, 7 at indexes 1 to
        // 3 give the order 2, 1, 3 after the first round and 2, 3, 1 after the second.
        for (int i = 1; i <= n; ++i)
            for (int j = i; j <= n; ++j)
                if (key(j) < key(i)) std::swap(order[std::size_t(i)], order[std::size_t(j)]);
    };
    sortside(o.source, b.keys[0].source, true);
    sortside(o.destination, b.keys[0].destination, false);
    return o;
}

// The previous hook is returned so that a caller can put it back afterwards.
TVPLFrame::ExportHook TVPLFrame::setexporthook(ExportHook hook) {
    ExportHook old = std::move(exporthook());
    exporthook() = std::move(hook);
    return old;
}

TVPLFrame::TVPLFrame(QWidget* parent, const QString& objectname, int width, int height) : QDialog(parent) {
    setObjectName(objectname);
    auto* layout = new QVBoxLayout(this);
    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setDefaultRowHeight(20);
    layout->addWidget(AdvStringGrid1);
    m_buttons = new QHBoxLayout;
    Button1 = new QPushButton(this);
    Button2 = new QPushButton(this);
    Button3 = new QPushButton(this);
    m_buttons->addStretch();
    m_buttons->addWidget(Button3);
    m_buttons->addWidget(Button2);
    m_buttons->addWidget(Button1);
    layout->addLayout(m_buttons);
    // The design sizes, held to what the screen has room for.
    resize(std::min(width, 1400), std::min(height, 760));
    QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    QObject::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    QObject::connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) { FormKeyPress(key); });
}

void TVPLFrame::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TVPLFrame::closeEvent(QCloseEvent* event) {
    bool can = true;
    FormCloseQuery(can);
    if (can)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

// Runs on every show, but acts only on the first. settexts() is called from here because a virtual
// call in the base constructor would not reach the derived class.
void TVPLFrame::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;
    QZ3xBasic1.restoreform(this);
    settexts();
}

void TVPLFrame::FormCloseQuery(bool& canClose) {
    QZ3xBasic1.saveform(this);
    canClose = true;
}

void TVPLFrame::FormKeyPress(int& key) {
    if (key == Qt::Key_Escape) {
        key = 0;
        close();
    }
}

bool TVPLFrame::exportto(QString name, int index) {
    if (name.isEmpty()) return false;
    // Whatever follows the last dot counts as a suffix, so "report.2024" gets nothing appended.
    if (QFileInfo(name).suffix().isEmpty()) name += index == 2 ? QStringLiteral(".xlsx") : QStringLiteral(".csv");
    if (index == 2) {
        // Asked after the extension is added, so the question concerns the file that will really
        // be written.
        if (QFileInfo::exists(name) &&
            ui::messageBox(this, QStringLiteral("File %1 already exists\rOk to overwrite ?").arg(name), windowTitle(),
                           ui::Buttons::OkCancel, ui::Icon::Question) != ui::IDOK)
            return false;
    }
    const bool written = index == 2 ? ui::saveGridXlsx(*AdvStringGrid1, name) : AdvStringGrid1->saveToCSV(name, u';', true);
    if (!written) cannotwrite(this, name);
    return written;
}

void TVPLFrame::Button2Click() {
    QStringList filters{QStringLiteral("CSV (*.csv)")};
    // A sheet holds 65,536 rows: a larger table goes out as CSV only.
    if (AdvStringGrid1->rowCount() <= CsvOnlyRows) filters << QStringLiteral("Excel (*.xlsx)");
    int index = 1;
    QString name;
    if (exporthook()) {
        name = exporthook()(windowTitle(), filters, index);
        ui::rememberSaveFolder(name);
    } else {
        QFileDialog dialog(this);
        dialog.setNameFilters(filters);
        if (!ui::runSaveDialog(dialog, windowTitle())) return;
        name = dialog.selectedFiles().first();
        index = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    }
    // An unknown filter gives indexOf -1 and so index 0, and a hook may return 2 when only CSV was
    // offered; both fall back to CSV.
    if (index < 1 || index > filters.size()) index = 1;
    exportto(name, index);
}

QStringList TVPLFrame::printtitle() const {
    QStringList t{windowTitle(), shortdate(m_range.start) + QStringLiteral(" - ") + shortdate(m_range.end)};
    // The peak window gets a line of its own, and only in peak mode.
    if (m_range.peak)
        t << TLanguage::gettext(968) + QStringLiteral(": ") + timetostr(m_range.peakstart) + QStringLiteral(" - ") +
                 timetostr(m_range.peakend);
    return t;
}

void TVPLFrame::Button3Click() {
    ui::GridPrintSettings s;
    s.landscape = false;
    s.fitToPage = m_fitprint;
    s.title = printtitle();
    ui::setSystemStamp(s);
    s.stampRight = true;
    s.titleSpacing = 100;
    s.leftMargin = 100;
    s.rightMargin = 100;
    s.footerSize = 100;
    s.pageNumbers = true;
    printgrid(this, *AdvStringGrid1, s);
}

}  // namespace kavlo::history
