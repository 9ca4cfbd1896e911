#pragma once
// The navigation pad's logic without its window: the hot zones of its picture, the action codes,
// the wheel pairs and the repeated action. Every input of the pad and of the 3D view's keyboard and
// wheel ends in doaction.

#include <cstdint>
#include <utility>

namespace kavlo::vistane {

// What the pad's actions do to the view.
class PadTarget {
public:
    virtual ~PadTarget() = default;
    virtual void movecamera(float dx, float dy, float dz) = 0;
    virtual void zoomcamera(float f) = 0;
    virtual void loadview(int n) = 0;
    virtual void saveview(int n) = 0;
    // The Yes/No question before preset 1 is overwritten.
    virtual bool askoverwrite() = 0;
    virtual void showoptions() = 0;
    // Saves the pad's position and closes the main form.
    virtual void closeview() = 0;
};

struct HotZone {
    int zone;
    int x0, x1, y0, y1;  // exclusive bounds
    int hint;            // language text, 0 none
    bool setspair;
    std::pair<int, int> pair;
    int action;
};

class TGfxPad {
public:
    static constexpr int PictureWidth = 233;
    static constexpr int PictureHeight = 129;
    static constexpr int Zones = 13;  // pictures 0 to 12 (there is no zone 9)

    explicit TGfxPad(PadTarget* target) : m_target(target) {}

    // The zone at a picture point; zones 11 and 12 only with parallel projection.
    static int zoneat(int x, int y, bool parallel);
    static const HotZone* zoneinfo(int zone);

    void doaction(int code);
    void setnav2d(bool on) { m_nav2d = on; }
    bool nav2d() const { return m_nav2d; }

    // The pad's events without the window: what to show and whether the repeat timer runs.
    void FormActivate();
    // Returns the zone found (the picture to show).
    int mousemove(int x, int y, bool parallel);
    // Returns whether the repeat timer starts.
    bool mousedown(int x, int y, bool rightheld, bool parallel);
    void mouseleave() { m_hovered = 0; }
    void mouseenter() { m_zonepair = {0, 0}; }
    void Timer1Timer() { doaction(m_repeat); }
    void wheel(bool up);
    // Qt key codes; returns the action (0 none).
    static int keyaction(int key, bool keypad);

    int hovered() const { return m_hovered; }
    int repeat() const { return m_repeat; }
    std::pair<int, int> defaultpair() const { return m_defaultpair; }
    std::pair<int, int> zonepair() const { return m_zonepair; }

private:
    PadTarget* m_target;
    bool m_nav2d = false;
    int m_hovered = 0;
    int m_repeat = 0;
    std::pair<int, int> m_defaultpair{2, 5};
    std::pair<int, int> m_zonepair{0, 0};
};

}  // namespace kavlo::vistane
