// Draws the control centre's pictures into the folder given as the only argument:
//   splash.png      1280 x 524  splash of the main form (shaped: pixel (0,0) is the cut-out colour)
//   frontend.png     264 x 153  launcher bar (shaped the same way)
//   history.png       48 x 48   launcher icon: history viewer
//   programmer.png    48 x 48   launcher icon: programmer terminal
//   view3d.png        48 x 48   launcher icon: 3D view
//   icon.png          64 x 64   program and tray icon
//   about.png        600 x 150  banner of the about box
//
// The PNGs are kept beside this file; run it again only to change them:
//   cmake --build <build folder> --target kavlo_drawpictures
//   QT_QPA_PLATFORM=offscreen <build folder>/tools/kavlo_drawpictures controlcentre/pictures/
//
// Everything is drawn from geometry, the "Kavlo" lettering included, so the result does not depend
// on the fonts of the machine that draws it.

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QString>
#include <QTransform>
#include <cmath>
#include <cstdio>

#include "platform/ui/ShapedPicture.h"

namespace {

using namespace kavlo::pictures;

const QColor kBright(47, 125, 225);

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

void smooth(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    const qreal radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// --- the lettering: the stroke centre lines of "Kavlo" for a cap height of 1 ---

struct Lettering {
    QPainterPath strokes;  // centre lines, cap height 1, baseline at y = 1
    qreal width = 0;       // advance of the whole word, strokes included
};

Lettering kavloLettering(qreal stroke) {
    Lettering l;
    const qreal gap = stroke + 0.16;
    const qreal half = stroke / 2;
    qreal x = half;

    // K
    l.strokes.moveTo(x, 0);
    l.strokes.lineTo(x, 1);
    l.strokes.moveTo(x + 0.56, 0);
    l.strokes.lineTo(x + 0.02, 0.58);
    l.strokes.moveTo(x + 0.2, 0.4);
    l.strokes.lineTo(x + 0.6, 1);
    x += 0.6 + gap;

    // a: round bowl with a stem on its right
    l.strokes.addEllipse(QRectF(x, 0.31, 0.62, 0.69));
    l.strokes.moveTo(x + 0.62, 0.31);
    l.strokes.lineTo(x + 0.62, 1);
    x += 0.62 + gap;

    // v
    l.strokes.moveTo(x, 0.31);
    l.strokes.lineTo(x + 0.3, 1);
    l.strokes.lineTo(x + 0.6, 0.31);
    x += 0.6 + gap;

    // l
    l.strokes.moveTo(x, 0);
    l.strokes.lineTo(x, 1);
    x += gap;

    // o
    l.strokes.addEllipse(QRectF(x, 0.31, 0.66, 0.69));
    x += 0.66 + half;

    l.width = x;
    return l;
}

constexpr qreal kLetterStroke = 0.17;

// Width in pixels of the lettering at cap height `h`.
qreal letteringWidth(qreal h) { return kavloLettering(kLetterStroke).width * h; }

// Draws "Kavlo" with its top-left corner at `topLeft` and cap height `h`, with a soft shadow.
void drawKavlo(QPainter& p, QPointF topLeft, qreal h, const QColor& colour, bool shadow = true) {
    const Lettering l = kavloLettering(kLetterStroke);
    QTransform t;
    t.translate(topLeft.x(), topLeft.y());
    t.scale(h, h);
    const QPainterPath path = t.map(l.strokes);
    p.save();
    p.setBrush(Qt::NoBrush);
    if (shadow) {
        p.setPen(roundPen(QColor(0, 0, 30, 90), kLetterStroke * h));
        p.drawPath(path.translated(h * 0.03, h * 0.05));
    }
    p.setPen(roundPen(colour, kLetterStroke * h));
    p.drawPath(path);
    p.restore();
}

// --- tubes and carriers ---

// A glass tube along `path` of outer width `w`: dark wall, light inside, a highlight streak.
void drawTube(QPainter& p, const QPainterPath& path, qreal w) {
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(kNight, w));
    p.drawPath(path);
    p.setPen(roundPen(QColor(120, 170, 240), w * 0.78));
    p.drawPath(path);
    p.setPen(roundPen(QColor(175, 210, 255), w * 0.5));
    p.drawPath(path);
    p.setPen(roundPen(QColor(255, 255, 255, 150), w * 0.12));
    p.drawPath(path.translated(0, -w * 0.22));
    p.restore();
}

// A carrier: a capsule with a blue band at each end and a light body, lying along x in `r`.
void drawCarrier(QPainter& p, const QRectF& r) {
    p.save();
    const QPainterPath body = capsule(r);
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    shade.setColorAt(0.0, QColor(255, 255, 255));
    shade.setColorAt(0.45, QColor(220, 228, 240));
    shade.setColorAt(1.0, QColor(140, 155, 185));
    p.setPen(QPen(kNight, std::max<qreal>(1.0, r.height() * 0.08)));
    p.setBrush(shade);
    p.drawPath(body);

    p.setClipPath(body);
    const qreal band = r.height() * 0.55;
    QLinearGradient blue(r.topLeft(), r.bottomLeft());
    blue.setColorAt(0.0, kBright);
    blue.setColorAt(1.0, kDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRect(QRectF(r.left(), r.top(), band, r.height()));
    p.drawRect(QRectF(r.right() - band, r.top(), band, r.height()));
    // the lid seam
    p.setPen(QPen(QColor(90, 105, 140), std::max<qreal>(1.0, r.height() * 0.05)));
    p.drawLine(QPointF(r.left() + band * 1.5, r.top()), QPointF(r.left() + band * 1.5, r.bottom()));
    p.restore();
}

// Speed marks behind a carrier moving to the right whose tail is at `tail`.
void drawSpeedMarks(QPainter& p, QPointF tail, qreal h, int count) {
    p.save();
    for (int i = 0; i < count; ++i) {
        const qreal y = tail.y() + (i - (count - 1) / 2.0) * h * 0.28;
        const qreal len = h * (1.6 - 0.35 * std::abs(i - (count - 1) / 2.0));
        p.setPen(roundPen(QColor(255, 255, 255, 170), std::max<qreal>(1.0, h * 0.07)));
        p.drawLine(QPointF(tail.x() - h * 0.25 - len, y), QPointF(tail.x() - h * 0.25, y));
    }
    p.restore();
}

// A diverter of the background network: a ring with a dot.
void drawJunction(QPainter& p, QPointF c, qreal r, const QColor& colour) {
    p.save();
    p.setPen(QPen(colour, r * 0.35));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(c, r * 0.35, r * 0.35);
    p.restore();
}

// --- shaped pictures ---

// Dark rim just inside the outline, so the hard edge of the region lies on a dark colour, with a
// thin light line inside it.
void drawRim(QPainter& p, const QPainterPath& shape, qreal width) {
    p.save();
    p.setClipPath(shape);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 70), (width + 1) * 2));
    p.drawPath(shape);
    p.setPen(QPen(kNight, width * 2));
    p.drawPath(shape);
    p.restore();
}

// The faint tube network in the background of the splash and the bar.
void drawNetwork(QPainter& p, const QRectF& area, qreal scale, const QColor& colour) {
    p.save();
    p.setClipRect(area);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(colour, 9 * scale));
    auto pt = [&](qreal x, qreal y) { return QPointF(area.left() + x * area.width(), area.top() + y * area.height()); };
    const qreal r = 40 * scale;
    auto elbow = [&](QPainterPath& path, QPointF corner, QPointF next) {
        // A rounded bend at `corner` on the way to `next`.
        const QPointF from = path.currentPosition();
        auto towards = [&](QPointF a, QPointF b) {
            const QPointF d = b - a;
            const qreal len = std::hypot(d.x(), d.y());
            return len > 0 ? QPointF(d.x() / len, d.y() / len) : QPointF();
        };
        const QPointF in = towards(corner, from);
        const QPointF out = towards(corner, next);
        path.lineTo(corner + in * r);
        path.quadTo(corner, corner + out * r);
    };
    QPainterPath a;
    a.moveTo(pt(-0.05, 0.78));
    elbow(a, pt(0.18, 0.78), pt(0.18, 0.2));
    elbow(a, pt(0.18, 0.2), pt(0.5, 0.2));
    a.lineTo(pt(1.05, 0.2));
    QPainterPath b;
    b.moveTo(pt(0.18, 0.55));
    elbow(b, pt(0.42, 0.55), pt(0.42, 1.05));
    b.lineTo(pt(0.42, 1.05));
    QPainterPath c;
    c.moveTo(pt(1.05, 0.62));
    elbow(c, pt(0.78, 0.62), pt(0.78, 0.2));
    c.lineTo(pt(0.78, 0.2));
    QPainterPath d;
    d.moveTo(pt(0.78, 0.62));
    elbow(d, pt(0.78, 0.9), pt(0.6, 0.9));
    d.lineTo(pt(0.6, 0.9));
    elbow(d, pt(0.6, 0.9), pt(0.6, 1.05));
    d.lineTo(pt(0.6, 1.05));
    for (const QPainterPath* path : {&a, &b, &c, &d}) p.drawPath(*path);
    for (const QPointF j : {pt(0.18, 0.55), pt(0.78, 0.2), pt(0.78, 0.62)}) drawJunction(p, j, 14 * scale, colour);
    // stations at the ends that stay inside
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    for (const QPointF s : {pt(0.6, 0.9)}) p.drawRoundedRect(QRectF(s - QPointF(16, 12) * scale, QSizeF(32, 24) * scale), 5 * scale, 5 * scale);
    p.restore();
}

QLinearGradient verticalBlue(qreal top, qreal bottom) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.0, kBright);
    g.setColorAt(0.35, kBlue);
    g.setColorAt(1.0, kDeep);
    return g;
}

// --- the pictures ---

QImage splash() {
    const int w = 1280, h = 524;
    const QRectF body(24, 36, w - 48, h - 72);
    const QRectF tube(4, 84, w - 8, 60);
    QPainterPath shape;
    shape.addRoundedRect(body, 44, 44);
    shape = shape.united(capsule(tube));
    shape.setFillRule(Qt::WindingFill);

    QImage art = canvas(w, h);
    QPainter p(&art);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(verticalBlue(body.top(), body.bottom()));
    p.drawPath(shape);
    // a soft light from the upper left
    QRadialGradient glow(QPointF(300, 120), 700);
    glow.setColorAt(0.0, QColor(255, 255, 255, 50));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(glow);
    p.drawPath(shape);

    drawNetwork(p, body.adjusted(10, 80, -10, -10), 1.0, QColor(255, 255, 255, 26));

    // the tube across the whole picture, a carrier on its way through it
    QPainterPath line;
    line.moveTo(tube.left() + 30, tube.center().y());
    line.lineTo(tube.right() - 30, tube.center().y());
    drawTube(p, line, tube.height());
    const QRectF carrier(792, tube.center().y() - 19, 132, 38);
    drawSpeedMarks(p, QPointF(carrier.left(), carrier.center().y()), carrier.height(), 3);
    drawCarrier(p, carrier);
    // tube couplings
    p.setPen(Qt::NoPen);
    p.setBrush(kNight);
    for (const qreal x : {110.0, 430.0, 1090.0})
        p.drawRoundedRect(QRectF(x - 7, tube.top() - 5, 14, tube.height() + 10), 4, 4);

    // the name, large, between the tube and the title line
    const qreal cap = 112;
    drawKavlo(p, QPointF((w - letteringWidth(cap)) / 2, 186), cap, Qt::white);
    // a thin line that the title and status lines sit under
    QLinearGradient fade(body.left() + 200, 0, body.right() - 200, 0);
    fade.setColorAt(0.0, QColor(255, 255, 255, 0));
    fade.setColorAt(0.5, QColor(255, 255, 255, 120));
    fade.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(fade);
    p.drawRect(QRectF(body.left() + 200, 316, body.width() - 400, 2));

    drawRim(p, shape, 3);
    p.end();
    return shaped(art, shape, kNight);
}

QImage frontend() {
    const int w = 264, h = 153;
    const QRectF body(0, 20, w, h - 20);
    const QRectF tab(8, 0, 118, 44);
    QPainterPath shape;
    shape.addRoundedRect(body, 16, 16);
    QPainterPath tabPath;
    tabPath.addRoundedRect(tab, 12, 12);
    shape = shape.united(tabPath);

    QImage art = canvas(w, h);
    QPainter p(&art);
    smooth(p);
    p.setPen(Qt::NoPen);
    p.setBrush(verticalBlue(0, h));
    p.drawPath(shape);
    QRadialGradient glow(QPointF(60, 30), 220);
    glow.setColorAt(0.0, QColor(255, 255, 255, 45));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(glow);
    p.drawPath(shape);

    drawKavlo(p, QPointF(tab.left() + (tab.width() - letteringWidth(22)) / 2, 6), 22, Qt::white);

    // wells behind the three icons (48 x 48 at x 24, 108, 192, y 44)
    for (const int x : {24, 108, 192}) {
        p.setBrush(QColor(255, 255, 255, 34));
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawRoundedRect(QRectF(x - 5.5, 38.5, 59, 59), 10, 10);
    }

    // a small tube along the foot with a carrier in it
    QPainterPath foot;
    foot.moveTo(22, 139);
    foot.lineTo(242, 139);
    drawTube(p, foot, 12);
    const QRectF carrier(150, 134.5, 30, 9);
    drawSpeedMarks(p, QPointF(carrier.left(), carrier.center().y()), carrier.height(), 3);
    drawCarrier(p, carrier);

    drawRim(p, shape, 2);
    p.end();
    return shaped(art, shape, kNight);
}

// A rounded blue tile for the icons.
void drawTile(QPainter& p, const QRectF& r, qreal radius) {
    p.save();
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0.0, kBright);
    g.setColorAt(1.0, kDeep);
    p.setPen(QPen(kNight, 1.5));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    p.restore();
}

QImage historyIcon() {
    QImage img = canvas(48, 48);
    QPainter p(&img);
    smooth(p);
    // a journal card with its rows
    p.setPen(QPen(kNight, 1.5));
    p.setBrush(kIce);
    p.drawRoundedRect(QRectF(6, 4, 30, 38), 4, 4);
    p.setPen(roundPen(kBlue, 2.5));
    for (int i = 0; i < 5; ++i) {
        const qreal y = 11 + i * 6;
        p.drawLine(QPointF(11, y), QPointF(i % 2 ? 24 : 30, y));
    }
    // a clock over its corner
    const QPointF c(33, 33);
    QRadialGradient face(c - QPointF(3, 3), 14);
    face.setColorAt(0.0, Qt::white);
    face.setColorAt(1.0, kSky);
    p.setPen(QPen(kNight, 2));
    p.setBrush(face);
    p.drawEllipse(c, 12, 12);
    p.setPen(roundPen(kDeep, 2.2));
    p.drawLine(c, c + QPointF(0, -8));
    p.drawLine(c, c + QPointF(6, 3));
    p.setPen(Qt::NoPen);
    p.setBrush(kDeep);
    p.drawEllipse(c, 1.8, 1.8);
    return img;
}

QImage programmerIcon() {
    QImage img = canvas(48, 48);
    QPainter p(&img);
    smooth(p);
    // the zone controller's housing
    drawTile(p, QRectF(4, 3, 40, 42), 6);
    // its display: four lines of text
    p.setPen(QPen(kNight, 1.2));
    QLinearGradient lcd(0, 8, 0, 24);
    lcd.setColorAt(0.0, QColor(200, 240, 255));
    lcd.setColorAt(1.0, kCyan);
    p.setBrush(lcd);
    p.drawRoundedRect(QRectF(9, 8, 30, 17), 2, 2);
    p.setPen(roundPen(kDeep, 1.6));
    const qreal widths[4] = {20, 14, 22, 10};
    for (int i = 0; i < 4; ++i) p.drawLine(QPointF(12, 11.5 + i * 3.4), QPointF(12 + widths[i], 11.5 + i * 3.4));
    // its keypad
    p.setPen(QPen(kNight, 1));
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            p.setBrush(row == 1 && col == 3 ? kCyan : kIce);
            p.drawRoundedRect(QRectF(9.5 + col * 7.5, 29 + row * 7, 6, 5), 1.5, 1.5);
        }
    }
    return img;
}

QImage view3dIcon() {
    QImage img = canvas(48, 48);
    QPainter p(&img);
    smooth(p);
    // an isometric block of a building with a tube coming out of it
    const QPointF top(24, 6), left(6, 15), right(42, 15), mid(24, 24);
    const QPointF downL(6, 35), downR(42, 35), downM(24, 44);
    auto face = [&](std::initializer_list<QPointF> pts, const QColor& c) {
        QPainterPath path;
        bool first = true;
        for (const QPointF q : pts) {
            if (first) path.moveTo(q);
            else path.lineTo(q);
            first = false;
        }
        path.closeSubpath();
        p.setPen(QPen(kNight, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(c);
        p.drawPath(path);
    };
    face({top, right, mid, left}, kSky);
    face({left, mid, downM, downL}, kBright);
    face({mid, right, downR, downM}, kBlue);
    // floors
    p.setPen(QPen(QColor(255, 255, 255, 110), 1));
    for (const qreal f : {1.0 / 3, 2.0 / 3}) {
        p.drawLine(left + (downL - left) * f, mid + (downM - mid) * f);
        p.drawLine(mid + (downM - mid) * f, right + (downR - right) * f);
    }
    // a tube running over the roof and down the front
    QPainterPath tube;
    tube.moveTo(12, 15);
    tube.lineTo(24, 21);
    tube.quadTo(33, 25.5, 33, 30);
    tube.lineTo(33, 40);
    p.setBrush(Qt::NoBrush);
    p.setPen(roundPen(kNight, 5));
    p.drawPath(tube);
    p.setPen(roundPen(kIce, 2.8));
    p.drawPath(tube);
    return img;
}

QImage programIcon() {
    QImage img = canvas(64, 64);
    QPainter p(&img);
    smooth(p);
    drawTile(p, QRectF(3, 3, 58, 58), 13);
    // a ring of tube with a carrier on it, around the letter K
    QPainterPath ring;
    ring.addEllipse(QPointF(32, 32), 21, 21);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kNight, 7));
    p.drawPath(ring);
    p.setPen(QPen(kSky, 4.5));
    p.drawPath(ring);
    p.setPen(roundPen(Qt::white, 5.5));
    p.drawLine(QPointF(25, 20), QPointF(25, 44));
    p.drawLine(QPointF(39, 20), QPointF(26, 33));
    p.drawLine(QPointF(30, 30), QPointF(40, 44));
    // the carrier sits on the ring at its upper right, along the tube
    p.save();
    p.translate(32, 32);
    p.rotate(-45);
    p.translate(21, 0);
    p.rotate(90);
    drawCarrier(p, QRectF(-10, -4.5, 20, 9));
    p.restore();
    return img;
}

QImage aboutBanner() {
    const int w = 600, h = 150;
    QImage img = canvas(w, h);
    QPainter p(&img);
    smooth(p);
    const QRectF r(1, 1, w - 2, h - 2);
    QPainterPath shape;
    shape.addRoundedRect(r, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(verticalBlue(0, h));
    p.drawPath(shape);
    QRadialGradient glow(QPointF(120, 20), 360);
    glow.setColorAt(0.0, QColor(255, 255, 255, 55));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(glow);
    p.drawPath(shape);
    p.save();
    p.setClipPath(shape);
    drawNetwork(p, r.adjusted(0, 30, 0, 0), 0.5, QColor(255, 255, 255, 26));
    QPainterPath line;
    line.moveTo(-20, 118);
    line.lineTo(w + 20, 118);
    drawTube(p, line, 26);
    const QRectF carrier(392, 109.5, 60, 17);
    drawSpeedMarks(p, QPointF(carrier.left(), carrier.center().y()), carrier.height(), 3);
    drawCarrier(p, carrier);
    p.restore();
    const qreal cap = 62;
    drawKavlo(p, QPointF((w - letteringWidth(cap)) / 2, 22), cap, Qt::white);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kNight, 2));
    p.drawPath(shape);
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavlo_drawpictures <folder>\n");
        return 64;
    }
    QString folder = QString::fromLocal8Bit(argv[1]);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    bool ok = true;
    ok &= save(splash(), folder, QStringLiteral("splash.png"));
    ok &= save(frontend(), folder, QStringLiteral("frontend.png"));
    ok &= save(historyIcon(), folder, QStringLiteral("history.png"));
    ok &= save(programmerIcon(), folder, QStringLiteral("programmer.png"));
    ok &= save(view3dIcon(), folder, QStringLiteral("view3d.png"));
    ok &= save(programIcon(), folder, QStringLiteral("icon.png"));
    ok &= save(aboutBanner(), folder, QStringLiteral("about.png"));
    return ok ? 0 : 1;
}
