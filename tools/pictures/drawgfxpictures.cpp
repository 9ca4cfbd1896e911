// Draws the 3D view's pictures into the folder given as the only argument:
//   image1.png      791 x 215  the nameplate picture (texture slot 12)
//   mode0..5.png    128 x 128  the zone mode and alarm pictures (texture slots 13 to 18)
//   preset1..9.png   64 x 64   the view preset buttons
//   pad.png         233 x 129  the navigation pad; the colour of pixel (0,0) lies all around its shape.
//                              At the size of its control: the window region is cut from it one
//                              pixel column at a time, so a scaled picture's outline would not be
//                              the outline of the pictures shown in it
//   pad0..12.png    233 x 129  the pad as shown, pad<n> with hot zone n lit (pad9 is pad0: no zone 9)
//   floorpic1.bmp   640 x 400  a 24-bit floor picture for the demo installation
//
// The files are kept beside this file; run it again only to change them:
//   cmake --build <build folder> --target kavlo_drawgfxpictures
//   QT_QPA_PLATFORM=offscreen <build folder>/tools/kavlo_drawgfxpictures tools/pictures/

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <cstdio>

namespace {

const QColor kOutside(255, 0, 255);
const QColor kBody(40, 56, 92);
const QColor kKey(86, 110, 160);
const QColor kLit(250, 200, 60);

struct Zone {
    int n;
    QRectF r;
};

// Hot zones in pad coordinates (233 x 129), inside their bounds.
const Zone kZones[] = {
    {1, {169, 1, 25, 9}},   {2, {82, 3, 67, 13}},    {3, {40, 17, 38, 33}},   {4, {152, 17, 44, 33}},
    {5, {72, 52, 87, 23}},  {6, {14, 97, 35, 22}},   {7, {66, 97, 34, 22}},   {8, {82, 21, 67, 28}},
    {10, {22, 52, 47, 27}}, {11, {132, 97, 37, 19}}, {12, {183, 97, 38, 19}},
};

void arrow(QPainter& p, QPointF c, double angle, double size) {
    p.save();
    p.translate(c);
    p.rotate(angle);
    p.drawPolygon(QPolygonF({QPointF(size, 0), QPointF(-size * 0.6, -size * 0.7), QPointF(-size * 0.6, size * 0.7)}));
    p.restore();
}

void glyph(QPainter& p, int n, const QRectF& r) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const QPointF c = r.center();
    const double s = std::min(r.width(), r.height()) * 0.32;
    switch (n) {
    case 1:
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(c + QPointF(-s, -s), c + QPointF(s, s));
        p.drawLine(c + QPointF(-s, s), c + QPointF(s, -s));
        break;
    case 2: arrow(p, c, -90, s); break;
    case 3: arrow(p, c, 180, s); break;
    case 4: arrow(p, c, 0, s); break;
    case 5: arrow(p, c, 90, s); break;
    case 6: arrow(p, c + QPointF(0, -2), -90, s); p.drawRect(QRectF(c.x() - s, c.y() + s * 0.6, 2 * s, 2)); break;
    case 7: arrow(p, c + QPointF(0, 2), 90, s); p.drawRect(QRectF(c.x() - s, c.y() - s * 0.6 - 2, 2 * s, 2)); break;
    case 8:  // home
        p.drawPolygon(QPolygonF({c + QPointF(0, -s * 1.2), c + QPointF(s * 1.2, 0), c + QPointF(-s * 1.2, 0)}));
        p.drawRect(QRectF(c.x() - s * 0.8, c.y(), s * 1.6, s));
        break;
    case 10:  // options: a gear-like ring
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, s, s);
        p.drawLine(c + QPointF(0, -s * 1.4), c + QPointF(0, s * 1.4));
        p.drawLine(c + QPointF(-s * 1.4, 0), c + QPointF(s * 1.4, 0));
        break;
    case 11:
    case 12:
        p.drawRect(QRectF(c.x() - s, c.y() - 1, 2 * s, 2));
        if (n == 11) p.drawRect(QRectF(c.x() - 1, c.y() - s, 2, 2 * s));
        break;
    default: break;
    }
}

// The pad in its design coordinates; `lit` zone highlighted (0 none).
void pad(QPainter& p, int lit) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(4, 0.5, 225, 127), 18, 18);
    p.fillPath(body, kBody);
    p.setPen(QPen(QColor(120, 140, 190), 1));
    p.drawPath(body);
    for (const Zone& z : kZones) {
        p.setPen(Qt::NoPen);
        p.setBrush(z.n == lit ? kLit : kKey);
        p.drawRoundedRect(z.r, 4, 4);
        glyph(p, z.n, z.r);
    }
}

QImage padsmall(int lit) {
    QImage img(233, 129, QImage::Format_RGB888);
    img.fill(kOutside);
    QPainter p(&img);
    pad(p, lit);
    return img;
}

QImage nameplate() {
    QImage img(791, 215, QImage::Format_RGB888);
    img.fill(QColor(235, 235, 240));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 70, 100), 10));
    p.drawRect(QRectF(8, 8, 775, 199));
    p.setBrush(QColor(40, 56, 92));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) p.drawEllipse(QPointF(80 + i * 126, 107), 40, 40);
    return img;
}

QImage mode(int n) {
    static const QColor kColours[6] = {QColor(60, 160, 60),  QColor(60, 110, 200), QColor(200, 160, 40),
                                       QColor(120, 60, 180), QColor(40, 160, 170), QColor(210, 40, 40)};
    QImage img(128, 128, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kColours[n]);
    p.setPen(QPen(Qt::black, 4));
    switch (n) {
    case 0: p.drawEllipse(QRectF(16, 16, 96, 96)); break;
    case 1: p.drawRect(QRectF(20, 20, 88, 88)); break;
    case 2: p.drawPolygon(QPolygonF({QPointF(64, 12), QPointF(116, 112), QPointF(12, 112)})); break;
    case 3: p.drawPolygon(QPolygonF({QPointF(64, 10), QPointF(118, 64), QPointF(64, 118), QPointF(10, 64)})); break;
    case 4: p.drawRoundedRect(QRectF(12, 36, 104, 56), 20, 20); break;
    default:
        p.drawEllipse(QRectF(12, 12, 104, 104));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(56, 28, 16, 48));
        p.drawEllipse(QRectF(56, 84, 16, 16));
        break;
    }
    return img;
}

QImage preset(int n) {
    QImage img(64, 64, QImage::Format_RGB888);
    img.fill(QColor(220, 224, 236));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 56, 92), 2));
    p.setBrush(QColor(250, 250, 255));
    // A camera body and the preset's number as dots.
    p.drawRoundedRect(QRectF(8, 18, 40, 28), 5, 5);
    p.drawPolygon(QPolygonF({QPointF(48, 26), QPointF(58, 20), QPointF(58, 44), QPointF(48, 38)}));
    p.setBrush(QColor(40, 56, 92));
    for (int i = 0; i < n; ++i) p.drawEllipse(QPointF(10 + (i % 5) * 10, 54 + (i / 5) * 6.0 - (n > 5 ? 3 : 0)), 2.5, 2.5);
    return img;
}

QImage floorpic() {
    QImage img(640, 400, QImage::Format_RGB888);
    img.fill(QColor(225, 218, 200));
    QPainter p(&img);
    p.setPen(QPen(QColor(90, 80, 70), 6));
    p.drawRect(QRectF(10, 10, 620, 380));
    p.drawLine(QPointF(220, 10), QPointF(220, 260));
    p.drawLine(QPointF(420, 140), QPointF(420, 390));
    p.drawLine(QPointF(10, 200), QPointF(160, 200));
    p.drawLine(QPointF(480, 140), QPointF(630, 140));
    return img;
}

bool save(const QImage& img, const QString& path) {
    if (img.save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = save(nameplate(), dir + QStringLiteral("image1.png"));
    for (int i = 0; i < 6; ++i) ok = save(mode(i), dir + QStringLiteral("mode%1.png").arg(i)) && ok;
    for (int i = 1; i <= 9; ++i) ok = save(preset(i), dir + QStringLiteral("preset%1.png").arg(i)) && ok;
    ok = save(padsmall(0), dir + QStringLiteral("pad.png")) && ok;
    for (int i = 0; i < 13; ++i) ok = save(padsmall(i == 9 ? 0 : i), dir + QStringLiteral("pad%1.png").arg(i)) && ok;
    ok = save(floorpic(), dir + QStringLiteral("floorpic1.bmp")) && ok;
    return ok ? 0 : 1;
}
