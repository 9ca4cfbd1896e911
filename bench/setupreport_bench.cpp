// The printed setup report of the largest setup the editor holds (1,023 nodes: five CCs, one zone
// each, chains of 239 devices) drawn onto page images, against drawing the same texts and frames
// onto the same pages without the report's reading and node-name look-ups (recorded from one run).

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/LargestSetup.h"
#include "setupeditor/SetupEd30Print.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using namespace kavlo::setupeditor;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A4 at 100 dpi in grey; every new page is cleared.
class ImageCanvas : public ReportCanvas {
public:
    // 210 x 297 mm at 100 dots per 25.4 mm gives 826.8 x 1169.3, rounded to whole pixels.
    ImageCanvas() : m_page(827, 1169, QImage::Format_Grayscale8) {
        m_font.setFamily(QStringLiteral("DejaVu Sans"));
        m_font.setPointSize(11);
    }
    // Accepts at once without asking, so the benchmark runs unattended.
    bool choose() override { return true; }
    int pagewidth() override { return m_page.width(); }
    int pageheight() override { return m_page.height(); }
    int fontsize() override { return m_font.pointSize(); }
    void setfontsize(int points) override {
        m_font.setPointSize(points);
        // Before begindoc the painter is not active; the size is then only kept in m_font, and
        // begindoc hands it over.
        if (m_painter.isActive()) m_painter.setFont(m_font);
    }
    QSize textextent(const QString& text) override {
        // Measured for the page image with m_font, so extents can be asked for even while no
        // painter is active.
        const QFontMetrics fm(m_font, &m_page);
        return {fm.horizontalAdvance(text), fm.height()};
    }
    void textrect(const QRect& clip, int x, int y, const QString& text) override {
        m_painter.save();
        m_painter.setClipRect(clip);
        m_painter.fillRect(clip, Qt::white);
        // y is the top of the text, but drawText wants the baseline, so the ascent is added: y =
        // 100 with an ascent of 14 draws at 114. The save and restore around it keep the clip from
        // cutting off later frames and the clearing of a new page.
        m_painter.drawText(QPoint(x, y + QFontMetrics(m_font, &m_page).ascent()), text);
        m_painter.restore();
    }
    void framerect(const QRect& r) override {
        m_painter.setPen(Qt::black);
        m_painter.drawRect(r);
    }
    bool begindoc() override {
        m_page.fill(Qt::white);
        m_painter.begin(&m_page);
        // begin() resets the painter to its defaults, so the font has to be set after it.
        m_painter.setFont(m_font);
        m_number = 1;
        return true;
    }
    // One image serves for all pages: it is painted over while the painter stays active, so the
    // font carries on to the next page.
    bool newpage() override {
        m_painter.fillRect(m_page.rect(), Qt::white);
        ++m_number;
        return true;
    }
    int pagenumber() override { return m_number; }
    bool enddoc() override { return m_painter.end(); }
    void abortdoc() override { m_painter.end(); }

private:
    QImage m_page;
    // Declared after m_page and therefore destroyed before it; a painter must not outlive the
    // image it paints on.
    QPainter m_painter;
    QFont m_font;
    int m_number = 1;
};

// Passes everything on and keeps the drawing calls for the replay.
class Recorder : public ImageCanvas {
public:
    // A font size call stores its points in x; the fields a kind has no use for stay empty or
    // zero.
    struct Call {
        int kind;  // 0 text, 1 frame, 2 new page, 3 font size
        QRect rect;
        int x = 0, y = 0;
        QString text;
    };
    std::vector<Call> calls;
    // The starting size of 11 is set on m_font by the constructor and never recorded. A replay
    // matches because its canvas is constructed with the same size.
    void setfontsize(int points) override {
        calls.push_back({3, {}, points, 0, {}});
        ImageCanvas::setfontsize(points);
    }
    void textrect(const QRect& clip, int x, int y, const QString& text) override {
        calls.push_back({0, clip, x, y, text});
        ImageCanvas::textrect(clip, x, y, text);
    }
    void framerect(const QRect& r) override {
        calls.push_back({1, r, 0, 0, {}});
        ImageCanvas::framerect(r);
    }
    bool newpage() override {
        calls.push_back({2, {}, 0, 0, {}});
        return ImageCanvas::newpage();
    }
};

// begindoc and enddoc are not among the recorded calls, so they are made here around the loop. The
// canvas should be a new one, since a used one would begin with the font size left by its last
// run.
void replay(ImageCanvas& canvas, const std::vector<Recorder::Call>& calls) {
    canvas.begindoc();
    for (const auto& c : calls) {
        switch (c.kind) {
            case 0:
                canvas.textrect(c.rect, c.x, c.y, c.text);
                break;
            case 1:
                canvas.framerect(c.rect);
                break;
            case 2:
                canvas.newpage();
                break;
            default:
                canvas.setfontsize(c.x);
                break;
        }
    }
    canvas.enddoc();
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QGuiApplication, which picks its platform plugin while it is
    // constructed. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TLanguage::setdir(testing::programDir());
    TLanguage::loadtexts(0);

    testing::TempDir tmp;
    testing::SetupFileBuilder b;
    const int nodes = bench::largestSetup(
        b,
        [&](int c, int i) -> testing::DeviceEntry& {
            // Up to i = 126 a station numbered from 1, after that a diverter numbered from 0, with
            // the last argument cycling through 23 to 42 or 11 to 13. So i = 30 gives station 31
            // with 33, and i = 130 gives diverter 3 with 12.
            return i < 127
                       ? b.addStation(std::uint8_t(c), std::uint8_t(c), std::uint8_t(i + 1), 23 + i % 20)
                       : b.addDiverter(std::uint8_t(c), std::uint8_t(c), std::uint8_t(i - 127), 11 + i % 3);
        },
        [](testing::DeviceEntry& d, int i) {
            // The remainders keep both values within a byte, at most 199 and 249; i = 40 gives 40
            // and 280 % 250 = 30.
            d.brakedev = std::uint8_t(i % 200);
            d.emptydev = std::uint8_t((i * 7) % 250);
        });
    if (nodes != 1023 || !b.writeInto(tmp.path())) return 1;

    TQZFE fe;
    fe.init(tmp.path(), 0);
    TSetupPrint report(fe, {});
    report.setheadline([] { return QStringLiteral("Benchmark"); });

    Recorder recorder;
    // This run is not timed, so the cost of storing the calls stays out of the figures.
    report.printsetup(recorder);
    const auto& calls = recorder.calls;
    // Starts at 1 because begindoc opens the first page without a newpage call: three recorded
    // page changes mean four pages.
    int pages = 1, texts = 0;
    for (const auto& c : calls) {
        pages += c.kind == 2;
        texts += c.kind == 0;
    }

    // Rounds interleaved, best of each: the machine's load hits both alike.
    double printing = 1e9, drawing = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // Both sides get a new canvas each round, constructed before the clock is read, so
        // allocating the image is not counted and both begin with the same font size.
        ImageCanvas a;
        auto t0 = Clock::now();
        report.printsetup(a);
        printing = std::min(printing, seconds(t0));
        ImageCanvas r;
        t0 = Clock::now();
        replay(r, calls);
        drawing = std::min(drawing, seconds(t0));
    }
    std::printf("setup: %d nodes, report: %d pages, %d texts\n", nodes, pages, texts);
    std::printf("report              %8.2f ms\n", printing * 1e3);
    std::printf("its lines drawn     %8.2f ms\n", drawing * 1e3);
    // The time of the whole report as a multiple of its bare drawing: 30 ms against 20 ms gives
    // 1.50, the extra half being what the report does besides drawing.
    std::printf("ratio report/lines  %8.2f (target 2)\n", printing / drawing);
    return 0;
}
