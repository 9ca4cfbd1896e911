/*
 * Cuts a window region out of a bitmap, keeps the place of forms in the ini, and marks characters
 * that add little width to a text. saveform and restoreform must agree on the section, which is
 * the form's object name, on the key names and on the state numbers. Both store and read the outer
 * rectangle, frame included, and do nothing without a form or an ini path.
 */
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QScreen>
#include <QSize>
#include <QThread>
#include <QWidget>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Placement.h"

namespace kavlo {

namespace {

// Minimized is tested first, so a form that is both minimized and maximized is stored as 1.
// restoreform maps the numbers back.
int stateOf(const QWidget* form) {
    if (form->isMinimized()) return 1;
    if (form->isMaximized()) return 2;
    return 0;
}

}  // namespace

// The colour of the top left pixel counts as transparent. Each column is scanned downwards and
// every unbroken run of other pixels adds one rectangle; an empty bitmap gives an empty region.
QRegion TQZ3xBasic::Bmp2Rgn(const QImage& bitmap, const QSize& controlSize, bool scale) {
    QRegion region;
    const int w = bitmap.width();
    const int h = bitmap.height();
    if (w <= 0 || h <= 0) return region;
    const double sx = scale ? static_cast<double>(controlSize.width()) / w : 1.0;
    const double sy = scale ? static_cast<double>(controlSize.height()) / h : 1.0;
    // The scan below reads each line as QRgb values, which holds only for a 32-bit format.
    const QImage img = bitmap.convertToFormat(QImage::Format_RGB32);
    const QRgb transparent = img.pixel(0, 0);
    for (int x = 0; x < w; ++x) {
        const int left = static_cast<int>(x * sx);
        int runStart = -1;
        for (int y = 0; y < h; ++y) {
            const bool opaque = reinterpret_cast<const QRgb*>(img.constScanLine(y))[x] != transparent;
            if (opaque && runStart < 0) {
                runStart = y;
            } else if (!opaque && runStart >= 0) {
                const int top = static_cast<int>(runStart * sy);
                const int bottom = static_cast<int>(y * sy) + 1;
                region += QRect(left, top, 1, bottom - top);
                runStart = -1;
            }
        }
        // A run that reaches the bottom edge meets no transparent pixel to end it, so it is closed
        // here.
        if (runStart >= 0) {
            const int top = static_cast<int>(runStart * sy);
            const int bottom = static_cast<int>(h * sy) + 1;
            region += QRect(left, top, 1, bottom - top);
        }
    }
    return region;
}

void TQZ3xBasic::saveform(QWidget* form) {
    if (!form) return;
    // A form never shown nor placed in this run keeps the place its ini has.
    if (!ui::hasPlaceOfItsOwn(form)) return;
    const QString section = form->objectName();
    const QRect outer = ui::outerGeometry(form);
    const std::uint32_t deadline = clock::tickCount() + 1000;
    const QString path = inifilename();
    if (path.isEmpty()) return;
    // Each try loads the ini afresh and changes only this form's keys. A failed load or save is
    // tried again until the deadline, then dropped without notice; the calling thread sleeps in
    // between.
    for (;;) {
        IniFile ini;
        if (ini.load(path) != IniFile::LoadStatus::Unreadable) {
            ini.writeInteger(section, QStringLiteral("Top"), outer.top());
            ini.writeInteger(section, QStringLiteral("Left"), outer.left());
            ini.writeInteger(section, QStringLiteral("Width"), outer.width());
            ini.writeInteger(section, QStringLiteral("Height"), outer.height());
            ini.writeInteger(section, QStringLiteral("WindowsState"), stateOf(form));
            if (ini.save()) return;
        }
        // The signed difference stays right when the counter wraps: tick 0xFFFFFFF0 against
        // deadline 0x10 gives -32, so time is left.
        if (static_cast<std::int32_t>(clock::tickCount() - deadline) > 0) return;
        QThread::msleep(20);
    }
}

void TQZ3xBasic::restoreform(QWidget* form) {
    if (!form) return;
    const QString path = inifilename();
    if (path.isEmpty()) return;
    IniFile ini(path);
    const QString section = form->objectName();
    const QRect outer = ui::outerGeometry(form);
    // A form never placed keeps its place free: it opens centred when it is shown.
    const bool placed = ini.valueExists(section, QStringLiteral("Top")) || ini.valueExists(section, QStringLiteral("Left"));
    // A missing key falls back to the form's present value.
    const int top = ini.readInteger(section, QStringLiteral("Top"), outer.top());
    const int left = ini.readInteger(section, QStringLiteral("Left"), outer.left());
    const int width = ini.readInteger(section, QStringLiteral("Width"), outer.width());
    const int height = ini.readInteger(section, QStringLiteral("Height"), outer.height());
    const int state = ini.readInteger(section, QStringLiteral("WindowsState"), stateOf(form));

    QRect r(left, top, std::max(1, width), std::max(1, height));
    const QScreen* mon = ui::screenFor(r);
    QScreen* first = QGuiApplication::primaryScreen();
    if (mon && first) {
        const QRect m = mon->geometry();
        if (top < m.top() || top > m.top() + m.height()) {
            const QRect half = r.translated(0, -r.height() / 2);
            const QScreen* after = ui::screenFor(half);
            if (after && half.top() < after->geometry().top()) r.moveTop(first->geometry().top());
        }
        // At least 5 pixels must reach into the monitor from the left: with its edge at 0 and a
        // width of 300, a left of -296 gives -1 and moves the form to 0, while -295 stays.
        if (left + r.width() - 5 < m.left() || left > m.left() + m.width()) r.moveLeft(m.left());
        // Whatever the file says, the form fits its monitor and lies on it.
        if (const QScreen* on = ui::screenFor(r)) r = ui::keptInside(r, on->availableGeometry());
    }
    if (placed) {
        // The bar stays on top: a place under it (0,0 of an old ini) would hide the form's top.
        ui::placeClearOfLauncherBar(form, r);
    } else {
        // The frame read once: one the window manager states between two readings would be taken
        // off the client.
        const QSize extra = outer.size() - form->geometry().size();
        // resize takes the size without the frame, so an outer width of 816 with 16 of frame
        // becomes 800.
        form->resize(std::max(1, r.width() - extra.width()), std::max(1, r.height() - extra.height()));
    }
    form->setWindowState(state == 1 ? Qt::WindowMinimized : state == 2 ? Qt::WindowMaximized : Qt::WindowNoState);
}

// Measures the growing text, not single characters, so a mark that joins its base adds almost
// nothing. A gain of 15 pixels or less puts 0x08 in front: from 100 to 112 is marked, to 116 is
// not.
QString TQZ3xBasic::decodeCG(const QString& s) {
    QFont font;
    font.setPointSize(72);
    const QFontMetrics fm(font);
    QString out;
    out.reserve(s.size() * 2);
    QString prefix;
    int w0 = 0;
    for (const QChar c : s) {
        prefix += c;
        const int w = fm.horizontalAdvance(prefix);
        if (w <= w0 + 15) out += QChar(0x08);
        out += c;
        w0 = w;
    }
    return out;
}

}  // namespace kavlo
