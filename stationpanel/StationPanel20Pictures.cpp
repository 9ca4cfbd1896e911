/*
 * Draws the panel's small pictures with QPainter instead of loading image files. Three functions
 * choose a picture by number and one draws a tick box; each starts from a transparent pixmap and
 * returns a new one, so nothing is kept between calls. The shared helpers for carrier, cross,
 * tick, arrows and basket set the pen and brush they need and leave them set, which makes the
 * order of calls matter: code that draws after a helper has to choose its own pen and brush.
 * Coordinates are pixels of the fixed picture size.
 */
#include "stationpanel/StationPanel20Pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace kavlo::panel::pictures {

namespace {

const QColor kCarrier(0x30, 0x60, 0xC0);
const QColor kGreen(0x10, 0xA0, 0x30);
const QColor kRed(0xE0, 0x10, 0x10);

// A new QPixmap has undefined content, so it has to be filled before painting; transparent lets
// the background of the place of use show through.
QPixmap blank(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::transparent);
    return p;
}

// A carrier lying on its side: a capsule with two rings.
void carrier(QPainter& g, const QRectF& r) {
    // The corner radius of half the height turns the ends into half circles. For a body 40 wide
    // and 14 high at x = 4 the radius is 7 and the rings stand at x = 14 and x = 34, kept 2 pixels
    // inside the outline. The light ring pen stays set afterwards.
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(kCarrier);
    g.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    g.setPen(QPen(QColor(0xD0, 0xE0, 0xFF), 2));
    g.drawLine(QPointF(r.left() + r.width() * 0.25, r.top() + 2), QPointF(r.left() + r.width() * 0.25, r.bottom() - 2));
    g.drawLine(QPointF(r.left() + r.width() * 0.75, r.top() + 2), QPointF(r.left() + r.width() * 0.75, r.bottom() - 2));
}

void cross(QPainter& g, const QRectF& r) {
    g.setPen(QPen(kRed, 3, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(r.topLeft(), r.bottomRight());
    g.drawLine(r.topRight(), r.bottomLeft());
}

void tick(QPainter& g, const QRectF& r, const QColor& c) {
    // Goes from the middle of the left edge down to the bottom at 40 % of the width, then up to
    // the top right corner. For the rectangle (32, 4, 14, 18) that is (32, 13), (37.6, 22), (46,
    // 4).
    g.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath p;
    p.moveTo(r.left(), r.center().y());
    p.lineTo(r.left() + r.width() * 0.4, r.bottom());
    p.lineTo(r.right(), r.top());
    // drawPath also fills with the current brush, so a brush left by carrier would colour the area
    // inside the tick.
    g.setBrush(Qt::NoBrush);
    g.drawPath(p);
}

void arrow(QPainter& g, QPointF from, QPointF to, const QColor& c) {
    g.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(from, to);
    // The line runs backwards, from the tip to the start, because setLength and setAngle keep the
    // first point: both barbs stay attached to the tip. They are 7 pixels long and lie 30 degrees
    // to either side of the shaft, whatever its direction.
    const QLineF l(to, from);
    QLineF a = l;
    a.setLength(7);
    a.setAngle(l.angle() + 30);
    QLineF b = l;
    b.setLength(7);
    b.setAngle(l.angle() - 30);
    g.drawLine(a);
    g.drawLine(b);
}

// A circular arrow around the centre.
void circulararrow(QPainter& g, const QRectF& r, const QColor& c) {
    g.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
    g.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // goes from 60 to 350 degrees and leaves a gap of 70 degrees at the right.
    g.drawArc(r, 60 * 16, 290 * 16);
    // This is the arc's point at 60 degrees: half the radius to the right of the centre and about
    // 7 % of the height below the top. For (5, 2, 40, 36) it is (35, 4.5). The head points right
    // from there, so the arrow reads as clockwise. Its size is fixed and doesn't follow r.
    const QPointF end(r.center().x() + r.width() / 2 * 0.5, r.top() + r.height() * 0.07);
    g.setBrush(c);
    // An outline with the 3 pixel pen would make the head thicker. The missing pen stays in force
    // after the return, so callers set one before drawing further lines.
    g.setPen(Qt::NoPen);
    QPolygonF head;
    head << end + QPointF(-2, -5) << end + QPointF(7, 1) << end + QPointF(-2, 6);
    g.drawPolygon(head);
}

void basket(QPainter& g, const QRectF& r) {
    g.setPen(QPen(QColor(0x80, 0x50, 0x20), 2));
    g.setBrush(QColor(0xE8, 0xC8, 0x90));
    QPolygonF b;
    // The bottom edge is drawn in by 4 pixels on both sides, which gives the sloping walls.
    b << r.topLeft() << r.topRight() << QPointF(r.right() - 4, r.bottom()) << QPointF(r.left() + 4, r.bottom());
    g.drawPolygon(b);
}

}  // namespace

// Returns a picture of 48 by 28 pixels. A number outside 0 to 6, negative ones included, gives the
// carrier with the green tick.
QPixmap statusimage(int i) {
    QPixmap p = blank(48, 28);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF body(4, 8, 40, 14);
    switch (i) {
        case 0:
            carrier(g, body);
            break;
        case 1:
            carrier(g, body);
            cross(g, QRectF(16, 4, 16, 20));
            break;
        case 2:
            carrier(g, QRectF(2, 10, 30, 12));
            arrow(g, QPointF(30, 8), QPointF(46, 8), kGreen);
            break;
        case 3: {
            carrier(g, QRectF(2, 10, 30, 12));
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(0xF0, 0xD0, 0x60));
            QPolygonF glass;
            // The outline passes the middle point (40, 14) twice, which makes two triangles tip to
            // tip: an hourglass.
            glass << QPointF(34, 3) << QPointF(46, 3) << QPointF(40, 14) << QPointF(46, 25) << QPointF(34, 25)
                  << QPointF(40, 14);
            g.drawPolygon(glass);
            break;
        }
        case 4:
            // The basket comes first so that the carrier, which reaches 4 pixels below its rim, is
            // painted over it.
            basket(g, QRectF(6, 12, 36, 14));
            carrier(g, QRectF(10, 6, 28, 10));
            break;
        case 5:
            basket(g, QRectF(18, 14, 28, 12));
            carrier(g, QRectF(2, 2, 24, 9));
            arrow(g, QPointF(20, 4), QPointF(32, 14), QColor(0xE0, 0xC0, 0x00));
            break;
        case 6: {
            carrier(g, QRectF(2, 10, 30, 12));
            QFont f = g.font();
            f.setBold(true);
            // A size in pixels keeps the sign within the 28 pixel high picture whatever the screen
            // resolution; a size in points would not.
            f.setPixelSize(24);
            g.setFont(f);
            g.setPen(kRed);
            g.drawText(QRectF(30, 0, 18, 28), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        default:
            carrier(g, QRectF(2, 10, 30, 12));
            tick(g, QRectF(32, 4, 14, 18), kGreen);
            break;
    }
    return p;
}

// Returns a picture of 50 by 40 pixels. Zero and negative numbers give an empty transparent one of
// the same size, so a caller's layout does not shift; numbers above 9 give the default picture.
QPixmap typeimage(int i) {
    QPixmap p = blank(50, 40);
    if (i <= 0) return p;
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    switch (i) {
        case 1:  // a tube piece with a blue splash
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(0xB0, 0xB0, 0xB0));
            g.drawRect(QRectF(4, 14, 30, 12));
            g.setBrush(QColor(0x20, 0x80, 0xFF));
            g.setPen(Qt::NoPen);
            // The drops alternate between x = 38 and x = 43 while y grows by 5: (38, 10), (43,
            // 15), (38, 20) and so on.
            for (int k = 0; k < 5; ++k) g.drawEllipse(QPointF(38 + (k % 2) * 5, 10 + k * 5), 3, 3);
            break;
        case 2: {  // a fan wheel with a gauge
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(0x90, 0x90, 0xA0));
            // Four blades of 40 degrees start at 0, 90, 180 and 270 degrees, with gaps of 50
            // between them; the factor 16 is Qt's unit for angles.
            for (int k = 0; k < 4; ++k) g.drawPie(QRectF(2, 4, 32, 32), k * 90 * 16, 40 * 16);
            g.setBrush(Qt::white);
            g.drawEllipse(QRectF(34, 4, 14, 14));
            g.setPen(QPen(kRed, 2));
            g.drawLine(QPointF(41, 11), QPointF(46, 7));
            break;
        }
        case 3:  // a key
            g.setPen(QPen(QColor(0xA0, 0x80, 0x10), 4, Qt::SolidLine, Qt::RoundCap));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QRectF(4, 12, 16, 16));
            g.drawLine(QPointF(20, 20), QPointF(46, 20));
            g.drawLine(QPointF(40, 20), QPointF(40, 28));
            g.drawLine(QPointF(46, 20), QPointF(46, 27));
            break;
        case 4:  // a green circular arrow around a carrier
            circulararrow(g, QRectF(5, 2, 40, 36), kGreen);
            carrier(g, QRectF(14, 15, 22, 10));
            break;
        case 5:  // green arrows with a lightning bolt
        case 6: {  // green arrows with a bell
            arrow(g, QPointF(4, 12), QPointF(30, 12), kGreen);
            arrow(g, QPointF(30, 28), QPointF(4, 28), kGreen);
            // arrow has left its thick green pen; without this the bolt or bell would get a green
            // outline.
            g.setPen(QPen(Qt::black, 1));
            if (i == 5) {
                g.setBrush(QColor(0xFF, 0xD0, 0x00));
                QPolygonF bolt;
                bolt << QPointF(40, 2) << QPointF(34, 20) << QPointF(41, 20) << QPointF(36, 38) << QPointF(48, 16)
                     << QPointF(41, 16) << QPointF(46, 2);
                g.drawPolygon(bolt);
            } else {
                g.setBrush(QColor(0xF0, 0xC0, 0x20));
                QPainterPath bell;
                // Two curves meet at the top in (41, 8); closing the path draws the straight lower
                // rim. The small ellipse below it is the clapper.
                bell.moveTo(34, 30);
                bell.cubicTo(36, 26, 35, 8, 41, 8);
                bell.cubicTo(47, 8, 46, 26, 48, 30);
                bell.closeSubpath();
                g.drawPath(bell);
                g.drawEllipse(QPointF(41, 33), 2, 2);
            }
            break;
        }
        case 7:  // a magnifier and a wrench over a carrier
        case 8:  // the same with an arrow into a door
            carrier(g, QRectF(2, 24, 30, 12));
            g.setPen(QPen(Qt::black, 2));
            g.setBrush(QColor(0xD0, 0xF0, 0xFF));
            g.drawEllipse(QRectF(4, 2, 14, 14));
            g.drawLine(QPointF(16, 14), QPointF(22, 20));
            g.setPen(QPen(QColor(0x60, 0x60, 0x60), 3, Qt::SolidLine, Qt::RoundCap));
            g.drawLine(QPointF(24, 4), QPointF(32, 18));
            if (i == 8) {
                g.setPen(QPen(Qt::black, 1));
                g.setBrush(QColor(0x90, 0x60, 0x30));
                // The door is painted before the arrow, whose tip at x = 42 lies within the door
                // and would otherwise be covered.
                g.drawRect(QRectF(38, 4, 10, 32));
                arrow(g, QPointF(30, 30), QPointF(42, 30), kGreen);
            }
            break;
        case 9:  // a carrier with an arrow into a door
            carrier(g, QRectF(2, 14, 24, 12));
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(0x90, 0x60, 0x30));
            g.drawRect(QRectF(38, 4, 10, 32));
            arrow(g, QPointF(26, 20), QPointF(40, 20), kGreen);
            break;
        default:  // an arrow onto a carrier on a stand
            // The stand has to be drawn before carrier changes the pen. Its post ends at y = 30,
            // exactly the lower edge of the carrier, and the arrow stops 3 pixels above the
            // carrier's top.
            g.setPen(QPen(Qt::black, 2));
            g.drawLine(QPointF(10, 38), QPointF(40, 38));
            g.drawLine(QPointF(25, 38), QPointF(25, 30));
            carrier(g, QRectF(10, 20, 30, 10));
            arrow(g, QPointF(25, 1), QPointF(25, 17), kGreen);
            break;
    }
    return p;
}

// Returns a picture of 44 by 44 pixels. Numbers other than 1 to 5 give the circular arrow with the
// scale.
QPixmap image(int n) {
    QPixmap p = blank(44, 44);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    switch (n) {
        case 1:  // a green square button with a circular arrow
            g.setPen(QPen(QColor(0x00, 0x60, 0x00), 2));
            g.setBrush(QColor(0x40, 0xC0, 0x40));
            g.drawRoundedRect(QRectF(2, 2, 40, 40), 6, 6);
            circulararrow(g, QRectF(9, 9, 26, 26), Qt::white);
            break;
        case 2:  // the button glyph: a green circular arrow with a carrier
            circulararrow(g, QRectF(3, 3, 38, 38), kGreen);
            carrier(g, QRectF(11, 17, 22, 10));
            break;
        case 3:  // a carrier with a red cross
            carrier(g, QRectF(2, 15, 40, 14));
            cross(g, QRectF(12, 8, 20, 28));
            break;
        case 4: {  // a tick with a hand-written card
            g.setPen(QPen(Qt::black, 1));
            g.setBrush(QColor(0xFF, 0xF8, 0xD0));
            g.drawRect(QRectF(4, 10, 30, 24));
            g.setPen(QPen(QColor(0x20, 0x20, 0x90), 1));
            // Three lines of writing at y = 17, 23 and 29, each 4 pixels shorter than the one
            // above: they end at x = 28, 24 and 20.
            for (int k = 0; k < 3; ++k) g.drawLine(QPointF(8, 17 + 6 * k), QPointF(28 - 4 * k, 17 + 6 * k));
            tick(g, QRectF(20, 4, 22, 22), kGreen);
            break;
        }
        case 5:  // a key with a stopwatch
            g.setPen(QPen(QColor(0xA0, 0x80, 0x10), 4, Qt::SolidLine, Qt::RoundCap));
            g.setBrush(Qt::NoBrush);
            g.drawEllipse(QRectF(2, 26, 12, 12));
            g.drawLine(QPointF(14, 32), QPointF(30, 32));
            g.setPen(QPen(Qt::black, 2));
            g.setBrush(Qt::white);
            g.drawEllipse(QRectF(20, 2, 22, 22));
            g.drawLine(QPointF(31, 13), QPointF(31, 6));
            g.drawLine(QPointF(31, 13), QPointF(36, 16));
            break;
        default: {  // a circular arrow with a count-down scale
            circulararrow(g, QRectF(4, 4, 36, 36), QColor(0x20, 0x60, 0xD0));
            g.setPen(QPen(Qt::black, 1));
            for (int k = 0; k < 12; ++k) {
                // Twelve marks, 30 degrees apart, run from radius 7 to radius 10 around the centre
                // (22, 22). fromPolar starts at the origin, so the end points of two such lines of
                // different length are the ends of a mark. For k = 0 that is (29, 22) to (32, 22).
                const QLineF l = QLineF::fromPolar(10, k * 30).translated(22, 22);
                QLineF s = QLineF::fromPolar(7, k * 30).translated(22, 22);
                g.drawLine(QPointF(s.p2()), QPointF(l.p2()));
            }
            break;
        }
    }
    return p;
}

// s is the size of the box drawing; the pixmap is 3 pixels larger because the gray tick reaches x
// = s + 2. The outline starts at 5 and ends near s - 4, so s has to be well above 9 for a box to
// appear. Antialiasing is not switched on here, unlike in the other pictures.
QPixmap boxglyph(bool ticked, int s) {
    QPixmap p = blank(s + 3, s + 3);
    QPainter g(&p);
    // Rectangles from (x1, y1) to (x2, y2), the second corner outside, as the grid's canvas draws.
    const auto rect = [&g](int x1, int y1, int x2, int y2) { g.drawRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1))); };
    g.setPen(Qt::NoPen);
    g.setBrush(Qt::white);
    g.drawRect(QRect(QPoint(1, 1), QPoint(s - 1, s - 1)));
    // Without this the outlines would be filled, and each would paint over the one before.
    g.setBrush(Qt::NoBrush);
    g.setPen(Qt::black);
    // The two black outlines share the lower right corner and differ by a pixel at the upper left,
    // so the left and top edges come out double. The gray one, moved further down and right, gives
    // the box depth.
    rect(5, 5, s - 4, s - 4);
    rect(6, 6, s - 4, s - 4);
    g.setPen(Qt::gray);
    rect(7, 7, s - 3, s - 3);
    if (ticked) {
        const int h = s / 2;
        g.setPen(QPen(Qt::gray, 3));
        // The gray tick lies 2 pixels to the right and is drawn first, as a shadow under the black
        // one. With s = 20 the black tick goes through (7, 10), (10, 17), (20, 1) and the gray one
        // through (9, 10), (12, 17), (22, 1).
        g.drawPolyline(QPolygon({QPoint(9, h), QPoint(h + 2, s - 3), QPoint(s + 2, 1)}));
        g.setPen(QPen(Qt::black, 3));
        g.drawPolyline(QPolygon({QPoint(7, h), QPoint(h, s - 3), QPoint(s, 1)}));
    }
    return p;
}

}  // namespace kavlo::panel::pictures
