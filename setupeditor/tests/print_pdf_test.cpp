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
