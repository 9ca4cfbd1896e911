// The setup report of the sample installation printed into a PDF through the print dialog's hook,
// read back with poppler's tools: the pages the passes give, the blocks and the number of each page,
// and nothing drawn into the right and bottom margins.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "platform/ui/Exports.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30Print.h"
#include "setupeditor/SetupEd30PrintCanvas.h"
#include "setupeditor/SetupEd30PropMask.h"
#include "setupeditor/SetupEd30Wert.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

namespace kavlo::setupeditor {
namespace {

using kavlo::testing::DeviceEntry;
using kavlo::testing::SetupFileBuilder;

// The program's output; `ok` false when it failed.
QByteArray run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = done;
    return done ? p.readAllStandardOutput() : QByteArray();
}

// A binary PGM (P5, 8 bits) as width, height and pixels.
struct Gray {
    int width = 0, height = 0;
    QByteArray pixels;
    int at(int x, int y) const { return std::uint8_t(pixels[qsizetype(y) * width + x]); }
};

Gray readpgm(const QString& path) {
    QFile f(path);
    Gray g;
    if (!f.open(QIODevice::ReadOnly)) return g;
    const QByteArray all = f.readAll();
    // "P5\n<w> <h>\n255\n" then the pixels.
    const QList<QByteArray> head = all.left(64).split('\n');
    if (head.size() < 3 || head[0] != "P5") return g;
    const QList<QByteArray> size = head[1].split(' ');
    g.width = size.value(0).toInt();
    g.height = size.value(1).toInt();
    const qsizetype offset = head[0].size() + head[1].size() + head[2].size() + 3;
    g.pixels = all.mid(offset);
    if (g.pixels.size() < qsizetype(g.width) * g.height) g = Gray();
    return g;
}

class PrintPdfTest : public ::testing::Test {
protected:
    void SetUp() override {
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
        fe.init(tmp.path(), 0);
        m_old = ui::setPrintDialogHook([this] { return pdf; });
    }
    void TearDown() override {
        ui::setPrintDialogHook(m_old);
        TLanguage::reset();
    }

    kavlo::testing::TempDir tmp;
    TQZFE fe;
    QString pdf = tmp.file(QStringLiteral("report.pdf"));
    ui::PrintDialogHook m_old;
};

TEST_F(PrintPdfTest, SampleInstallationReport) {
    const SetupFileBuilder sample = kavlo::testing::sampleInstallation();
    ASSERT_TRUE(sample.writeInto(tmp.path()));
    QStringList shown;
    TSetupPrint report(fe, printercanvas(), [&](const QString& m) { shown << m; });
    report.setheadline([] { return QStringLiteral("Sample hospital"); });
    report.printsetup();
    ASSERT_TRUE(shown.isEmpty()) << shown.join(u'\n').toStdString();
    ASSERT_TRUE(QFile::exists(pdf));

    // Pages by the passes: CC sections two a page, zones two a page on pages of their own, a page
    // per full station, the short blocks (two fit a page), three diverters a page.
    int ccs = 1;  // the root's section is a CC section too
    for (const auto& c : sample.ccs()) ccs += c.cc != 0;
    const int zones = int(sample.zones().size());
    int full = 0, shorts = 0, diverters = 0;
    for (const auto& d : sample.devices()) {
        if (d.typ >= 10 && d.typ <= 19) ++diverters;
        if (d.typ == 35 || d.typ == 36 || d.typ == 37 || (d.typ == 39 && d.oben == 0))
            ++shorts;
        else if (d.typ >= 20)
            ++full;
    }
    ASSERT_GT(full, 0);
    ASSERT_GT(diverters, 3);
    auto pagesfor = [](int blocks, int perpage) { return std::max(1, (blocks + perpage - 1) / perpage); };
    const int ccpages = std::max(1, (ccs + 1) / 2);
    const int pages = ccpages + pagesfor(zones, 2) + full + pagesfor(shorts, 2) + pagesfor(diverters, 3);

    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), {pdf}));
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(m.hasMatch()) << info.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), pages);
    EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();

    const QRegularExpression title(QStringLiteral("(^|\\s)") +
                                   QRegularExpression::escape(TLanguage::gettext(321)) +
                                   QStringLiteral("\\s+\\d+"));
    std::vector<int> blocks;
    for (int p = 1; p <= pages; ++p) {
        const QString text =
            QString::fromUtf8(run(QStringLiteral("pdftotext"),
                                  {QStringLiteral("-layout"), QStringLiteral("-f"), QString::number(p),
                                   QStringLiteral("-l"), QString::number(p), pdf, QStringLiteral("-")}));
        QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
        while (!lines.isEmpty() && lines.last().trimmed().remove(u'\f').isEmpty()) lines.removeLast();
        ASSERT_FALSE(lines.isEmpty()) << p;
        EXPECT_EQ(lines.last().trimmed(), QString::number(p)) << "page number of page " << p;
        int n = 0;
        for (const QString& l : lines) n += int(l.count(title));
        blocks.push_back(n);
        if (p == 1) {
            EXPECT_TRUE(text.contains(TLanguage::gettext(303) + QStringLiteral(": Sample hospital")));
        }
    }
    std::vector<int> expected;
    for (int i = 0; i < ccpages; ++i) expected.push_back(std::min(2, ccs - 2 * i));
    for (int i = 0; i < pagesfor(zones, 2); ++i) expected.push_back(std::min(2, zones - 2 * i));
    for (int i = 0; i < full; ++i) expected.push_back(1);
    for (int i = 0; i < pagesfor(shorts, 2); ++i)
        expected.push_back(std::max(0, std::min(2, shorts - 2 * i)));
    for (int i = 0; i < pagesfor(diverters, 3); ++i) expected.push_back(std::min(3, diverters - 3 * i));
    EXPECT_EQ(blocks, expected);

    // Nothing in the 1 cm at the right and at the bottom of any page.
    const QString prefix = tmp.file(QStringLiteral("page"));
    bool rendered = false;
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-gray"), pdf, prefix}, &rendered);
    ASSERT_TRUE(rendered);
    const QStringList images =
        QDir(tmp.path()).entryList({QStringLiteral("page*.pgm")}, QDir::Files, QDir::Name);
    ASSERT_EQ(images.size(), pages);
    for (const QString& name : images) {
        const Gray g = readpgm(tmp.file(name));
        ASSERT_GT(g.width, 0) << name.toStdString();
        const int right = g.width * 200 / 210 + 1, bottom = g.height * 287 / 297 + 1;
        int inked = 0;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                if ((x >= right || y >= bottom) && g.at(x, y) < 250) ++inked;
        EXPECT_EQ(inked, 0) << name.toStdString();
        // And the page is not blank: at least its number is there.
        int dark = 0;
        for (char c : g.pixels) dark += std::uint8_t(c) < 128;
        EXPECT_GT(dark, 0) << name.toStdString();
    }
    // For a look at the pages: KAVLO_TEST_OUTPUT keeps them as PNG.
    const QByteArray out = qgetenv("KAVLO_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(out));
        QFile::remove(QString::fromLocal8Bit(out) + QStringLiteral("/setup-report.pdf"));
        QFile::copy(pdf, QString::fromLocal8Bit(out) + QStringLiteral("/setup-report.pdf"));
    }
}

// Device numbers repeat from zone to zone: each printed node name is that of the printed node's own
// zone where it has one, as the tree and the property sheet show it, and one of another zone of the
// CC only where its zone has none. A brake delay prints as the station tab shows it.
TEST_F(PrintPdfTest, NamesComeFromTheNodesOwnZoneAndDelaysAsTheSheetShowsThem) {
    SetupFileBuilder b;
    b.addCC(1);
    b.addZone(1, 1).rootdev = 128;
    b.addZone(1, 2).rootdev = 128;
    b.addDiverter(1, 1, 0);  // Z1 W0 ...
    b.addDiverter(1, 1, 3);
    b.addDiverter(1, 2, 0);  // ... and Z2 W0, listed later
    DeviceEntry& own = b.addStation(1, 1, 5, 23);
    own.devbefore = 128;
    own.emptydev = 7;
    own.RSBdelay = {0xFFFF, 5, 0};
    b.addStation(1, 1, 7, 23);
    b.addStation(1, 2, 7, 23);
    DeviceEntry& other = b.addStation(1, 2, 6, 23);
    other.devbefore = 131;  // only zone 1 has a W3
    other.emptydev = 7;
    ASSERT_TRUE(b.writeInto(tmp.path()));
    TSetupPrint report(fe, printercanvas(), [](const QString& m) { ADD_FAILURE() << m.toStdString(); });
    report.setheadline([] { return QStringLiteral("Zones"); });
    report.printsetup();
    const QString text = QString::fromUtf8(run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
    const QStringList pages = text.split(u'\f');
    ASSERT_GT(pages.size(), 4) << text.toStdString();

    // A text as a pattern that takes the layout's runs of blanks for the report's separators.
    auto pattern = [](const QString& t) {
        QStringList words = t.split(u' ', Qt::SkipEmptyParts);
        for (QString& w : words) w = QRegularExpression::escape(w);
        return words.join(QStringLiteral("\\s+"));
    };
    auto T = [](int n) { return TLanguage::gettext(std::uint16_t(n)); };
    struct Case {
        const char* page;  // the block's title
        QString row;       // a row of it, up to the end of a column
    };
    const QString sp = QStringLiteral(" ");
    const Case cases[] = {
        {"Z1 S5", T(516) + QStringLiteral("  Z1 W0")},
        {"Z1 S5", T(553) + QStringLiteral(" Z1 S7")},
        {"Z1 S5", T(523) + QStringLiteral("0: -10ms ") + T(523) + QStringLiteral("1: 50ms ") + T(523) +
                      QStringLiteral("2: 0ms")},
        {"Z2 S6", T(516) + QStringLiteral("  Z1 W3")},
        {"Z2 S6", T(553) + QStringLiteral(" Z2 S7")},
        {"Z1 W0", T(383) + QStringLiteral(" Z1 W0")},
        {"Z2 W0", T(383) + QStringLiteral(" Z2 W0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        SCOPED_TRACE(c.row.toStdString());
        // Zone blocks are titled by the zone number; the test names them by their root.
        const bool zone = QLatin1String(c.page).contains(u'W');
        const QString title = zone ? T(322) + QStringLiteral("  ") + QLatin1String(c.page).mid(1, 1)
                                   : T(323) + QStringLiteral("  ") + QLatin1String(c.page);
        const QRegularExpression titled(QStringLiteral("(^|\\s)") + pattern(title) + QStringLiteral("(\\s|$)"));
        const QRegularExpression row(QStringLiteral("(^|\\s)") + pattern(c.row) + QStringLiteral("(\\s\\s|\\s*$)"),
                                     QRegularExpression::MultilineOption);
        int found = 0;
        for (const QString& page : pages) {
            const QRegularExpressionMatch m = titled.match(page);
            if (!m.hasMatch()) continue;
            // Zone pages hold two zones: from the zone's title to the next zone's.
            QString block = page.mid(m.capturedEnd());
            if (zone) {
                const qsizetype end = block.indexOf(QRegularExpression(pattern(T(322)) + QStringLiteral("\\s+\\d")));
                if (end >= 0) block.truncate(end);
            }
            ++found;
            EXPECT_TRUE(block.contains(row)) << block.toStdString();
        }
        EXPECT_EQ(found, 1) << text.toStdString();
    }
}

TEST_F(PrintPdfTest, TheTreeEditorsPrintEntryPrintsTheReport) {
    kavlo::testing::EnvGuard env{"PUBLIC"};
    kavlo::testing::EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
    ASSERT_TRUE(kavlo::testing::sampleInstallation().writeInto(tmp.path()));
    TWert wert;
    Wert = &wert;
    TPropMask sheet;
    PropMask = &sheet;
    TSetupPrint report(fe, printercanvas(), [](const QString& m) { ADD_FAILURE() << m.toStdString(); });
    report.setheadline([] { return QStringLiteral("Menu"); });
    SetupPrint = &report;
    {
        TDevEd deved(fe);
        deved.show();
        ASSERT_TRUE(kavlo::testing::waitUntil([&] { return deved.isVisible(); }));
        EXPECT_TRUE(deved.Print1->isEnabled());
        EXPECT_EQ(deved.Print1->text(), TLanguage::gettext(802));
        deved.Print1->trigger();
        deved.close();
    }
    SetupPrint = nullptr;
    Wert = nullptr;
    PropMask = nullptr;
    const QString text = QString::fromUtf8(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}));
    EXPECT_TRUE(text.contains(TLanguage::gettext(303) + QStringLiteral(": Menu")))
        << text.left(200).toStdString();
}

TEST_F(PrintPdfTest, CancelledDialogWritesNoFile) {
    ASSERT_TRUE(kavlo::testing::sampleInstallation().writeInto(tmp.path()));
    pdf.clear();  // the hook answers "cancelled"
    TSetupPrint report(fe, printercanvas(), [](const QString&) { ADD_FAILURE(); });
    report.printsetup();
    EXPECT_TRUE(QDir(tmp.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files).isEmpty());
}

}  // namespace
}  // namespace kavlo::setupeditor
