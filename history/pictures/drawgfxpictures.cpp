// Draws the device state dialog's image lists into the folder given as the only argument, each as a
// strip of equal tiles from left to right:
//   parts.png    42 tiles 64 x 64  ImageList1: overlays 0 (marked), 1 (alarm word), 2 (out of range),
//                                   part pictures 3..41 by position
//   devices.png  46 tiles 32 x 52  ImageList2: 0 empty, 1..45 device types
//   lamps.png     4 tiles 25 x 25  ImageList3: input off, input on, marker off, marker on
//
// The PNGs are kept beside this file; run it again only to change them:
//   cmake --build <build folder> --target kavlo_history_drawgfxpictures
//   QT_QPA_PLATFORM=offscreen <build folder>/tools/kavlo_history_drawgfxpictures history/pictures/

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

namespace {

// Green Route marks the open way or a part that is on, Idle the same part when off. Tube and Body
// colour the pipes and the outlines around them.
const QColor Tube(150, 150, 150);
const QColor Route(0, 160, 0);
const QColor Body(70, 90, 120);
const QColor Idle(120, 120, 120);

using Draw = std::function<void(QPainter&)>;

// Lays the tiles side by side and calls draw once for each, with the origin moved to the tile's
// own corner: tile 3 of a 64-wide strip starts at x = 192, yet its drawing still counts from 0.
QImage strip(int count, int w, int h, const std::function<void(int, QPainter&)>& draw) {
    QImage img(count * w, h, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so the background has to be cleared before anything is
    // drawn.
    img.fill(Qt::transparent);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < count; ++i) {
        // The save and restore pair undoes the shift, the clip and whatever pen, brush or font a
        // tile leaves behind, so the drawing functions need not tidy up. The clip keeps thick
        // strokes out of the neighbouring tile.
        g.save();
        g.translate(i * w, 0);
        g.setClipRect(0, 0, w, h);
        draw(i, g);
        g.restore();
    }
    return img;
}

// Angles run counter-clockwise from the right. The sine is subtracted because y grows downwards:
// from (32, 32) with radius 28, 90 degrees gives (32, 4) at the top and 270 gives (32, 60) at the
// bottom.
QPointF polar(QPointF c, double r, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {c.x() + r * std::cos(a), c.y() - r * std::sin(a)};
}

// A diverter: one tube in at `inangle`, `exits` tubes out spread over the opposite side, exit k
// carrying the route.
void diverter(QPainter& g, int exits, int k, double inangle) {
    const QPointF c(32, 32);
    const double spread = exits <= 2 ? 70.0 : exits <= 3 ? 110.0 : 200.0;
    const double out = inangle + 180.0;
    // The round cap adds half the pen width, so a tube of length 28 reaches 31.5 from the centre
    // and just fits the 64-pixel tile.
    g.setPen(QPen(Tube, 7, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(c, polar(c, 28, inangle));
    for (int i = 0; i < exits; ++i) {
        // Spaces the exits evenly around the direction opposite the inlet. Three exits with the
        // inlet at 270 give 395, 450 and 505 degrees, which is right, straight up and left. A
        // single exit goes straight on, as exits - 1 would divide by zero.
        const double a = exits == 1 ? out : out - spread / 2 + spread * i / (exits - 1);
        g.drawLine(c, polar(c, 28, a));
    }
    const double a = exits == 1 ? out : out - spread / 2 + spread * k / (exits - 1);
    // Narrower and a little shorter than the tube, so a grey edge stays visible around the green.
    // The hub comes last and covers the joints.
    g.setPen(QPen(Route, 4, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(polar(c, 27, inangle), c);
    g.drawLine(c, polar(c, 27, a));
    g.setPen(QPen(Body, 2));
    g.setBrush(QColor(220, 225, 235));
    g.drawEllipse(c, 8, 8);
}

// A lock in a tube: the gate at one of three heights.
void slider(QPainter& g, int k) {
    g.setPen(QPen(Tube, 9, Qt::SolidLine, Qt::FlatCap));
    g.drawLine(QPointF(32, 4), QPointF(32, 60));
    g.setPen(QPen(Body, 2));
    g.setBrush(k == 0 ? QColor(200, 40, 40) : k == 1 ? QColor(230, 170, 0) : Route);
    // k runs from 0 to 2 and puts the gate's top at 10, 30 or 50, coloured red, amber and green in
    // that order.
    const double y = 10 + 20.0 * k;
    g.drawRect(QRectF(14, y, 36, 10));
}

// Two states: a valve, a flap, a lock, a fan, a security seal.
void twostate(QPainter& g, int which, bool on) {
    const QColor fill = on ? Route : Idle;
    g.setPen(QPen(Body, 2));
    switch (which) {
    case 0:  // valve
        g.setBrush(fill);
        g.drawPolygon(QPolygonF({QPointF(12, 20), QPointF(32, 32), QPointF(12, 44)}));
        g.drawPolygon(QPolygonF({QPointF(52, 20), QPointF(32, 32), QPointF(52, 44)}));
        g.drawLine(QPointF(32, 32), QPointF(32, 14));
        g.drawRect(QRectF(26, 8, 12, 6));
        break;
    case 1:  // flap
        g.setPen(QPen(Tube, 8, Qt::SolidLine, Qt::FlatCap));
        g.drawLine(QPointF(4, 32), QPointF(60, 32));
        g.setPen(QPen(fill, 5, Qt::SolidLine, Qt::RoundCap));
        // On, the flap stands upright across the tube; off, it lies along it.
        g.drawLine(QPointF(32, 32), on ? QPointF(32, 8) : QPointF(52, 32));
        break;
    case 2:  // lock
        g.setBrush(fill);
        g.drawRoundedRect(QRectF(18, 28, 28, 22), 3, 3);
        g.setBrush(Qt::NoBrush);
        g.setPen(QPen(Body, 4));
        // drawArc counts in sixteenths of a degree, so this is the upper half of the oval. Off,
        // its ends meet the body's top edge at y = 28; on, the shackle sits 6 higher and leaves a
        // gap.
        g.drawArc(QRectF(22, on ? 8 : 14, 20, 28), 0, 180 * 16);
        break;
    case 3: {  // fan
        // The braces of this case confine c; without them the jump to default would cross its
        // initialisation, which C++ rejects.
        const QPointF c(32, 32);
        g.setBrush(QColor(230, 230, 230));
        g.drawEllipse(c, 24, 24);
        g.setBrush(fill);
        for (int i = 0; i < 3; ++i) {
            QPainterPath blade;
            blade.moveTo(c);
            blade.quadTo(polar(c, 22, 120.0 * i + 20), polar(c, 20, 120.0 * i + 50));
            blade.quadTo(polar(c, 10, 120.0 * i + 60), c);
            g.drawPath(blade);
        }
        break;
    }
    default:  // seal
        g.setBrush(fill);
        g.drawEllipse(QPointF(32, 32), 18, 18);
        g.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        // A tick when on, a dash when off, so the state can be told without the colour.
        if (on) {
            g.drawLine(QPointF(24, 32), QPointF(30, 39));
            g.drawLine(QPointF(30, 39), QPointF(41, 25));
        } else {
            g.drawLine(QPointF(25, 32), QPointF(39, 32));
        }
        break;
    }
}

void blower(QPainter& g) {
    g.setPen(QPen(Body, 2));
    g.setBrush(QColor(200, 210, 230));
    g.drawEllipse(QPointF(30, 34), 20, 20);
    g.drawRect(QRectF(30, 12, 28, 12));
    // Borrows the fan in its on state. It is drawn after the outlet because it covers the outlet's
    // inner end.
    twostate(g, 3, true);
}

// The dial face; the dialog draws the needle from (31, 31).
void dial(QPainter& g) {
    const QPointF c(31, 31);
    g.setPen(QPen(Body, 2));
    g.setBrush(QColor(245, 245, 235));
    g.drawEllipse(c, 24, 24);
    g.setPen(QPen(QColor(60, 60, 60), 1.5));
    for (int i = 0; i < 16; ++i) {
        // Sixteen marks, 22.5 degrees apart, run clockwise from the bottom: mark 4 is at the left,
        // 8 at the top, 12 at the right. Every fourth is longer.
        const double a = -90.0 - 22.5 * i;
        g.drawLine(polar(c, 21, a), polar(c, i % 4 == 0 ? 15 : 18, a));
    }
    g.setBrush(Body);
    g.drawEllipse(c, 3, 3);
}

void part(int i, QPainter& g) {
    switch (i) {
    case 0:  // marked part
        g.setPen(QPen(QColor(0, 70, 220), 3));
        g.setBrush(Qt::NoBrush);
        g.drawRoundedRect(QRectF(2, 2, 60, 60), 8, 8);
        return;
    case 1: {  // alarm word
        g.setPen(QPen(QColor(120, 0, 0), 1.5));
        g.setBrush(QColor(230, 30, 30));
        g.drawPolygon(QPolygonF({QPointF(50, 38), QPointF(62, 60), QPointF(38, 60)}));
        g.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(50, 45), QPointF(50, 53));
        g.drawPoint(QPointF(50, 57));
        return;
    }
    case 2:  // position outside the picture's range
        g.setPen(QPen(QColor(220, 120, 0), 4, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(14, 14), QPointF(50, 50));
        g.drawLine(QPointF(50, 14), QPointF(14, 50));
        return;
    default: break;
    }
    // The tests must stay in rising order, as each relies on those above having taken the lower
    // tiles. Tile 17 falls through to the five-exit diverter and shows exit 17 - 15 = 2, straight
    // up. The last argument is the inlet's side: 270 from below, 0 from the right, 180 from the
    // left, 90 from above.
    if (i <= 5) return diverter(g, 3, i - 3, 270);
    if (i <= 8) return slider(g, i - 6);
    if (i <= 11) return diverter(g, 3, i - 9, 0);
    if (i <= 14) return diverter(g, 3, i - 12, 180);
    if (i <= 19) return diverter(g, 5, i - 15, 270);
    if (i <= 21) return diverter(g, 2, i - 20, 270);
    if (i <= 27) return diverter(g, 6, i - 22, 270);
    if (i <= 29) return diverter(g, 3, i - 27, 90);
    // Tiles come in pairs, off before on: tile 33 gives 3 / 2 = 1, the flap, and its odd remainder
    // means on.
    if (i <= 37) return twostate(g, (i - 30) / 2, (i - 30) % 2 == 1);
    if (i == 38) return blower(g);
    if (i == 39) return dial(g);
    twostate(g, 4, i == 41);
}

// Sized in pixels so that the text fits the tile whatever the screen's resolution. It leaves the
// pen white and the font changed, so callers draw it last.
void label(QPainter& g, const QRectF& r, const QString& t) {
    QFont f = g.font();
    f.setPixelSize(9);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::white);
    g.drawText(r, Qt::AlignCenter, t);
}

// Device types 1..5 (building, device, root, CC, zone), diverters and stations.
void device(int i, QPainter& g) {
    if (i == 0) return;
    g.setPen(QPen(QColor(30, 40, 60), 1.5));
    if (i == 1 || i == 3) {  // building, root
        g.setBrush(QColor(170, 120, 80));
        g.drawPolygon(QPolygonF({QPointF(2, 22), QPointF(16, 6), QPointF(30, 22)}));
        g.setBrush(QColor(230, 215, 180));
        g.drawRect(QRectF(5, 22, 22, 26));
        g.setBrush(QColor(110, 150, 200));
        g.drawRect(QRectF(9, 27, 5, 6));
        g.drawRect(QRectF(18, 27, 5, 6));
        g.drawRect(QRectF(13, 38, 6, 10));
        return;
    }
    // Types 1 and 3 have already returned, so 2, 4 and 5 arrive here.
    if (i >= 2 && i <= 5) {  // device, CC, zone: a cabinet
        g.setBrush(i == 4 ? QColor(60, 90, 150) : i == 5 ? QColor(60, 130, 90) : QColor(130, 130, 130));
        g.drawRoundedRect(QRectF(3, 3, 26, 46), 3, 3);
        g.setBrush(QColor(190, 230, 200));
        g.drawRect(QRectF(7, 8, 18, 10));
        label(g, QRectF(3, 30, 26, 14), i == 4 ? QStringLiteral("CC") : i == 5 ? QStringLiteral("GB") : QStringLiteral("?"));
        return;
    }
    const bool divert = (i >= 6 && i <= 9) || i >= 42;
    if (divert) {
        g.setPen(QPen(Tube, 6, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(16, 50), QPointF(16, 28));
        g.drawLine(QPointF(16, 28), QPointF(5, 4));
        g.drawLine(QPointF(16, 28), QPointF(27, 4));
        g.setPen(QPen(QColor(30, 40, 60), 1.5));
        g.setBrush(QColor(200, 120, 40));
        g.drawRoundedRect(QRectF(6, 20, 20, 16), 3, 3);
        // The diverter tiles lie in two runs but their printed numbers join up: 6 to 9 show 10 to
        // 13, and 42 to 45 show 14 to 17.
        const int typ = i <= 9 ? i + 4 : i - 28;
        label(g, QRectF(6, 20, 20, 16), QString::number(typ));
        return;
    }
    // Station: the tube comes down into the cabinet, a door and a small display.
    const int typ = i <= 16 ? i + 10 : i == 17 ? 45 : i <= 35 ? i + 9 : i == 37 ? 48 : i == 38 ? 47 : i == 39 ? 49 : 50;
    g.setPen(QPen(Tube, 6, Qt::SolidLine, Qt::FlatCap));
    g.drawLine(QPointF(16, 0), QPointF(16, 12));
    g.setPen(QPen(QColor(30, 40, 60), 1.5));
    g.setBrush(QColor(215, 220, 228));
    g.drawRoundedRect(QRectF(3, 12, 26, 38), 3, 3);
    g.setBrush(QColor(40, 60, 90));
    g.drawRect(QRectF(7, 16, 18, 7));
    g.setBrush(QColor(160, 170, 185));
    g.drawRoundedRect(QRectF(8, 26, 16, 12), 2, 2);
    g.setBrush(QColor(50, 70, 110));
    g.drawRect(QRectF(5, 40, 22, 8));
    // Tiles 10 to 16 print 20 to 26. Tile 17 is set apart as 45, so the offset falls from 10 to 9
    // and tile 18 carries on with 27.
    label(g, QRectF(5, 40, 22, 8), QString::number(typ));
}

void lamp(int i, QPainter& g) {
    const bool on = i % 2 == 1;
    const bool marker = i >= 2;
    const QColor lit = marker ? QColor(255, 170, 0) : QColor(40, 220, 40);
    const QColor dark = marker ? QColor(110, 90, 60) : QColor(60, 90, 60);
    // The gradient's centre lies up and left of the lamp's own, which puts the highlight there.
    // Beyond its radius of 13 the plain colour continues.
    QRadialGradient grad(QPointF(10, 9), 13);
    grad.setColorAt(0, on ? lit.lighter(160) : dark.lighter(130));
    grad.setColorAt(1, on ? lit : dark);
    g.setPen(QPen(QColor(40, 40, 40), 1.2));
    g.setBrush(grad);
    if (marker)
        g.drawRoundedRect(QRectF(2.5, 2.5, 20, 20), 4, 4);
    else
        g.drawEllipse(QPointF(12.5, 12.5), 10, 10);
}

}  // namespace

int main(int argc, char** argv) {
    // Needed for drawing text although no window opens. It also removes Qt's own options from argc
    // and argv, so the check below counts what is left.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: kavlo_history_drawgfxpictures <folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + u'/';
    // Stops at the first strip that cannot be saved, for instance because the folder does not
    // exist; strips saved before it remain. The tile counts and sizes must agree with the indices
    // and coordinates fixed in the drawing functions.
    const bool ok = strip(42, 64, 64, part).save(folder + QStringLiteral("parts.png")) &&
                    strip(46, 32, 52, device).save(folder + QStringLiteral("devices.png")) &&
                    strip(4, 25, 25, lamp).save(folder + QStringLiteral("lamps.png"));
    return ok ? 0 : 1;
}
