/*
 * Edits the user table in a grid where row r stands for user r - 1 and row 0 holds the headers.
 * filltable reads the users and turns their fields into cell texts; after an edit or a check box
 * click, checkrow parses the whole row back and hands the record to the setup object. Saving is a
 * separate menu action that sorts the users and then fills the grid anew. The text functions and
 * checkrow are counterparts: a change to one column's form has to be made on both sides.
 */
#include "setupeditor/SetupEd30Users.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "package/QZ3xBasic.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "platform/ui/GridPrint.h"
#include "setupeditor/SetupEd30Download.h"
#include "setupeditor/SetupEd30Main.h"
#include "setupeditor/SetupEd30Nodes.h"
#include "setupeditor/SetupEd30Print.h"
#include "setupeditor/SetupEd30ProgStatNames.h"
#include "shared/PrintOrSay.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Settings.h"
#include "shared/QZ30Setup.h"

namespace kavlo::setupeditor {

TUsers* Users = nullptr;

namespace {

// Shown for a missing value. It also marks the end of the node table's name list when a combo list
// is filled.
const QString kNone = QStringLiteral("---");
// Language text numbers by column, not in rising order: column 17 uses 782, between 784 and 785.
constexpr int kHeaders[TUsers::Cols] = {305, 308, 770, 306, 307, 771, 772, 773, 774, 775, 777, 778,
                                       779, 780, 781, 783, 784, 782, 785, 786, 791, 787, 789, 792};
// Columns with check boxes: valid, active, send e-mail and pager. initgrid must create them before
// fillrow sets their states.
constexpr int kCheckCols[] = {1, 2, 20, 23};

QString T(int n) {
    return TLanguage::gettext(std::uint16_t(n));
}

// A whole text as an unsigned number of at most 32 bits in `base`; nothing for anything else.
std::optional<std::uint32_t> readnumber(const QString& text, int base) {
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok, base);
    // Qt's conversion accepts a sign and surrounding blanks, so both are refused here, as is a
    // value above 32 bits.
    if (!ok || v > 0xFFFFFFFFull || text.startsWith(u'+') || text.startsWith(u'-') || text.contains(u' '))
        return std::nullopt;
    return std::uint32_t(v);
}

// Hexadecimal after "0x", as typed or as built from the destination parts.
std::optional<std::uint32_t> readhex(const QString& digits) {
    return readnumber(digits, 16);
}

// A decimal number (with sign) that fits 32 bits.
std::optional<std::int64_t> readdec(const QString& text) {
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok || v < -2147483648LL || v > 2147483647LL || text.contains(u' ')) return std::nullopt;
    return v;
}

QString hex3(std::int64_t v) {
    // Pads but does not cut: 12 gives "00C", 4095 gives "FFF". A negative part wraps to eight
    // digits, so "Z-12" makes readdest's hex text too long for 32 bits and ends as no destination.
    return QString::number(std::uint32_t(v), 16).toUpper().rightJustified(3, u'0');
}

}  // namespace

// The three objects are not owned. Where a null pointer is passed, the accessors below fall back
// to the program's global object at each call, so that object has to exist by the time the dialog
// uses it. Most menu texts stay empty until settexts runs on the first activation.
TUsers::TUsers(QWidget* parent, TNodeTable* nodes, TSetup* setup, TQZFE* fe)
    : QDialog(parent), AdvStringGrid1(new ui::Grid(this)), MainMenu1(new QMenuBar(this)), m_nodes(nodes),
      m_setup(setup), m_fe(fe) {
    setObjectName(QStringLiteral("Users"));
    resize(1100, 640);
    Datei1 = MainMenu1->addMenu(QStringLiteral("Datei"));
    SortandSave1 = Datei1->addAction(QString());
    LoadFromCC1 = Datei1->addAction(QString());
    ProgramStations1 = Datei1->addAction(QString());
    Quit1 = Datei1->addAction(QString());
    Export1 = MainMenu1->addMenu(QString());
    CSV1 = Export1->addAction(QString());
    Excel1 = Export1->addAction(QString());
    Print1 = MainMenu1->addAction(QString());
    LoadFromCC1->setEnabled(false);
    connect(SortandSave1, &QAction::triggered, this, [this] { SortandSave1Click(); });
    connect(LoadFromCC1, &QAction::triggered, this, [this] { LoadFromCC1Click(); });
    connect(ProgramStations1, &QAction::triggered, this, [this] { ProgramStations1Click(); });
    connect(Quit1, &QAction::triggered, this, [this] { Quit1Click(); });
    connect(CSV1, &QAction::triggered, this, [this] { CSV1Click(); });
    connect(Excel1, &QAction::triggered, this, [this] { Excel1Click(); });
    connect(Print1, &QAction::triggered, this, [this] { Print1Click(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setMenuBar(MainMenu1);
    layout->addWidget(AdvStringGrid1);

    ui::Grid& g = *AdvStringGrid1;
    g.setColCount(Cols);
    g.setRowCount(Rows);
    g.setFixedRows(1);
    g.setFixedCols(1);
    g.setEditable(true);
    g.setSelectionKind(ui::Grid::Selection::Range);
    g.setColumnSizing(true);
    g.setAdvanceOnEnter(true);
    g.setWordWrap(true);
    g.setDefaultRowHeight(22);
    g.setRowHeight(0, 36);
    // The editor of each column is set beforehand: the grid asks no callback.
    for (int c = 0; c < Cols; ++c)
        g.setColumnEditor(c, AdvStringGrid1GetEditorType(c) ? ui::Grid::Editor::ComboList : ui::Grid::Editor::Line);
    connect(&g, &ui::Grid::cellValidate, this, [this](int c, int r) { AdvStringGrid1CellValidate(c, r); });
    connect(&g, &ui::Grid::checkBoxClick, this,
            [this](int c, int r, bool state) { AdvStringGrid1CheckBoxClick(c, r, state); });
    connect(&g, &ui::Grid::getEditorProp, this, [this](int c, int r) { AdvStringGrid1GetEditorProp(c, r); });
}

TUsers::~TUsers() = default;

TNodeTable& TUsers::nodes() const {
    return m_nodes ? *m_nodes : Main->nodes();
}
TSetup& TUsers::setup() const {
    return m_setup ? *m_setup : *Setup;
}
TQZFE& TUsers::fe() const {
    return m_fe ? *m_fe : *QZFE;
}

void TUsers::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_firstactivation) FormActivate();
}

void TUsers::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void TUsers::FormActivate() {
    // Only the first showing fills the grid. Later ones keep it as it was left, so changes made
    // elsewhere appear only after a further filltable.
    if (!m_firstactivation) return;
    m_firstactivation = false;
    AdvStringGrid1->setRowCount(Rows);
    filltable();
    AdvStringGrid1->setFocus();
    TQZ3xBasic().restoreform(this);
    settexts();
}

void TUsers::FormCloseQuery(bool& canClose) {
    // The form is saved here because each close request passes this point, and closing is never
    // refused.
    TQZ3xBasic().saveform(this);
    canClose = true;
}

void TUsers::settexts() {
    properties p;
    TSettings::instance().getproperties(p);
    setWindowTitle(T(301) + QStringLiteral(":    ") + p.headline);
    SortandSave1->setText(T(309));
    LoadFromCC1->setText(T(315));
    LoadFromCC1->setEnabled(false);
    ProgramStations1->setText(T(788));
    Quit1->setText(T(801));
    Export1->setTitle(T(803));
    CSV1->setText(T(805));
    Excel1->setText(T(804));
    Print1->setText(T(802));
}

void TUsers::AdvStringGrid1CellValidate(int /*col*/, int row) {
    // Column 0 stands for an ordinary text edit; checkrow treats only columns 1 and 2 specially,
    // and those are reported by the check box handler.
    checkrow(row, 0);
}

void TUsers::AdvStringGrid1CheckBoxClick(int col, int row, bool /*state*/) {
    checkrow(row, col);
}

bool TUsers::AdvStringGrid1GetEditorType(int col) {
    // These columns must be the ones that AdvStringGrid1GetEditorProp has a list for; the
    // constructor asks once for each column.
    return (col >= 5 && col <= 10) || col == 17;
}

void TUsers::AdvStringGrid1GetEditorProp(int col, int row) {
    ui::Grid& g = *AdvStringGrid1;
    // The list is rebuilt for each request, since the device names offered depend on the row.
    g.clearComboItems();
    const auto names = [&](int mode, std::uint8_t cc) {
        // makenamelist replaces the list that getname reads, so it has to run right before the
        // loop. The loop ends at the "---" entry or after 1024 names.
        nodes().makenamelist(mode, cc);
        for (int i = 0; i < 1024; ++i) {
            const QString n = nodes().getname(i);
            if (n == kNone) break;
            g.addComboItem(n);
        }
    };
    const auto texts = [&](int first, int count) {
        for (int i = 0; i < count; ++i) g.addComboItem(T(first + i));
    };
    switch (col) {
        case 5:
            g.addComboItem(kNone);
            names(1, 0);
            break;
        case 7:
        case 9:
            g.addComboItem(kNone);
            // Only devices under the user's own cc are offered. It comes from the stored record,
            // so a device chosen in column 5 counts here once checkrow has stored it.
            names(2, setup().getuser(row - 1).cc);
            break;
        case 6:
            g.addComboItem(kNone);
            for (int i = 0; i < 10; ++i) g.addComboItem(QStringLiteral("M") + QString::number(i));
            break;
        case 8:
            g.addComboItem(kNone);
            // One text for each bit of mzstop, in bit order; mzstoptext and checkrow use the same
            // base number 341.
            texts(341, 8);
            break;
        case 10:
            g.addComboItem(kNone);
            texts(725, 4);
            break;
        case 17:
            g.addComboItem(kNone);
            texts(745, 6);
            break;
        default:
            break;
    }
}

void TUsers::SortandSave1Click() {
    if (!setup().sortsaveusers())
        ui::messageBox(this, T(1760) + QLatin1Char('\n') + fe().datafile(QStringLiteral("QZ2XSystemSetup.qzw")),
                       windowTitle(), ui::Buttons::Ok, ui::Icon::Error);
    // Sorting changes which user a row stands for. Without the refill, the next edit would write
    // the old row's cells over another user.
    filltable();
}

void TUsers::LoadFromCC1Click() {
    // Its entry stays disabled; the download merges users into the table it reads anew.
    if (Download) Download->opendownload(1);
    filltable();
}

void TUsers::ProgramStations1Click() {
    if (ProgStatNames) ProgStatNames->exec();
}

bool TUsers::savecsv(const QString& path) const {
    // Character 9 is the tab, used as the separator in place of a comma.
    return AdvStringGrid1->saveToCSV(path, QChar(9), true);
}

bool TUsers::savexlsx(const QString& path) const {
    return ui::saveGridXlsx(*AdvStringGrid1, path);
}

void TUsers::CSV1Click() {
    const QString path = ui::saveFileName(this, QStringLiteral("csv (*.csv);;xlsx (*.xlsx)"), QStringLiteral("csv"));
    if (path.isEmpty()) return;
    if (!savecsv(path)) cannotwrite(this, path);
}

void TUsers::Excel1Click() {
    const QString path =
        ui::saveFileName(this, QStringLiteral("xlsx (*.xlsx);;csv (*.csv)"), QStringLiteral("xlsx"));
    if (path.isEmpty()) return;
    if (!savexlsx(path)) cannotwrite(this, path);
}

int TUsers::lastvalidrow() const {
    // Searches from the bottom, so unused rows between users are kept and only the tail is left
    // out. With no valid user the result is 0, the header row.
    for (int r = Rows - 1; r >= 1; --r)
        if (AdvStringGrid1->checkBoxState(1, r)) return r;
    return 0;
}

void TUsers::Print1Click() {
    properties p;
    TSettings::instance().getproperties(p);
    ui::GridPrintSettings s;
    s.landscape = true;
    s.fitToPage = true;
    s.leftMargin = 200;
    s.rightMargin = 100;
    s.headerSize = 5;  // millimetres here: 50 tenths
    s.footerSize = 50;
    s.title << T(790) + QStringLiteral("   ") + p.headline;
    s.titleRight = false;
    s.dateFormat = QStringLiteral("dd/MM/yyyy");
    s.stampRight = true;
    s.pageNumbers = true;
    s.pageSeparator = QStringLiteral("/");
    s.printCheckBoxes = true;
    s.lastRow = lastvalidrow();
    // The selection covers the same rows as lastRow, and moving to cell 0, 0 afterwards drops it
    // again.
    AdvStringGrid1->selectRange(0, 0, Cols - 1, s.lastRow);
    printgrid(this, *AdvStringGrid1, s);
    AdvStringGrid1->setCurrentCell(0, 0);
}

void TUsers::Quit1Click() {
    close();
}

// --- helpers ---

void TUsers::initgrid() {
    ui::Grid& g = *AdvStringGrid1;
    // Sets up each row, used or not, because an unused row must also offer its check boxes for a
    // new user.
    for (int r = 1; r < Rows; ++r) {
        for (const int c : kCheckCols) g.addCheckBox(c, r, false);
        g.setCell(0, r, QString::number(r));
    }
    for (int c = 0; c < Cols; ++c) {
        g.setCell(c, 0, T(kHeaders[c]));
        g.setColWidth(c, 70);
    }
    g.setColWidth(0, 50);
    g.setColWidth(1, 40);
    g.setColWidth(2, 35);
    g.setColWidth(4, 250);
    // The widths suit a narrower face than this system's; a header word that would be cut widens
    // its column (headers wrap between words).
    const QFontMetrics fm(g.font());
    // Runs after the fixed widths since it only ever widens. A word 75 pixels wide brings a 70
    // pixel column to 83, while one of 60 needs 68 and changes nothing.
    for (int c = 0; c < Cols; ++c) {
        int word = 0;
        for (const QString& w : T(kHeaders[c]).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            word = std::max(word, fm.horizontalAdvance(w));
        if (word + 8 > g.colWidth(c)) g.setColWidth(c, word + 8);
    }
    g.setStretchColumn(Cols - 1);
}

void TUsers::filltable() {
    ui::Grid& g = *AdvStringGrid1;
    g.beginUpdate();
    g.clear();
    g.setColCount(Cols);
    g.setRowCount(Rows);
    // clear comes before this, so headers, row numbers and check boxes have to be set up again
    // before users are filled in.
    initgrid();
    // devicetext searches the node table for each row, so the nodes must be loaded before the
    // loop.
    nodes().loadnodes();
    // Row 0 is the header, which leaves Rows - 1 rows for users; further ones are not shown.
    const int count = std::min(setup().getusercount(), Rows - 1);
    for (int r = 1; r <= count; ++r) {
        const user u = setup().getuser(r - 1);
        g.setCell(0, r, QString::number(r));
        if (u.valid) fillrow(r, u);
    }
    g.endUpdate();
}

void TUsers::fillrow(int r, const user& u) {
    // The column numbers here are the ones checkrow reads back. Device columns are looked up under
    // the user's cc, and the digit count given to numbertext also decides which value counts as
    // missing.
    ui::Grid& g = *AdvStringGrid1;
    g.setCheckBoxState(1, r, true);
    g.setCheckBoxState(2, r, u.aktiv != 0);
    g.setCell(3, r, desttext(std::uint32_t(u.dest)));
    g.setCell(4, r, u.name);
    g.setCell(5, r, devicetext(u.dev, u.cc));
    g.setCell(6, r, mztext(u.mz));
    g.setCell(7, r, devicetext(u.mzdev, u.cc));
    g.setCell(8, r, mzstoptext(u.mzstop));
    g.setCell(9, r, devicetext(u.mzstopdev, u.cc));
    g.setCell(10, r, umlgrundtext(u.umlgrund));
    g.setCell(11, r, numbertext(std::uint32_t(u.umlziel), 6, true));
    g.setCell(12, r, numbertext(u.destgroup, 2, false));
    g.setCell(13, r, numbertext(u.destspeed, 2, false));
    g.setCell(14, r, numbertext(u.destprio, 2, false));
    g.setCell(15, r, numbertext(u.access, 4, false));
    g.setCell(16, r, numbertext(u.group, 2, false));
    g.setCell(17, r, secrectext(u.secrec));
    g.setCell(18, r, u.phone);
    g.setCell(19, r, u.email);
    g.setCheckBoxState(20, r, u.sendemail != 0);
    g.setCell(21, r, u.comment);
    g.setCell(22, r, u.pagernr);
    g.setCheckBoxState(23, r, u.pager != 0);
}

QString TUsers::desttext(std::uint32_t dest) {
    // The top byte selects the form: 0xFC00000C gives "Z12" and 0xFD005007 gives "Z005W007". The
    // second form is padded because readdest looks for its parts at fixed positions. Other values
    // are shown in hexadecimal.
    switch (dest >> 24) {
        case 0xFC:
            return QStringLiteral("Z") + QString::number(dest & 0xFFF);
        case 0xFD:
            return QStringLiteral("Z") + QString::number((dest >> 12) & 0xFFF).rightJustified(3, u'0') +
                   QStringLiteral("W") + QString::number(dest & 0xFFF).rightJustified(3, u'0');
        default:
            return QString::number(dest, 16).toUpper();
    }
}

std::int32_t TUsers::readdest(const QString& t) {
    std::optional<std::uint32_t> v;
    if (t.startsWith(u'Z')) {
        const auto part = [&t](int from) {
            // A part that is not a number becomes 4095, the value with all twelve bits set.
            const auto d = readdec(t.mid(from, 3));
            return d ? *d : 4095;
        };
        // The W must stand at index 4, so the zone needs three digits: "Z005W007" is put together
        // as FD005007 and read as hexadecimal.
        if (t.size() >= 5 && t[4] == u'W')
            v = readhex(QStringLiteral("FD") + hex3(part(1)) + hex3(part(5)));
        else
            v = readhex(QStringLiteral("FC000") + hex3(part(1)));
    } else {
        v = readhex(t);
    }
    // Empty or unreadable text gives -1, which is all bits set.
    return v ? std::int32_t(*v) : -1;
}

QString TUsers::devicetext(std::uint16_t value, std::uint8_t cc) {
    QString found;
    const int n = nodes().nodecount();
    for (int i = 0; i < n; ++i) {
        const qzdevice d = nodes().getnode(i);
        // Both cc and number must match. The search runs on to the end, so the last matching node
        // gives the name.
        if (d.cc == cc && d.devnr == value) found = TQZ3xBasic::meddevstring(d);
    }
    if (!found.isEmpty()) return found;
    if ((value & 0xFF) >= 128) return kNone;
    return QStringLiteral("Z??? S") + QString::number(value & 0xFF);
}

QString TUsers::numbertext(std::uint32_t value, int digits, bool hex) {
    // All bits set over the given number of hex digits means no value. With two digits the mask is
    // 0xFF, so 255 gives "---" and 5 gives "05"; with six, a stored -1 is caught as well.
    const std::uint64_t mask = digits >= 8 ? 0xFFFFFFFFull : (1ull << (4 * digits)) - 1;
    if ((value & mask) == mask) return kNone;
    if (hex) return QString::number(value, 16).toUpper().rightJustified(digits, u'0');
    return QString::number(value).rightJustified(digits, u'0');
}

QString TUsers::mztext(std::uint8_t mz) {
    return mz > 9 ? kNone : QStringLiteral("M") + QString::number(mz);
}

QString TUsers::mzstoptext(std::uint8_t mzstop) {
    // 255 has each bit set but means none, so it must be caught before the loop, which would
    // otherwise show the text of bit 0. The lowest set bit decides: 0x06 shows text 342.
    if (mzstop == 255) return kNone;
    for (int b = 0; b < 8; ++b)
        if (mzstop & (1 << b)) return T(341 + b);
    return kNone;
}

QString TUsers::umlgrundtext(std::uint8_t umlgrund) {
    const QString t = reroutereason(umlgrund);
    return t.isEmpty() ? kNone : t;
}

QString TUsers::secrectext(std::uint8_t secrec) {
    // Values 1 ... 6 map to texts 745 ... 750, the same ones the combo list offers.
    return secrec >= 1 && secrec <= 6 ? T(744 + secrec) : kNone;
}

void TUsers::checkrow(int r, int c) {
    // The header row has no user; row 0 would otherwise address user -1.
    if (r < 1 || r >= Rows) return;
    ui::Grid& g = *AdvStringGrid1;
    const auto cell = [&g, r](int col) { return g.cell(col, r); };
    nodes().makenamelist(0, 0);
    // A checked row starts from its stored record, so fields without a column survive the edit. An
    // unchecked one starts from the defaults.
    user u = g.checkBoxState(1, r) ? setup().getuser(r - 1) : fe().defaultuser(std::uint16_t(r - 1));
    // A click on the valid box empties the three cells that decide validity, so the row ends up
    // invalid. A row becomes valid through its texts, not through this box.
    if (c == 1) {
        g.setCell(3, r, QString());
        g.setCell(4, r, QString());
        g.setCell(15, r, QString());
    }
    // A destination, a name or an access number is enough. The access cell needs the second test
    // because fillrow writes "---" there for a missing number.
    const bool valid = !cell(3).isEmpty() || !cell(4).isEmpty() || (!cell(15).isEmpty() && cell(15) != kNone);
    if (valid) {
        g.setCheckBoxState(1, r, true);
        // Filling in a row also activates it. A click on the active box itself is left out, as
        // clearing it would be undone at once.
        if (c != 2) g.setCheckBoxState(2, r, true);
        u.valid = 1;
    } else {
        g.setCheckBoxState(1, r, false);
        g.setCheckBoxState(2, r, false);
        u.valid = 0;
    }
    u.aktiv = g.checkBoxState(2, r) ? 1 : 0;
    u.dest = readdest(cell(3));
    u.name = cell(4);

    const int dev = nodes().findname(cell(5));
    if (dev >= 0) {
        // A found name gives the cc above bit 16 and the device number below: 0x030105 means cc 3
        // and device 0x0105. A negative result means no such name.
        u.cc = std::uint8_t(dev >> 16);
        u.dev = std::uint16_t(dev & 0xFFFF);
    } else {
        u.dev = 0xFFFF;
        u.cc = 0xFF;
    }
    // An unknown name was stored as no device, and the cell is brought in line with that.
    if ((u.dev & 0xFF) >= 128) g.setCell(5, r, kNone);

    // Skips the leading M, so "M7" gives 7; "---" leaves "--", which is no number and gives 255.
    const auto mz = readdec(cell(6).mid(1, 2));
    u.mz = mz ? std::uint8_t(*mz) : 255;
    const auto address = [this](const QString& name) {
        const int a = nodes().findname(name);
        // Drops the cc part, as these two devices are shown under the cc of the user's own device.
        return a >= 0 ? std::uint16_t(a & 0xFFFF) : std::uint16_t(0xFFFF);
    };
    u.mzdev = address(cell(7));
    u.mzstopdev = address(cell(9));

    u.mzstop = 0;
    for (int i = 0; i < 8; ++i)
        if (T(341 + i) == cell(8)) {
            u.mzstop = std::uint8_t(1 << i);
            break;
        }
    u.umlgrund = 0;
    // Same order as texts 725 ... 728 in the combo list. The values do not rise with the position,
    // so the two orders must be kept together.
    const std::uint8_t reasons[4] = {64, 1, 2, 4};
    for (int i = 0; i < 4; ++i)
        if (T(725 + i) == cell(10)) {
            u.umlgrund = reasons[i];
            break;
        }
    const auto ziel = readhex(cell(11));
    u.umlziel = ziel ? std::int32_t(*ziel) : -1;
    const auto byte = [&](int col) {
        const auto v = readdec(cell(col));
        // Text that is no number, "---" included, becomes 255, which numbertext shows as "---"
        // again.
        return v ? std::uint8_t(*v & 0xFF) : std::uint8_t(255);
    };
    u.destgroup = byte(12);
    u.destspeed = byte(13);
    u.destprio = byte(14);
    u.group = byte(16);
    const auto access = readdec(cell(15));
    u.access = access ? std::uint16_t(*access & 0xFFFF) : std::uint16_t(0xFFFF);
    u.secrec = 0;
    for (int i = 0; i < 6; ++i)
        if (T(745 + i) == cell(17)) {
            u.secrec = std::uint8_t(i + 1);
            break;
        }
    u.phone = cell(18);
    u.email = cell(19);
    u.comment = cell(21);
    u.pagernr = cell(22);
    u.sendemail = g.checkBoxState(20, r) ? 1 : 0;
    u.pager = g.checkBoxState(23, r) ? 1 : 0;
    // Hands the record over with the index belonging to the row; writing the table out is left to
    // SortandSave1Click. Number cells keep their typed form until the next filltable, so a "5"
    // becomes "05" only then.
    setup().setuser(r - 1, u);
}

}  // namespace kavlo::setupeditor
