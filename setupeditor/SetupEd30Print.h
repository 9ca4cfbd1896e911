#pragma once
// The printed setup report: a header, then one framed block per CC, zone, station and diverter of
// the system setup file as stored (it re-opens the file, not the editor's tables). The report lays
// out an A4 page in tenths of a millimetre and draws through ReportCanvas, which the program backs
// with a printer (SetupEd30PrintCanvas) and tests with a recording canvas.

#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "package/QZ3xRecords.h"

namespace kavlo {
class TQZFE;
}

namespace kavlo::setupeditor {

// What the report draws on: a printer chosen in its dialog, in device pixels.
class ReportCanvas {
public:
    virtual ~ReportCanvas() = default;
    // The print dialog; false when cancelled.
    virtual bool choose() = 0;
    virtual int pagewidth() = 0;
    virtual int pageheight() = 0;
    virtual int fontsize() = 0;
    virtual void setfontsize(int points) = 0;
    virtual QSize textextent(const QString& text) = 0;
    // The text with its top-left corner at (x, y), cut to `clip`, whose background is filled white.
    virtual void textrect(const QRect& clip, int x, int y, const QString& text) = 0;
    // A one-pixel black frame.
    virtual void framerect(const QRect& r) = 0;
    // The job: begin gives page 1; false when the printer fails.
    virtual bool begindoc() = 0;
    virtual bool newpage() = 0;
    virtual int pagenumber() = 0;
    virtual bool enddoc() = 0;
    virtual void abortdoc() = 0;
};

class TSetupPrint {
public:
    // Texts of the report's failures.
    static constexpr int TextNoPage = 1930;
    static constexpr int TextNoSetup = 1931;
    static constexpr int TextPrinterFailed = 1932;

    using CanvasFactory = std::function<std::unique_ptr<ReportCanvas>()>;
    // `canvas` makes the printer of each run; `message` shows a failure; `headline` gives the
    // settings' headline (the settings file when not set).
    TSetupPrint(TQZFE& fe, CanvasFactory canvas, std::function<void(const QString&)> message = {});

    void setheadline(std::function<QString()> headline) { m_headline = std::move(headline); }

    // The whole report.
    void printsetup();
    // The same on a canvas of the caller's.
    void printsetup(ReportCanvas& canvas);

    void textat(int x, int y, const QString& text);
    void textline(int x, int line, const QString& text) { textat(x, line * lineheight, text); }
    void framelines(int first, int end);
    QString nodename(std::uint8_t cc, std::uint8_t number);
    // The same for a node printed in `zone`: a match in that zone is taken first, as the tree and
    // the property sheet name it; any zone of the CC only where that zone has none.
    QString nodename(std::uint8_t cc, std::uint8_t number, int zone);
    void printcc();
    void printzone();
    void printstation(std::uint8_t mode);
    void printdiverter();

    // Uses `canvas` for the block operations without a run (tests, the benchmark).
    void setcanvas(ReportCanvas* canvas) { m_canvas = canvas; }
    // Page metrics from the canvas and the report font; false when they give no usable page.
    bool setmetrics();
    // Forgets the node names looked up, after the setup file has changed.
    void forgetnames() { m_names.reset(); }

    // Module state of the last run.
    int pagewidth = 0, pageheight = 0, cmx = 0, cmy = 0, lineheight = 0, linesperpage = 0, curline = 0;
    ccdata ccrec{};
    qzZone zonerec{};
    qzdevice devicerec{};

private:
    // Row helpers: at x (curline stays), at x next (curline + 1), blank.
    void at(int x, const QString& text) { textline(x, curline, text); }
    void next(int x, const QString& text) {
        textline(x, curline, text);
        ++curline;
    }
    void blank() { ++curline; }
    // The title row at 1.6 times the font size.
    void title(int x, const QString& text, bool advance);
    void footer();
    bool startpage();
    void passes();
    void motorrows(int typ);
    void deviceheader();
    void devicepath();
    void devicebits();
    QString motorline(int m, bool label) const;

    // The node names of the setup file by CC and number, built on the first look-up of a run: the
    // last listed section that a station (or diverter) search of that number accepts, in the whole
    // CC and in each of its zones (by the zone digits of the section name).
    struct NameIndex {
        std::map<std::uint16_t, QString> stationsection, divertersection;
        std::map<std::uint32_t, QString> stationinzone, diverterinzone;
        std::map<QString, QString> names;  // section -> name, as read
    };
    const NameIndex& names();
    QString sectionnodename(const QString& section);

    TQZFE& m_fe;
    CanvasFactory m_factory;
    std::function<void(const QString&)> m_message;
    std::function<QString()> m_headline;
    ReportCanvas* m_canvas = nullptr;
    QString m_headlinetext;
    bool m_failed = false;
    std::optional<NameIndex> m_names;
};

// Parses "DevCC" cc "Z" zone letter number; false for a name of another form.
bool parsesection(const QString& name, int& cc, int& zone, QChar& letter, int& number);
// The text of a reroute reason (1, 2, 4 or 64); empty for any other value.
QString reroutereason(int v);
// The text of the row conventions: "tenths" in the system's number form.
QString tenthstext(int value);

extern TSetupPrint* SetupPrint;

}  // namespace kavlo::setupeditor
