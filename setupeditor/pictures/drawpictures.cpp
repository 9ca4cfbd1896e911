// Draws the tree editor's image list into the folder given as the only argument:
//   treeimages.png   49 pictures of 32 x 52 side by side (picture i at x = 32 * i)
//     0, 1, 2   connector pieces: end of a branch, through line, branch
//     3         a node type without a picture of its own (buildings use it too)
//     4 ... 48  the node and device types (the tree editor maps types to them)
//
// The PNG is kept beside this file; run it again only to change it:
//   cmake --build <build folder> --target kavlo_drawtreepictures
//   QT_QPA_PLATFORM=offscreen <build folder>/tools/kavlo_drawtreepictures setupeditor/pictures/
//
// Drawn from geometry alone, so the result does not depend on the fonts of the machine.

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>
#include <cstdio>

#include "platform/ui/ShapedPicture.h"

namespace {

constexpr int W = 32;
constexpr int H = 52;
constexpr int Count = 49;

const QColor kLine(70, 70, 70);

void connector(QPainter& p, int kind) {
    p.setPen(QPen(kLine, 2));
    const int x = W / 2;
    if (kind == 0) {  // end of a branch: down to the middle, then right
        p.drawLine(x, 0, x, H / 2);
        p.drawLine(x, H / 2, W, H / 2);
    } else if (kind == 1) {
        p.drawLine(x, 0, x, H);
    } else {
        p.drawLine(x, 0, x, H);
        p.drawLine(x, H / 2, W, H / 2);
    }
}

// A station: a box with a carrier slot; the hue tells the types apart.
void station(QPainter& p, int variant) {
    const QColor c = QColor::fromHsv((200 + variant * 23) % 360, 150, 210);
    p.setPen(QPen(c.darker(170), 1.5));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(5, 10, 22, 32), 4, 4);
    p.setBrush(c.lighter(160));
    p.drawRect(QRectF(10, 16, 12, 6));
    // Up to four marks under the slot, one pattern per variant.
    p.setBrush(c.darker(150));
    for (int i = 0; i < 4; ++i)
        if (variant >> i & 1) p.drawEllipse(QRectF(8 + i * 5, 30, 3.5, 3.5));
}

// A diverter: a tube that splits in two.
void diverter(QPainter& p, int variant) {
    const QColor c = QColor::fromHsv((20 + variant * 11) % 360, 200, 230);
    QPainterPath tube;
    tube.moveTo(16, 46);
    tube.lineTo(16, 28);
    tube.lineTo(6, 8);
    tube.moveTo(16, 28);
    tube.lineTo(26, 8);
    p.setPen(QPen(c.darker(160), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tube);
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tube);
    p.setPen(Qt::NoPen);
    p.setBrush(c.darker(200));
    for (int i = 0; i < 3; ++i)
        if (variant >> i & 1) p.drawEllipse(QRectF(3 + i * 5, 42, 3.5, 3.5));
}

void generic(QPainter& p) {
    p.setPen(QPen(kLine, 1.5, Qt::DashLine));
    p.setBrush(QColor(225, 225, 225));
    p.drawRect(QRectF(6, 12, 20, 28));
}

void cc(QPainter& p) {
    p.setPen(QPen(QColor(20, 90, 40), 1.5));
    p.setBrush(QColor(70, 170, 90));
    p.drawRect(QRectF(5, 8, 22, 36));
    p.setBrush(QColor(200, 240, 200));
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(9, 12 + i * 7, 14, 4));
}

void zone(QPainter& p) {
    p.setPen(QPen(QColor(80, 40, 110), 1.5));
    p.setBrush(QColor(160, 110, 200));
    p.drawEllipse(QRectF(5, 15, 22, 22));
    p.setBrush(QColor(235, 220, 250));
    for (int i = 0; i < 3; ++i) {
        p.save();
        p.translate(16, 26);
        p.rotate(i * 120);
        p.drawEllipse(QRectF(-2, -10, 4, 9));
        p.restore();
    }
}

void root(QPainter& p) {
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 5 : 12;
        const double a = 3.14159265 / 5 * i - 3.14159265 / 2;
        const QPointF pt(16 + r * std::cos(a), 26 + r * std::sin(a));
        i ? star.lineTo(pt) : star.moveTo(pt);
    }
    star.closeSubpath();
    p.setPen(QPen(QColor(150, 110, 0), 1.5));
    p.setBrush(QColor(250, 200, 40));
    p.drawPath(star);
}

void newdevice(QPainter& p) {
    generic(p);
    p.setPen(QPen(QColor(200, 40, 40), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(11, 21, 21, 31);
    p.drawLine(21, 21, 11, 31);
}

QImage draw() {
    QImage img(W * Count, H, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < Count; ++i) {
        p.save();
        p.translate(W * i, 0);
        p.setClipRect(0, 0, W, H);
        if (i <= 2)
            connector(p, i);
        else if (i == 3 || i == 39 || i == 43)
            generic(p);
        else if (i == 4)
            newdevice(p);  // type 1: not chosen yet
        else if (i == 5)
            root(p);
        else if (i == 6)
            cc(p);
        else if (i == 7)
            zone(p);
        else if (i == 8)
            generic(p);
        else if ((i >= 9 && i <= 12) || i >= 45)
            diverter(p, i >= 45 ? i - 41 : i - 9);
        else
            station(p, i - 13);
        p.restore();
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavlo_drawtreepictures <folder>\n");
        return 64;
    }
    QString folder = QString::fromLocal8Bit(argv[1]);
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return kavlo::pictures::save(draw(), folder, QStringLiteral("treeimages.png")) ? 0 : 1;
}
