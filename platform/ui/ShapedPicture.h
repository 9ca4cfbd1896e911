#pragma once
// What the picture generators (the programs that draw the forms' PNGs kept beside their sources)
// share: the shaped-window picture, the round pen and writing a PNG. Header only: the generators
// link nothing but Qt.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <cstdio>

namespace kavlo::pictures {

// Outside the shape of a shaped window; no drawn pixel may have it.
inline const QColor kCutOut(255, 0, 255);

// The blue the programs' pictures share, darkest first.
inline const QColor kNight(6, 22, 72);
inline const QColor kDeep(10, 36, 102);
inline const QColor kBlue(22, 78, 196);
inline const QColor kSky(143, 195, 255);
inline const QColor kIce(214, 234, 255);
inline const QColor kCyan(95, 211, 255);

inline QPen roundPen(const QColor& c, qreal width) {
    QPen pen(c, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Puts `art` on an opaque `base` inside `shape` (drawn without smoothing, so the window region that
// is cut out of the picture follows it exactly) and the cut-out colour everywhere else.
inline QImage shaped(const QImage& art, const QPainterPath& shape, const QColor& base) {
    QImage mask(art.size(), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(shape);
    }
    QImage out(art.size(), QImage::Format_RGB32);
    out.fill(kCutOut);
    {
        QPainter p(&out);
        QImage inside(art.size(), QImage::Format_ARGB32_Premultiplied);
        inside.fill(base);
        QPainter q(&inside);
        q.drawImage(0, 0, art);
        q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        q.drawImage(0, 0, mask);
        q.end();
        p.drawImage(0, 0, inside);
    }
    // A drawn pixel that happens to have the cut-out colour would become a hole in the window.
    const QRgb cut = kCutOut.rgb();
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if (qAlpha(m[x]) != 0 && (line[x] & 0xFFFFFF) == (cut & 0xFFFFFF)) line[x] = qRgb(254, 0, 254);
        }
    }
    return out.convertToFormat(QImage::Format_RGB888);
}

// Writes `img` as folder + name and says so; false (with a message) when it cannot be written.
inline bool save(const QImage& img, const QString& folder, const QString& name) {
    const QString path = folder + name;
    if (!img.save(path, "PNG", 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), img.width(), img.height());
    return true;
}

}  // namespace kavlo::pictures
