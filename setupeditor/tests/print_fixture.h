#pragma once
// A canvas that records what the setup report draws, on a page of 2100 x 2970 pixels: a pixel is a
// tenth of a millimetre, so a text drawn at report position (x, y) lands at (x + 100, y + 100).

#include <QRect>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "setupeditor/SetupEd30Print.h"

namespace kavlo::setupeditor::testing {

class RecordingCanvas : public ReportCanvas {
public:
    struct Text {
        int page, x, y, size;
        QRect clip;
        QString text;
    };
    struct Frame {
        int page;
        QRect rect;
    };

    bool chooses = true;
    int width = 2100, height = 2970;
    int textheight = 40;  // every text is this high and 10 pixels per character wide
    int failpage = 0;     // newpage() fails when it would start this page
    bool failbegin = false;

    std::vector<Text> texts;
    std::vector<Frame> frames;
    int pages = 0;  // pages begun
    bool begun = false, ended = false, aborted = false;
    int chosen = 0;

    bool choose() override {
        ++chosen;
        return chooses;
    }
    int pagewidth() override { return width; }
    int pageheight() override { return height; }
    int fontsize() override { return m_size; }
    void setfontsize(int points) override { m_size = points; }
    QSize textextent(const QString& text) override { return {10 * int(text.size()), textheight}; }
    void textrect(const QRect& clip, int x, int y, const QString& text) override {
        texts.push_back({pages, x, y, m_size, clip, text});
    }
    void framerect(const QRect& r) override { frames.push_back({pages, r}); }
    bool begindoc() override {
        if (failbegin) return false;
        begun = true;
        pages = 1;
        return true;
    }
    bool newpage() override {
        if (failpage == pages + 1) return false;
        ++pages;
        return true;
    }
    int pagenumber() override { return pages; }
    bool enddoc() override {
        ended = true;
        return true;
    }
    void abortdoc() override { aborted = true; }

    // The texts of one page that are not its page number, in drawing order.
    std::vector<Text> body(int page) const {
        std::vector<Text> out;
        for (const Text& t : texts)
            if (t.page == page && !(t.x == 1050 * width / 2100 && t.y == 2800 * height / 2970))
                out.push_back(t);
        return out;
    }
    // Whether `page` carries its number at 105 mm / 280 mm.
    bool numbered(int page) const {
        for (const Text& t : texts)
            if (t.page == page && t.x == 1050 * width / 2100 && t.y == 2800 * height / 2970 &&
                t.text == QString::number(page))
                return true;
        return false;
    }
    // Texts that begin with `head` on `page` (0: any page).
    QStringList starting(const QString& head, int page = 0) const {
        QStringList out;
        for (const Text& t : texts)
            if ((page == 0 || t.page == page) && t.text.startsWith(head)) out << t.text;
        return out;
    }

private:
    int m_size = 10;
};

}  // namespace kavlo::setupeditor::testing
