#pragma once
// The panel's pictures, drawn in code: the status images of column 18, the type images of column
// 20, the header pictures of columns 22 to 26, the glyph of the column-22 button and the two box
// glyphs of the confirm button.

#include <QPixmap>

namespace kavlo::panel::pictures {

QPixmap statusimage(int i);  // 0..7, 48 x 28
QPixmap typeimage(int i);    // 0..10, 50 x 40
// Image1 to Image6: n = 1 to 6 (Image2 is the column-22 button's glyph).
QPixmap image(int n);
// The confirm box of side s, unticked or ticked.
QPixmap boxglyph(bool ticked, int s);

}  // namespace kavlo::panel::pictures
