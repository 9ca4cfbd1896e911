// Draws the programmer terminal's pictures into the folder given as the only argument:
//   terminal.png   378 x 495  the terminal body (shaped: pixel (0,0) is the cut-out colour), at the
//                             size of its window: the window region is cut from it one pixel
//                             column at a time, and a stretched picture would leave columns out
//   keypad0.png    235 x 237  the keypad; keypad1.png to keypad6.png the same with one key lit
//                             (up, down, left, right, enter, escape); drawn in the 175 x 175
//                             coordinates of the form's keypad control
//
// The PNGs are kept beside this file; run it again only to change them:
//   cmake --build <build folder> --target kavlo_drawtoolpictures
//   QT_QPA_PLATFORM=offscreen <build folder>/tools/kavlo_drawtoolpictures tools/pictures/
//
// Everything is drawn from geometry, so the result does not depend on the machine's fonts.

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>
#include <cstdio>

#include "platform/ui/ShapedPicture.h"

namespace {

using namespace kavlo::pictures;

const QColor kSteel(38, 52, 84);

constexpr int kWindowW = 378, kWindowH = 495;
constexpr int kBodyW = kWindowW, kBodyH = kWindowH;
constexpr int kPadW = 235, kPadH = 237;
constexpr int kPadDesign = 175;

QImage terminalBody() {
    QImage art(kBodyW, kBodyH, QImage::Format_ARGB32_Premultiplied);
    art.fill(kNight);
    QPainterPath outline;
    {
        QPainter p(&art);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(qreal(kBodyW) / kWindowW, qreal(kBodyH) / kWindowH);
        const QRectF body(2, 2, kWindowW - 4, kWindowH - 4);
        outline.addRoundedRect(body, 30, 30);

        QLinearGradient shell(0, 0, kWindowW, kWindowH);
        shell.setColorAt(0, kBlue);
        shell.setColorAt(0.55, kDeep);
        shell.setColorAt(1, kNight);
        p.setPen(Qt::NoPen);
        p.setBrush(shell);
        p.drawPath(outline);
        // Light edge inside the dark rim.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 70), 2));
        p.drawRoundedRect(body.adjusted(5, 5, -5, -5), 25, 25);

        // Title strip.
        QLinearGradient strip(0, 8, 0, 36);
        strip.setColorAt(0, QColor(255, 255, 255, 50));
        strip.setColorAt(1, QColor(255, 255, 255, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(strip);
        p.drawRoundedRect(QRectF(14, 8, 350, 28), 12, 12);

        // Display bezel around the mirror grid (27, 54, 242 x 82).
        p.setBrush(kSteel);
        p.setPen(QPen(QColor(0, 0, 0, 120), 2));
        p.drawRoundedRect(QRectF(16, 44, 264, 102), 10, 10);
        p.setBrush(QColor(190, 200, 210));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(25, 52, 246, 86));

        // Zone well: caption, number and slider (x 292 to 364).
        p.setBrush(QColor(0, 0, 0, 60));
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawRoundedRect(QRectF(290, 40, 76, 390), 12, 12);
        // Slider groove marks.
        p.setPen(roundPen(QColor(255, 255, 255, 60), 1.5));
        for (int i = 0; i <= 10; ++i) {
            const qreal y = 104 + i * 30.4;
            p.drawLine(QPointF(300, y), QPointF(308, y));
            p.drawLine(QPointF(348, y), QPointF(356, y));
        }

        // Keypad recess (keypad at 58, 196, 175 x 175).
        p.setBrush(QColor(0, 0, 0, 70));
        p.setPen(QPen(QColor(255, 255, 255, 40), 1));
        p.drawRoundedRect(QRectF(48, 186, 195, 195), 22, 22);

        // Speaker slots.
        p.setPen(roundPen(QColor(0, 0, 0, 110), 5));
        for (int i = 0; i < 6; ++i) {
            const qreal x = 92 + i * 22;
            p.drawLine(QPointF(x, 412), QPointF(x, 462));
        }
        p.setPen(roundPen(QColor(255, 255, 255, 35), 1));
        for (int i = 0; i < 6; ++i) {
            const qreal x = 94.5 + i * 22;
            p.drawLine(QPointF(x, 414), QPointF(x, 464));
        }
        // Status lamp.
        p.setPen(Qt::NoPen);
        p.setBrush(kCyan);
        p.drawEllipse(QPointF(328, 456), 6, 6);
        p.setBrush(QColor(255, 255, 255, 150));
        p.drawEllipse(QPointF(326, 454), 2, 2);
    }
    QPainterPath scaledOutline;
    scaledOutline.addRoundedRect(QRectF(2.0 * kBodyW / kWindowW, 2.0 * kBodyH / kWindowH,
                                        (kWindowW - 4.0) * kBodyW / kWindowW, (kWindowH - 4.0) * kBodyH / kWindowH),
                                 30.0 * kBodyW / kWindowW, 30.0 * kBodyH / kWindowH);
    return shaped(art, scaledOutline, kNight);
}

// One key of the keypad in the 175 x 175 design coordinates; `glyph` 0 up, 1 down, 2 left,
// 3 right, 4 enter, 5 escape.
void drawKey(QPainter& p, const QRectF& r, int glyph, bool lit) {
    QLinearGradient face(r.topLeft(), r.bottomLeft());
    face.setColorAt(0, lit ? kIce : QColor(70, 92, 140));
    face.setColorAt(1, lit ? kCyan : QColor(34, 48, 86));
    p.setPen(QPen(lit ? QColor(255, 255, 255) : QColor(0, 0, 0, 150), 1.2));
    p.setBrush(face);
    p.drawRoundedRect(r, 6, 6);

    const QColor ink = lit ? kNight : kIce;
    p.setPen(roundPen(ink, 3));
    p.setBrush(ink);
    const QPointF c = r.center();
    const qreal s = 9;
    QPainterPath arrow;
    switch (glyph) {
        case 0:
            arrow.moveTo(c + QPointF(0, -s));
            arrow.lineTo(c + QPointF(s, s * 0.6));
            arrow.lineTo(c + QPointF(-s, s * 0.6));
            break;
        case 1:
            arrow.moveTo(c + QPointF(0, s));
            arrow.lineTo(c + QPointF(s, -s * 0.6));
            arrow.lineTo(c + QPointF(-s, -s * 0.6));
            break;
        case 2:
            arrow.moveTo(c + QPointF(-s, 0));
            arrow.lineTo(c + QPointF(s * 0.6, s));
            arrow.lineTo(c + QPointF(s * 0.6, -s));
            break;
        case 3:
            arrow.moveTo(c + QPointF(s, 0));
            arrow.lineTo(c + QPointF(-s * 0.6, s));
            arrow.lineTo(c + QPointF(-s * 0.6, -s));
            break;
        case 4: {
            // Return arrow: down from the top right, then to the left.
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF({c + QPointF(12, -8), c + QPointF(12, 4), c + QPointF(-8, 4)}));
            p.setBrush(ink);
            arrow.moveTo(c + QPointF(-14, 4));
            arrow.lineTo(c + QPointF(-6, -2));
            arrow.lineTo(c + QPointF(-6, 10));
            break;
        }
        case 5:
            p.setBrush(Qt::NoBrush);
            p.drawLine(c + QPointF(-7, -7), c + QPointF(7, 7));
            p.drawLine(c + QPointF(-7, 7), c + QPointF(7, -7));
            return;
    }
    arrow.closeSubpath();
    p.setPen(roundPen(ink, 1.5));
    p.drawPath(arrow);
}

QImage keypad(int lit) {
    QImage img(kPadW, kPadH, QImage::Format_RGB32);
    img.fill(kNight);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(qreal(kPadW) / kPadDesign, qreal(kPadH) / kPadDesign);
    QLinearGradient base(0, 0, 0, kPadDesign);
    base.setColorAt(0, kDeep);
    base.setColorAt(1, kNight);
    p.setPen(Qt::NoPen);
    p.setBrush(base);
    p.drawRect(QRectF(0, 0, kPadDesign, kPadDesign));
    // The key areas of the terminal's hit test, each drawn a little inside its bounds.
    const QRectF keys[] = {
        QRectF(47, 4, 76, 39),    // up
        QRectF(47, 127, 76, 43),  // down
        QRectF(4, 47, 39, 123),   // left
        QRectF(127, 47, 44, 76),  // right
        QRectF(47, 47, 76, 36),   // enter
        QRectF(47, 87, 76, 36),   // escape
    };
    for (int i = 0; i < 6; ++i) drawKey(p, keys[i], i, lit == i + 1);
    // A dim sky line along the top edge of the pad.
    p.setPen(QPen(QColor(kSky.red(), kSky.green(), kSky.blue(), 60), 1));
    p.drawLine(QPointF(2, 1), QPointF(kPadDesign - 2, 1));
    p.end();
    return img.convertToFormat(QImage::Format_RGB888);
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavlo_drawtoolpictures <folder>\n");
        return 64;
    }
    QString folder = QString::fromLocal8Bit(argv[1]);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    bool ok = save(terminalBody(), folder, QStringLiteral("terminal.png"));
    for (int i = 0; i < 7; ++i) ok &= save(keypad(i), folder, QStringLiteral("keypad%1.png").arg(i));
    return ok ? 0 : 1;
}
