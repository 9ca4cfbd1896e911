#pragma once
// More of where windows stand (see the placement part of platform/ui/Forms.h): the places the
// forms that need them choose, and what a saved place is worth.

#include <QRect>
#include <QSize>

class QWidget;

namespace kavlo::ui {

// Whether the form has a place worth keeping: it is or was shown in this run (seen by the placer
// of new windows), or it was put somewhere (a restored place, a move). A form never shown nor
// placed stands at 0,0 only because nothing put it anywhere.
bool hasPlaceOfItsOwn(const QWidget* form);
// Puts `form` beside `owner` (right of it, else left, else as close as its monitor allows), top
// edges level, clear of the launcher bar; once more when the window manager has framed it.
void placeBeside(QWidget* form, const QWidget* owner);
// Where a window of `outerSize` stands beside `owner` inside `area`: right of it where it fits,
// else left of it, else right of it moved onto the area.
QRect besidePlace(const QSize& outerSize, const QRect& owner, const QRect& area);
// `outer` moved the least way that takes it off `keepClear` while it stays inside `area` (down,
// right, up or left of it); as it is where it meets nothing or no such place is free.
QRect clearOf(const QRect& outer, const QRect& keepClear, const QRect& area);
// `outer` for `form` (not the bar itself) clear of the launcher bar on its monitor, as clearOf.
QRect clearOfLauncherBar(const QWidget* form, const QRect& outer);
// setOuterGeometry with `outer` clear of the launcher bar, as the bar stands when the form is placed
// and again when the window manager has framed it.
void placeClearOfLauncherBar(QWidget* form, const QRect& outer);
// A rectangle of `outerSize` in the lower right corner of `over`, `margin` inside its edges, on
// the monitor.
QRect cornerPlace(const QSize& outerSize, const QRect& over, int margin);

}  // namespace kavlo::ui
