/*
 * Maps pointer positions, wheel turns and keys to action codes, and carries the codes out on the
 * target. A press stores its code in m_repeat and runs it at once. The wheel uses m_zonepair while
 * one is set by the hovered zones and otherwise m_defaultpair, the pair used last. Both hold the
 * code for turning up first and the one for turning down second.
 */
#include "tools/Gfx30FrontendPad.h"

#include <Qt>
#include <array>

namespace kavlo::vistane {

namespace {

// In the order they are tested; the last match wins.
constexpr std::array<HotZone, 11> kZones = {{
    {1, 167, 195, 0, 11, 408, false, {0, 0}, 1},
    {2, 80, 150, 2, 17, 405, true, {2, 5}, 2},
    {3, 38, 79, 15, 51, 403, true, {3, 4}, 3},
    {4, 150, 197, 15, 51, 404, true, {3, 4}, 4},
    {5, 70, 160, 50, 76, 406, true, {2, 5}, 5},
    {6, 12, 50, 95, 120, 401, true, {6, 7}, 6},
    {7, 64, 101, 95, 120, 402, true, {6, 7}, 7},
    {8, 80, 150, 20, 50, 407, false, {0, 0}, 8},
    {10, 20, 70, 50, 80, 460, false, {0, 0}, 10},
    {11, 130, 170, 95, 117, 411, true, {11, 12}, 11},
    {12, 181, 222, 95, 117, 412, true, {11, 12}, 12},
}};

}  // namespace

int TGfxPad::zoneat(int x, int y, bool parallel) {
    int found = 0;
    for (const HotZone& z : kZones) {
        // The zoom zones exist only in parallel view; elsewhere the pointer finds no zone there.
        if ((z.zone == 11 || z.zone == 12) && !parallel) continue;
        // The borders are exclusive: a point exactly on an edge is outside that zone.
        if (x > z.x0 && x < z.x1 && y > z.y0 && y < z.y1) found = z.zone;
    }
    return found;
}

const HotZone* TGfxPad::zoneinfo(int zone) {
    for (const HotZone& z : kZones)
        if (z.zone == zone) return &z;
    return nullptr;
}

void TGfxPad::doaction(int code) {
    if (!m_target) return;
    PadTarget& t = *m_target;
    const float s = 0.1f;
    switch (code) {
    case 1: t.closeview(); break;
    // In 2D navigation codes 2 and 5 move along the third axis and 6 and 7 along the second;
    // otherwise the two pairs swap axes.
    case 2: m_nav2d ? t.movecamera(0, 0, s) : t.movecamera(0, -s, 0); break;
    case 3: t.movecamera(s, 0, 0); break;
    case 4: t.movecamera(-s, 0, 0); break;
    case 5: m_nav2d ? t.movecamera(0, 0, -s) : t.movecamera(0, s, 0); break;
    case 6: m_nav2d ? t.movecamera(0, -s, 0) : t.movecamera(0, 0, s); break;
    case 7: m_nav2d ? t.movecamera(0, s, 0) : t.movecamera(0, 0, -s); break;
    case 8: t.loadview(1); break;
    case 9:
        if (t.askoverwrite()) t.saveview(1);
        break;
    case 10: t.showoptions(); break;
    case 11: t.zoomcamera(0.1f); break;
    case 12: t.zoomcamera(-0.1f); break;
    case 100:
        // Moves nothing itself: it only makes zooming in the stored action and zooming the wheel's
        // default.
        m_repeat = 11;
        m_defaultpair = {11, 12};
        break;
    default: break;
    }
}

void TGfxPad::FormActivate() {
    m_defaultpair = {2, 5};
    m_zonepair = {0, 0};
    m_hovered = 0;
}

int TGfxPad::mousemove(int x, int y, bool parallel) {
    m_hovered = zoneat(x, y, parallel);
    const HotZone* z = zoneinfo(m_hovered);
    // A zone without a pair of its own leaves the old one: going from zone 2 straight to zone 8
    // keeps 2 and 5, while a spot outside all zones clears it.
    if (!z) m_zonepair = {0, 0};
    else if (z->setspair) m_zonepair = z->pair;
    return m_hovered;
}

bool TGfxPad::mousedown(int x, int y, bool rightheld, bool parallel) {
    const int zone = zoneat(x, y, parallel);
    const HotZone* z = zoneinfo(zone);
    // Outside all zones the code is 0, which doaction ignores.
    m_repeat = z ? z->action : 0;
    if (zone == 8 && rightheld) m_repeat = 9;
    if (z && z->setspair) m_defaultpair = z->pair;
    doaction(m_repeat);
    return zone != 8;
}

void TGfxPad::wheel(bool up) {
    // No real pair has 0 as its second code, so 0 means that none is set. Turning over zone 3 runs
    // 3 or 4 and makes them the default, so the wheel goes on with them once the pointer is off
    // the zones.
    if (m_zonepair.second != 0) {
        doaction(up ? m_zonepair.first : m_zonepair.second);
        m_defaultpair = m_zonepair;
    } else {
        doaction(up ? m_defaultpair.first : m_defaultpair.second);
    }
}

int TGfxPad::keyaction(int key, bool keypad) {
    switch (key) {
    case Qt::Key_Escape: return 1;
    case Qt::Key_Up: return 2;
    case Qt::Key_Left: return 3;
    case Qt::Key_Right: return 4;
    case Qt::Key_Down: return 5;
    case Qt::Key_PageUp: return 6;
    case Qt::Key_PageDown: return 7;
    // Only the keypad's plus and minus zoom; those of the main keyboard give 0, no action.
    case Qt::Key_Plus: return keypad ? 11 : 0;
    case Qt::Key_Minus: return keypad ? 12 : 0;
    default: return 0;
    }
}

}  // namespace kavlo::vistane
