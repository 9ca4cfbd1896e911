// Draws the history viewer's pictures into the folder given as the only argument:
//   arrow.png   18 x 14  Image1: column 11 of every page-grid row, from sender to receiver
//   chain.png   18 x 18  Image2: title of column 3, the count of a transport's legs
//
// The PNGs are kept beside this file; run it again only to change them:
//   cmake --build <build folder> --target kavlo_history_drawpictures
//   QT_QPA_PLATFORM=offscreen <build folder>/tools/kavlo_history_drawpictures history/pictures/

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <cstdio>

#include "platform/ui/ShapedPicture.h"

namespace {

QImage arrow() {
    QImage p(18, 14, QImage::Format_ARGB32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0, 110, 0), 2));
    g.drawLine(QPointF(2, 7), QPointF(14, 7));
    g.setBrush(QColor(0, 110, 0));
    const QPointF head[3] = {QPointF(16, 7), QPointF(11, 3), QPointF(11, 11)};
    g.drawPolygon(head, 3);
    return p;
}

QImage chain() {
    QImage p(18, 18, QImage::Format_ARGB32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(60, 60, 140), 2));
    g.drawRoundedRect(QRectF(1.5, 5.5, 9, 6), 3, 3);
    g.drawRoundedRect(QRectF(7.5, 6.5, 9, 6), 3, 3);
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: kavlo_history_drawpictures <folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + u'/';
    using kavlo::pictures::save;
    const bool ok = save(arrow(), folder, QStringLiteral("arrow.png")) && save(chain(), folder, QStringLiteral("chain.png"));
    return ok ? 0 : 1;
}
