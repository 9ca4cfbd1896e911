// The users editor on the sample installation, offscreen: the row check, the display rules, the
// drop-down lists, Sort and Save, the TAB file, the xlsx workbook and the printout.

#include <gtest/gtest.h>

#include <QFontMetrics>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <memory>

#include "package/QZ3xBasic.h"
#include "platform/ui/Exports.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30Nodes.h"
#include "setupeditor/SetupEd30Users.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "testing/EnvGuard.h"
#include "testing/FileSizeLimit.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
namespace kt = kavlo::testing;

namespace {

QString T(int n) {
    return TLanguage::gettext(std::uint16_t(n));
}

class UsersEditor : public ::testing::Test {
protected:
    void SetUp() override {
        kt::EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        TLanguage::setdir(kt::programDir());
        TLanguage::loadtexts(0);
        data = tmp.mkdir(QStringLiteral("data"));
        ASSERT_TRUE(kt::sampleInstallation().writeInto(data));
        fe.init(data, 0);
        ASSERT_TRUE(fe.opensetupfile());
        setup = std::make_unique<TSetup>(fe);
        setup->loadusers();
        nodes = std::make_unique<TNodeTable>(fe);
        form = std::make_unique<TUsers>(nullptr, nodes.get(), setup.get(), &fe);
        form->FormActivate();
        messagehook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return int(ui::IDOK);
        });
    }
    void TearDown() override {
        ui::setMessageBoxHook(messagehook);
        form.reset();
        TLanguage::reset();
    }
    ui::Grid& g() { return *form->AdvStringGrid1; }
    // Clears row r and fills the given cells.
    void typerow(int r, std::initializer_list<std::pair<int, QString>> cells) {
        for (int c = 3; c < TUsers::Cols; ++c) g().setCell(c, r, QString());
        for (const auto& [c, t] : cells) g().setCell(c, r, t);
    }
    user stored(int r) { return setup->getuser(r - 1); }

    kt::TempDir tmp;
    kt::EnvGuard env{"PUBLIC"};
    QString data;
    TQZFE fe;
    std::unique_ptr<TSetup> setup;
    std::unique_ptr<TNodeTable> nodes;
    std::unique_ptr<TUsers> form;
    QStringList messages;
    ui::MessageBoxHook messagehook;
};

}  // namespace

TEST_F(UsersEditor, FillShowsTheSampleUsers) {
    EXPECT_EQ(g().rowCount(), 1025);
    EXPECT_EQ(g().colCount(), 24);
    EXPECT_EQ(g().cell(4, 0), T(307));
    EXPECT_EQ(g().cell(10, 0), T(777));
    EXPECT_EQ(g().cell(0, 1024), QStringLiteral("1024"));
    EXPECT_EQ(g().colWidth(4), 250);
    EXPECT_EQ(g().colWidth(0), 50);
    // No header word is cut (the last column is stretched to the grid): the font here is wider
    // than the one the widths were made for.
    const QFontMetrics fm(g().font());
    for (int c = 0; c < 23; ++c)
        for (const QString& w : g().cell(c, 0).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            EXPECT_LE(fm.horizontalAdvance(w), g().colWidth(c)) << c << " " << w.toStdString();
    EXPECT_TRUE(g().checkBoxState(1, 1));
    EXPECT_EQ(g().cell(3, 1), QStringLiteral("101"));
    EXPECT_EQ(g().cell(4, 1), QStringLiteral("Empfang"));
    EXPECT_EQ(g().cell(5, 1), TQZ3xBasic::meddevstring(fe.readdevice(fe.devsectionname(1, 1, 1))));
    EXPECT_EQ(g().cell(15, 1), QStringLiteral("0100"));
    EXPECT_EQ(g().cell(16, 1), QStringLiteral("01"));
    // The porter: no destination, no group; the night service inactive with 0xFFFFFF.
    EXPECT_EQ(g().cell(3, 11), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(g().cell(16, 11), QStringLiteral("---"));
    EXPECT_EQ(g().cell(3, 12), QStringLiteral("FFFFFF"));
    EXPECT_FALSE(g().checkBoxState(2, 12));
    EXPECT_EQ(g().cell(5, 12), QStringLiteral("---"));
    // Past the count: empty, unticked.
    EXPECT_FALSE(g().checkBoxState(1, 13));
    EXPECT_TRUE(g().hasCheckBox(23, 13));
    EXPECT_TRUE(g().cell(4, 13).isEmpty());
    EXPECT_EQ(form->windowTitle().left(T(301).size() + 5), T(301) + QStringLiteral(":    "));
    EXPECT_FALSE(form->LoadFromCC1->isEnabled());
    form->show();
    form->grab().toImage().save(QDir::tempPath() + QStringLiteral("/setupeditor-users.png"));
}

TEST_F(UsersEditor, DisplayRules) {
    const struct {
        std::uint32_t v;
        int digits;
        bool hex;
        const char* shown;
    } numbers[] = {
        {0xFF, 2, false, "---"},   {15, 2, false, "15"},     {7, 2, false, "07"},
        {100, 4, false, "0100"},   {0xFFFF, 4, false, "---"}, {0x12FFFFFF, 6, true, "---"},
        {0x00ABCD, 6, true, "00ABCD"}, {0x1FFFFF, 6, true, "1FFFFF"},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(TUsers::numbertext(n.v, n.digits, n.hex), QString::fromLatin1(n.shown)) << n.v;
    const struct {
        std::uint32_t dest;
        const char* shown;
    } dests[] = {{0xFC00000C, "Z12"}, {0xFD00C003, "Z012W003"}, {0xFC000FFF, "Z4095"}, {0x1A2B, "1A2B"},
                 {0xFFFFFFFF, "FFFFFFFF"}};
    for (const auto& d : dests) EXPECT_EQ(TUsers::desttext(d.dest), QString::fromLatin1(d.shown));
    EXPECT_EQ(TUsers::mzstoptext(0x06), T(342));
    EXPECT_EQ(TUsers::mzstoptext(0), QStringLiteral("---"));
    EXPECT_EQ(TUsers::mzstoptext(255), QStringLiteral("---"));
    EXPECT_EQ(TUsers::mztext(5), QStringLiteral("M5"));
    EXPECT_EQ(TUsers::mztext(10), QStringLiteral("---"));
    EXPECT_EQ(TUsers::umlgrundtext(64), T(725));
    EXPECT_EQ(TUsers::umlgrundtext(3), QStringLiteral("---"));
    EXPECT_EQ(TUsers::secrectext(6), T(750));
    EXPECT_EQ(TUsers::secrectext(0), QStringLiteral("---"));
    // A station that is not in the node table.
    EXPECT_EQ(form->devicetext(0x0577, 1), QStringLiteral("Z??? S119"));
    EXPECT_EQ(form->devicetext(0x0581, 1), QStringLiteral("---"));
}

TEST_F(UsersEditor, RowCheckReadsEveryColumn) {
    const int r = 40;
    const struct {
        const char* what;
        QString dest, name, access;
        bool valid;
        std::uint32_t destvalue;
    } cases[] = {
        {"zone", QStringLiteral("Z12"), {}, {}, true, 0xFC00000C},
        {"diverter", QStringLiteral("Z012W003"), {}, {}, true, 0xFD00C003},
        {"fifth not W", QStringLiteral("Z12W3"), {}, {}, true, 0xFC000FFF},
        {"lower case", QStringLiteral("z12"), {}, {}, true, 0xFFFFFFFF},
        {"three digits", QStringLiteral("Z4095"), {}, {}, true, 0xFC000199},
        {"plain", QStringLiteral("1A2B"), {}, {}, true, 0x1A2B},
        {"name only", {}, QStringLiteral("Anna"), {}, true, 0xFFFFFFFF},
        {"access only", {}, {}, QStringLiteral("0100"), true, 0xFFFFFFFF},
        {"access none", {}, {}, QStringLiteral("---"), false, 0xFFFFFFFF},
        {"empty", {}, {}, {}, false, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g().setCheckBoxState(1, r, false);
        g().setCheckBoxState(2, r, false);
        typerow(r, {{3, c.dest}, {4, c.name}, {15, c.access}});
        form->checkrow(r, 0);
        const user u = stored(r);
        EXPECT_EQ(u.valid != 0, c.valid);
        EXPECT_EQ(u.aktiv != 0, c.valid);
        EXPECT_EQ(g().checkBoxState(1, r), c.valid);
        EXPECT_EQ(g().checkBoxState(2, r), c.valid);
        EXPECT_EQ(std::uint32_t(u.dest), c.destvalue);
        EXPECT_EQ(u.usrnr, r - 1);
    }

    // Every other column of a valid row.
    const QString station = TQZ3xBasic::meddevstring(fe.readdevice(fe.devsectionname(2, 3, 2)));
    typerow(r, {{3, QStringLiteral("301")}, {4, QStringLiteral("Labor")}, {5, station}, {6, QStringLiteral("M5")},
                {7, station}, {8, T(342)}, {9, QStringLiteral("nowhere")}, {10, T(727)},
                {11, QStringLiteral("ABC")}, {12, QStringLiteral("7")}, {13, QStringLiteral("300")},
                {14, QStringLiteral("x")}, {15, QStringLiteral("70000")}, {16, QStringLiteral("2")},
                {17, T(747)}, {18, QStringLiteral("+49")}, {19, QStringLiteral("a@b")},
                {21, QStringLiteral("note")}, {22, QStringLiteral("55")}});
    g().setCheckBoxState(20, r, true);
    form->checkrow(r, 0);
    const user u = stored(r);
    EXPECT_EQ(u.dev, 0x0302);
    EXPECT_EQ(u.cc, 2);
    EXPECT_EQ(u.mz, 5);
    EXPECT_EQ(u.mzdev, 0x0302);
    EXPECT_EQ(u.mzstop, 0x02);
    EXPECT_EQ(u.mzstopdev, 0xFFFF);
    EXPECT_EQ(u.umlgrund, 2);
    EXPECT_EQ(u.umlziel, 0xABC);
    EXPECT_EQ(u.destgroup, 7);
    EXPECT_EQ(u.destspeed, 300 & 0xFF);
    EXPECT_EQ(u.destprio, 255);
    EXPECT_EQ(u.access, 70000 & 0xFFFF);
    EXPECT_EQ(u.group, 2);
    EXPECT_EQ(u.secrec, 3);
    EXPECT_EQ(u.phone, QStringLiteral("+49"));
    EXPECT_EQ(u.email, QStringLiteral("a@b"));
    EXPECT_EQ(u.comment, QStringLiteral("note"));
    EXPECT_EQ(u.pagernr, QStringLiteral("55"));
    EXPECT_EQ(u.sendemail, 1);
    EXPECT_EQ(u.pager, 0);

    // A name that is not in the list: no device. A diverter's name: its address, "---" shown.
    g().setCell(5, r, QStringLiteral("nowhere"));
    form->checkrow(r, 0);
    EXPECT_EQ(stored(r).dev, 0xFFFF);
    EXPECT_EQ(stored(r).cc, 0xFF);
    EXPECT_EQ(g().cell(5, r), QStringLiteral("---"));
    g().setCell(5, r, TQZ3xBasic::meddevstring(fe.readdevice(fe.devsectionname(2, 3, 129))));
    form->checkrow(r, 0);
    EXPECT_EQ(stored(r).dev, 0x0381);
    EXPECT_EQ(g().cell(5, r), QStringLiteral("---"));
}

TEST_F(UsersEditor, CheckBoxColumns) {
    // Unticking column 1 of a valid row deletes destination, name and access.
    g().setCheckBoxState(1, 1, false);
    form->AdvStringGrid1CheckBoxClick(1, 1, false);
    EXPECT_TRUE(g().cell(3, 1).isEmpty());
    EXPECT_TRUE(g().cell(4, 1).isEmpty());
    EXPECT_TRUE(g().cell(15, 1).isEmpty());
    EXPECT_FALSE(g().checkBoxState(1, 1));
    EXPECT_FALSE(g().checkBoxState(2, 1));
    EXPECT_EQ(stored(1).valid, 0);
    // Ticking it on an empty row does not make the row valid.
    g().setCheckBoxState(1, 100, true);
    form->AdvStringGrid1CheckBoxClick(1, 100, true);
    EXPECT_FALSE(g().checkBoxState(1, 100));
    EXPECT_EQ(stored(100).valid, 0);

    // Column 2 keeps the operator's choice on a valid row, until another check of the row.
    g().setCheckBoxState(2, 2, false);
    form->AdvStringGrid1CheckBoxClick(2, 2, false);
    EXPECT_FALSE(g().checkBoxState(2, 2));
    EXPECT_EQ(stored(2).aktiv, 0);
    EXPECT_EQ(stored(2).valid, 1);
    // The stored entry is the base: fields without a column (cc) stay.
    EXPECT_EQ(stored(2).name, g().cell(4, 2));
    g().setCheckBoxState(23, 2, true);
    form->AdvStringGrid1CheckBoxClick(23, 2, true);
    EXPECT_TRUE(g().checkBoxState(2, 2));
    EXPECT_EQ(stored(2).pager, 1);
    // On an invalid row it is unticked again.
    g().setCheckBoxState(2, 101, true);
    form->AdvStringGrid1CheckBoxClick(2, 101, true);
    EXPECT_FALSE(g().checkBoxState(2, 101));
    // A cell edit checks the row.
    g().setCell(4, 102, QStringLiteral("New"));
    form->AdvStringGrid1CellValidate(4, 102);
    EXPECT_TRUE(g().checkBoxState(1, 102));
    EXPECT_EQ(stored(102).name, QStringLiteral("New"));
    EXPECT_GE(setup->getusercount(), 102);
}

TEST_F(UsersEditor, DropDownLists) {
    struct Case {
        int col;
        QStringList expected;
    };
    QStringList stations{QStringLiteral("---")}, cc2{QStringLiteral("---")};
    nodes->makenamelist(1, 0);
    for (int i = 0; nodes->getname(i) != QStringLiteral("---") && i < 1024; ++i) stations << nodes->getname(i);
    nodes->makenamelist(2, 2);
    for (int i = 0; nodes->getname(i) != QStringLiteral("---") && i < 1024; ++i) cc2 << nodes->getname(i);
    ASSERT_GT(stations.size(), cc2.size());
    QStringList mz{QStringLiteral("---")};
    for (int i = 0; i < 10; ++i) mz << QStringLiteral("M%1").arg(i);
    const auto texts = [](int first, int n) {
        QStringList l{QStringLiteral("---")};
        for (int i = 0; i < n; ++i) l << T(first + i);
        return l;
    };
    const Case cases[] = {{5, stations}, {7, cc2}, {9, cc2}, {6, mz}, {8, texts(341, 8)},
                          {10, texts(725, 4)}, {17, texts(745, 6)}, {3, {}}, {11, {}}};
    for (const Case& c : cases) {
        form->AdvStringGrid1GetEditorProp(c.col, 10);  // row 10: a user of CC 2
        EXPECT_EQ(g().comboItems(), c.expected) << c.col;
        EXPECT_EQ(TUsers::AdvStringGrid1GetEditorType(c.col), !c.expected.isEmpty()) << c.col;
        EXPECT_EQ(g().columnEditor(c.col) == ui::Grid::Editor::ComboList, !c.expected.isEmpty());
    }
}

TEST_F(UsersEditor, SortAndSave) {
    // Two entries of equal destination, one invalid gap, one plain behind zone destinations.
    typerow(30, {{3, QStringLiteral("Z7")}, {4, QStringLiteral("zone seven")}});
    form->checkrow(30, 0);
    typerow(31, {{3, QStringLiteral("55")}, {4, QStringLiteral("first 55")}});
    form->checkrow(31, 0);
    typerow(33, {{3, QStringLiteral("55")}, {4, QStringLiteral("second 55")}});
    form->checkrow(33, 0);
    form->SortandSave1Click();
    EXPECT_TRUE(messages.isEmpty());
    TSetup reread(fe);
    reread.loadusers();
    QStringList order;
    for (int i = 0; i < reread.getusercount(); ++i) order << reread.getuser(i).name;
    ASSERT_EQ(order.size(), 15);
    EXPECT_EQ(order[0], QStringLiteral("first 55"));
    EXPECT_EQ(order[1], QStringLiteral("second 55"));
    EXPECT_EQ(order[2], QStringLiteral("Empfang"));
    EXPECT_EQ(order[12], QStringLiteral("Nachtdienst Ståhl"));  // 0x00FFFFFF: still a plain one
    EXPECT_EQ(order[13], QStringLiteral("zone seven"));
    EXPECT_EQ(order[14], QStringLiteral("Hol- und Bringdienst"));  // 0xFFFFFFFF last
    EXPECT_EQ(reread.getuser(12).usrnr, 12);
    // The grid shows the sorted table.
    EXPECT_EQ(g().cell(4, 1), QStringLiteral("first 55"));
    EXPECT_EQ(g().cell(3, 14), QStringLiteral("Z7"));
    EXPECT_FALSE(g().checkBoxState(1, 16));
}

TEST_F(UsersEditor, FailedSaveSaysSoAndShowsTheSortedTable) {
    const QByteArray before = kt::readFile(data + QStringLiteral("QZ2XSystemSetup.qzw"));
    typerow(20, {{3, QStringLiteral("1")}, {4, QStringLiteral("One")}});
    form->checkrow(20, 0);
    {
        kt::FileSizeLimit limit(1000);
        form->SortandSave1Click();
    }
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(T(1760)));
    EXPECT_TRUE(messages[0].contains(data + QStringLiteral("QZ2XSystemSetup.qzw")));
    EXPECT_EQ(kt::readFile(data + QStringLiteral("QZ2XSystemSetup.qzw")), before);
    EXPECT_EQ(g().cell(4, 1), QStringLiteral("One"));
}

TEST_F(UsersEditor, TabFileAndWorkbook) {
    typerow(5, {{3, QStringLiteral("77")}, {4, QStringLiteral("Tab\there")}});
    form->checkrow(5, 0);
    const QString csv = tmp.file(QStringLiteral("users.csv"));
    auto save = ui::setSaveDialogHook([&](const QString&) { return csv; });
    form->CSV1Click();
    const QString xlsx = tmp.file(QStringLiteral("users.xlsx"));
    ui::setSaveDialogHook([&](const QString&) { return xlsx; });
    form->Excel1Click();
    ui::setSaveDialogHook([&](const QString&) { return QString(); });
    form->CSV1Click();  // cancelled: nothing
    ui::setSaveDialogHook(save);

    QByteArray bytes = kt::readFile(csv);
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 1026);  // the last line ends too
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < 1025; ++i) {
        if (i == 5) continue;
        ASSERT_EQ(lines[i].count(u'\t'), 23) << i;
    }
    EXPECT_TRUE(lines[5].contains(QStringLiteral("\t\"Tab\there\"\t")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1\t\t\t101\tEmpfang\t")));

    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import openpyxl,sys; ws=openpyxl.load_workbook(sys.argv[1]).active; "
                             "print(ws.cell(2,5).value); print(ws.cell(1,5).value); print(ws.max_row); "
                             "print(ws.max_column); print(ws.cell(6,5).value == 'Tab\\there')"),
              xlsx});
    ASSERT_TRUE(py.waitForFinished(60000));
    const QStringList out = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n');
    ASSERT_GE(out.size(), 5) << py.readAllStandardError().toStdString();
    EXPECT_EQ(out[0], QStringLiteral("Empfang"));
    EXPECT_EQ(out[1], T(307));
    EXPECT_EQ(out[2], QStringLiteral("1025"));
    EXPECT_EQ(out[3], QStringLiteral("24"));
    EXPECT_EQ(out[4], QStringLiteral("True"));
}

TEST_F(UsersEditor, PrintGoesToTheLastValidRow) {
    const auto pdftext = [](const QString& pdf) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // The sample's twelve rows: one page, nothing past row 12.
    const QString one = tmp.file(QStringLiteral("one.pdf"));
    auto hook = ui::setPrintDialogHook([&] { return one; });
    form->Print1Click();
    QString text = pdftext(one);
    QStringList pages = text.split(u'\f', Qt::SkipEmptyParts);
    pages.removeIf([](const QString& p) { return p.trimmed().isEmpty(); });
    ASSERT_EQ(pages.size(), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(T(790))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Empfang")));
    EXPECT_TRUE(text.contains(QStringLiteral("1/1")));
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("^\\s*13\\s"), QRegularExpression::MultilineOption)));

    // Row 200 valid: several pages, each with the header row.
    typerow(200, {{4, QStringLiteral("Last one")}});
    form->checkrow(200, 0);
    const QString many = tmp.file(QStringLiteral("many.pdf"));
    ui::setPrintDialogHook([&] { return many; });
    form->Print1Click();
    text = pdftext(many);
    pages = text.split(u'\f');
    pages.removeIf([](const QString& p) { return p.trimmed().isEmpty(); });
    ASSERT_GT(pages.size(), 1);
    for (const QString& p : pages) EXPECT_TRUE(p.contains(T(307))) << p.toStdString();
    EXPECT_TRUE(pages.last().contains(QStringLiteral("Last one")));
    EXPECT_TRUE(pages.last().contains(QStringLiteral("%1/%1").arg(pages.size())));
    QFile::remove(QDir::tempPath() + QStringLiteral("/setupeditor-users.pdf"));
    QFile::copy(many, QDir::tempPath() + QStringLiteral("/setupeditor-users.pdf"));

    // Cancelled: nothing printed.
    const QString none = tmp.file(QStringLiteral("none.pdf"));
    ui::setPrintDialogHook([] { return QString(); });
    form->Print1Click();
    EXPECT_FALSE(QFile::exists(none));
    EXPECT_TRUE(messages.isEmpty());

    // Into a folder that is not there: the message names the file.
    const QString lost = tmp.file(QStringLiteral("missing/users.pdf"));
    ui::setPrintDialogHook([&] { return lost; });
    form->Print1Click();
    EXPECT_EQ(messages, QStringList{T(291) + u' ' + lost});
    ui::setPrintDialogHook(hook);
}
