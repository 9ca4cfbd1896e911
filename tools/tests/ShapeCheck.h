#pragma once
// Whether a shaped window's region is whole: every pixel of the picture it shows that has not the
// colour of the picture's top-left pixel lies in the region, so no background shows through it.

#include <QImage>
#include <QRegion>

namespace kavlo::testing {

inline int shapePixelsLeftOut(const QRegion& region, const QImage& picture) {
    int n = 0;
    const QRgb outside = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            n += picture.pixel(x, y) != outside && !region.contains(QPoint(x, y)) ? 1 : 0;
    return n;
}

}  // namespace kavlo::testing
