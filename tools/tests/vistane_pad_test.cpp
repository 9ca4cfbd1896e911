// The navigation pad's logic: hot zones, the action table in 3D and 2D navigation, the wheel pairs,
// the repeat action and the keys.

#include <gtest/gtest.h>

#include <Qt>
#include <string>
#include <vector>

#include "tools/Gfx30FrontendPad.h"

using namespace kavlo::vistane;

namespace {

// Drives the pad with no window: a test hands TGfxPad a Recorder, which turns the pad's calls into
// lines of text, so that their values and order can be compared with a list. Distances and zoom
// steps are logged as ten times their value, cut to an integer, so a move of -0.1 in y reads "move
// 0 -1 0". The answer field is the user's reply to the overwrite question. Tests clear the log
// between steps, since it otherwise grows over the whole test.
struct Recorder : PadTarget {
    std::vector<std::string> log;
    bool answer = false;
    void movecamera(float dx, float dy, float dz) override {
        log.push_back("move " + std::to_string(int(dx * 10)) + " " + std::to_string(int(dy * 10)) + " " +
                      std::to_string(int(dz * 10)));
    }
    void zoomcamera(float f) override { log.push_back("zoom " + std::to_string(int(f * 10))); }
    void loadview(int n) override { log.push_back("load " + std::to_string(n)); }
    void saveview(int n) override { log.push_back("save " + std::to_string(n)); }
    bool askoverwrite() override {
        log.push_back("ask");
        return answer;
    }
    void showoptions() override { log.push_back("options"); }
    void closeview() override { log.push_back("close"); }
};

TEST(Pad, HotZonesWithTheLastMatchWinningAndZoomOnlyInParallel) {
    // Zone 0 means that no zone was hit. The points of zones 11 and 12 come twice, and without the
    // parallel view they must give 0.
    struct Case {
        int x, y;
        bool parallel;
        int zone;
    } cases[] = {{180, 5, true, 1},   {100, 10, true, 2},  {50, 30, true, 3},   {170, 30, true, 4},
                 {100, 60, true, 5},  {30, 100, true, 6},  {80, 100, true, 7},  {100, 30, true, 8},
                 {40, 60, true, 10},  {150, 100, true, 11}, {200, 100, true, 12}, {150, 100, false, 0},
                 {200, 100, false, 0}, {80, 2, true, 0},    {5, 5, true, 0}};
    for (const Case& c : cases) EXPECT_EQ(TGfxPad::zoneat(c.x, c.y, c.parallel), c.zone) << c.x << "," << c.y;
    // Zone 8 lies inside zone 5's x range but above it; 8 is tested after 2 to 5.
    EXPECT_EQ(TGfxPad::zoneat(100, 49, true), 8);
}

TEST(Pad, ActionsIn3dAnd2dNavigation) {
    Recorder r;
    TGfxPad pad(&r);
    // Ten codes go in but eight lines come out: 0 and 13 are no actions and must log nothing.
    for (int code : {2, 3, 4, 5, 6, 7, 11, 12, 0, 13}) pad.doaction(code);
    EXPECT_EQ(r.log, (std::vector<std::string>{"move 0 -1 0", "move 1 0 0", "move -1 0 0", "move 0 1 0", "move 0 0 1",
                                               "move 0 0 -1", "zoom 1", "zoom -1"}));
    r.log.clear();
    pad.setnav2d(true);
    // In 2D navigation the two pairs trade axes: 2 and 5 now move along z, 6 and 7 along y.
    for (int code : {2, 5, 6, 7}) pad.doaction(code);
    EXPECT_EQ(r.log, (std::vector<std::string>{"move 0 0 1", "move 0 0 -1", "move 0 -1 0", "move 0 1 0"}));
}

TEST(Pad, Zone8AsksBeforeOverwritingOnlyWithTheRightButton) {
    Recorder r;
    TGfxPad pad(&r);
    EXPECT_FALSE(pad.mousedown(100, 30, false, true));  // acts once, no repeat
    EXPECT_EQ(r.log, std::vector<std::string>{"load 1"});
    r.log.clear();
    // The third argument is the right button. With answer still false the question is logged but
    // no save may follow it.
    pad.mousedown(100, 30, true, true);
    EXPECT_EQ(r.log, std::vector<std::string>{"ask"});
    r.log.clear();
    r.answer = true;
    pad.mousedown(100, 30, true, true);
    EXPECT_EQ(r.log, (std::vector<std::string>{"ask", "save 1"}));
}

TEST(Pad, HeldZoneRepeatsItsActionAndSetsTheDefaultWheelPair) {
    Recorder r;
    TGfxPad pad(&r);
    pad.FormActivate();
    EXPECT_TRUE(pad.mousedown(50, 30, false, true));  // zone 3
    for (int i = 0; i < 3; ++i) pad.Timer1Timer();
    // The press itself acts once and each of the three ticks once more, 1 + 3 = 4.
    EXPECT_EQ(r.log.size(), 4u);
    EXPECT_EQ(pad.defaultpair(), (std::pair<int, int>{3, 4}));
}

TEST(Pad, WheelFollowsTheZoneUnderTheMouseThenKeepsIt) {
    Recorder r;
    TGfxPad pad(&r);
    pad.FormActivate();
    pad.wheel(true);  // default pair (2, 5)
    EXPECT_EQ(r.log.back(), "move 0 -1 0");
    pad.mousemove(30, 100, true);  // over zone 6
    pad.wheel(true);
    EXPECT_EQ(r.log.back(), "move 0 0 1");
    pad.mousemove(5, 5, true);  // off every zone
    pad.mouseleave();
    pad.wheel(false);
    EXPECT_EQ(r.log.back(), "move 0 0 -1");
    // Over zone 1 (no pair) the zone pair is left as it was.
    pad.mousemove(150, 100, true);
    // The move before this one lay on zone 11 and set the pair (11, 12), so the wheel still zooms
    // from zone 1.
    pad.mousemove(180, 5, true);
    pad.wheel(true);
    EXPECT_EQ(r.log.back(), "zoom 1");
}

TEST(Pad, DoubleClickCodeMakesTheWheelZoom) {
    Recorder r;
    TGfxPad pad(&r);
    pad.FormActivate();
    pad.doaction(100);
    // Code 100 logs nothing that is checked here; it puts 11 into the repeat action, and the wheel
    // the other way then gives 12.
    EXPECT_EQ(pad.repeat(), 11);
    pad.wheel(false);
    EXPECT_EQ(r.log.back(), "zoom -1");
}

TEST(Pad, Keys) {
    // Plus and minus count from the keypad; the same plus without the keypad flag must give 0.
    struct Case {
        int key;
        bool keypad;
        int action;
    } cases[] = {{Qt::Key_Escape, false, 1}, {Qt::Key_Up, false, 2},     {Qt::Key_Left, false, 3},
                 {Qt::Key_Right, false, 4},  {Qt::Key_Down, false, 5},   {Qt::Key_PageUp, false, 6},
                 {Qt::Key_PageDown, false, 7}, {Qt::Key_Plus, true, 11}, {Qt::Key_Minus, true, 12},
                 {Qt::Key_Plus, false, 0},   {Qt::Key_A, false, 0}};
    for (const Case& c : cases) EXPECT_EQ(TGfxPad::keyaction(c.key, c.keypad), c.action) << c.key;
}

}  // namespace
