// Front plates with their status colours, moving parts, tube-switch positions and carriers.

#include <algorithm>

#include "package/QZ3xGfxDev.h"

namespace kavlo {

namespace {

constexpr gfxcolour kYellow{1, 1, 0, 1};
constexpr gfxcolour kGreen{0, 1, 0, 1};
constexpr gfxcolour kDarkGreen{0, 0.7, 0, 1};
constexpr gfxcolour kOlive{0.7, 0.7, 0, 1};
constexpr gfxcolour kRed{1, 0, 0, 1};
constexpr gfxcolour kDarkRed{0.7, 0, 0, 1};
constexpr gfxcolour kCyan{0, 1, 1, 1};
// The alpha of 0.4 lets the parts behind a carrier show through when blending is on.
constexpr gfxcolour kCarrierGrey{0.7, 0.7, 0.7, 0.4};
// No state known (no link to the controller): unlike every state colour.
constexpr gfxcolour kNoLink{0.45, 0.45, 0.5, 1};

// The normal of plates that face +y, the side the front is seen from.
constexpr double kUp[3] = {0, 1, 0};

// Two-step travel: out or home.
unsigned twostep(unsigned p) {
    // Puts drives with two end positions on the same 0 to 2 scale as the others, which leaves 1
    // free for a drive that is under way.
    return p != 0 ? 2 : 0;
}

}  // namespace

// For colours that state something from the records; parts that look the same in any state call
// colour directly.
void TQZ3xGfxDev::statecolour(const gfxcolour& c) { colour(m_linked ? c : kNoLink); }

// The tests run from weakest to strongest and the last match wins, so red from bit 0x80 or a level
// of 2 and more covers olive and dark green. When none matches, the colour stays untouched and
// false is returned; callers therefore set a grey first, which is what a node without a special
// state shows.
bool TQZ3xGfxDev::setstatusfarbe() {
    if (!m_linked) {
        colour(kNoLink);
        return true;
    }
    const gfxcolour* c = nullptr;
    if (s2b(8) != 0) c = &kOlive;
    if (s2b(7) != 0) c = &kDarkGreen;
    if (sb(3) & 0x02u) c = &kOlive;
    if (sb(3) & 0x80u) c = &kRed;
    if (sb(6) >= 2) c = &kRed;
    if (c) colour(*c);
    return c != nullptr;
}

void TQZ3xGfxDev::drivecolour(int i) {
    if (!m_linked) {
        colour(kNoLink);
        return;
    }
    colour(drivemoving(i) ? kYellow : kGreen);
    // A fault is set after the moving colour so that it wins: a drive that moves and has a fault
    // is red, not yellow.
    if (drivefault(i)) colour(kRed);
}

// Draws at the matrix the caller has set up and leaves it unchanged, which is why the move to list
// 95 is taken back by its negative and not by objpos; objpos would throw the caller's placement
// away.
void TQZ3xGfxDev::frontplate() {
    gl::Api& g = *m_gl;
    grey(0.6);
    g.Enable(GL_TEXTURE_2D);
    g.Translated(0.25, 0.1, 0.1);
    g.CallList(95);
    g.Translated(-0.25, -0.1, -0.1);
    // The base colour for setstatusfarbe, which sets nothing when no state applies.
    grey(0.6);
    setstatusfarbe();
    static constexpr double kPlate[4][3] = {{0, 0.1, 0}, {0, 0.1, 0.2}, {0.3, 0.1, 0.2}, {0.3, 0.1, 0}};
    quad(kPlate, kUp);
    g.Disable(GL_TEXTURE_2D);
}

// Draws list 95, then a raised face in the status colour with four sloping sides in the device
// colour. Types 21 and 22 get a plate 0.3 high with a border of 0.025, the others 0.4 high with a
// border of 0.05. The matrix ends at objpos, so the caller's own placement does not survive the
// call.
void TQZ3xGfxDev::bevelplate(double x, double y, double z) {
    gl::Api& g = *m_gl;
    const unsigned t = m_dev.typ;
    const bool small = t == 21 || t == 22;
    g.Translated(x, y, z);
    g.Translated(-0.05, 0.025, 0.2);
    if (!small) {
        g.Translated(-0.01, 0, 0.05);
        g.Scaled(0.9, 1, 1);
    }
    g.CallList(95);
    // The scale for list 95 must not reach the plate, so the matrix is reset and the placement
    // made again.
    objpos();
    g.Translated(x, y, z);
    const double h = small ? 0.3 : 0.4;
    const double f0 = small ? -0.275 : -0.25;
    const double f1 = small ? -0.025 : -0.05;
    grey(0.6);
    setstatusfarbe();
    const double face[4][3] = {{f0, 0.025, 0}, {f0, 0.025, h}, {f1, 0.025, h}, {f1, 0.025, 0}};
    quad(face, kUp);
    // Bevels from the raised face out to the plate's outline.
    devcolour();
    const double outline[4][3] = {{-0.3, 0, 0}, {-0.3, 0, h}, {0, 0, h}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        // Wraps the fourth side round to corner 0, which closes the ring of bevels.
        const int j = (i + 1) % 4;
        const double v[4][3] = {{outline[i][0], outline[i][1], outline[i][2]},
                                {outline[j][0], outline[j][1], outline[j][2]},
                                {face[j][0], face[j][1], face[j][2]},
                                {face[i][0], face[i][1], face[i][2]}};
        // Three corners are enough since each side is flat; the result comes back in m_normal and
        // is copied to an array because quad takes one.
        Normale({v[0][0], v[0][1], v[0][2]}, {v[1][0], v[1][1], v[1][2]}, {v[2][0], v[2][1], v[2][2]});
        const double n[3] = {m_normal.x, m_normal.y, m_normal.z};
        quad(v, n);
    }
    objpos();
}

// Extrudes a six-point section over a height of 0.15 into five side strips and closes it at both
// ends. The strip from the last point back to the first, at y = 0, is not drawn. The matrix is
// left as found, so drawfront can draw a second, flatter block relative to the first.
void TQZ3xGfxDev::keyblock() {
    gl::Api& g = *m_gl;
    static constexpr double kSection[6][2] = {{0, 0}, {0, 0.1}, {-0.05, 0.15}, {-0.25, 0.15}, {-0.3, 0.1}, {-0.3, 0}};
    for (int i = 0; i < 5; ++i) {
        const auto& a = kSection[i];
        const auto& b = kSection[i + 1];
        // Strip 2 is the front at y = 0.15 and carries the status colour; its slanted neighbours 1
        // and 3 and the outer strips keep fixed greys.
        if (i == 2) {
            grey(0.6);
            setstatusfarbe();
        } else if (i == 1 || i == 3) {
            grey(0.7);
        } else {
            grey(0.8);
        }
        const double v[4][3] = {{a[0], a[1], 0}, {a[0], a[1], 0.15}, {b[0], b[1], 0.15}, {b[0], b[1], 0}};
        Normale({v[0][0], v[0][1], v[0][2]}, {v[1][0], v[1][1], v[1][2]}, {v[2][0], v[2][1], v[2][2]});
        const double n[3] = {m_normal.x, m_normal.y, m_normal.z};
        quad(v, n);
    }
    grey(0.7);
    for (double z : {0.0, 0.15}) {
        g.Begin(GL_POLYGON);
        // The two end caps face away from each other, so the normal's sign follows the height: -1
        // at z = 0, +1 at z = 0.15.
        g.Normal3d(0, 0, z > 0 ? 1 : -1);
        for (const auto& p : kSection) g.Vertex3d(p[0], p[1], z);
        g.End();
    }
}

// Five faces of a unit cube, stretched to x -0.145 to 0.145, y -0.045 to 0.145 and z -0.445 to
// -0.055. The +y face is left out, so the inside can be seen from the front.
void TQZ3xGfxDev::innerbox() {
    gl::Api& g = *m_gl;
    grey(0.6);
    setstatusfarbe();
    g.Translated(-0.145, -0.045, -0.445);
    g.Scaled(0.29, 0.19, 0.39);
    static constexpr double kFaces[5][4][3] = {
        {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},
        {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
        {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},
        {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},
        {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
    };
    static constexpr double kNormals[5][3] = {{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 5; ++i) quad(kFaces[i], kNormals[i]);
    objpos();
}

// Compiles the front list of the node's type. A type without a case still gets a list, holding
// only the placement, so the call from ListNode finds the present state and not an old drawing.
// Every case leaves by break: a return would skip EndList and leave the list open.
void TQZ3xGfxDev::drawfront() {
    gl::Api& g = *m_gl;
    const unsigned t = m_dev.typ;
    g.NewList(ListFront + m_dev.devnr, GL_COMPILE);
    objpos();
    // Places a plate relative to the device and restores the device's matrix afterwards, so each
    // case starts from the same base.
    const auto plateat = [&](double x, double y, double z) {
        g.Translated(x, y, z);
        frontplate();
        objpos();
    };
    switch (t) {
        case 4: {
            grey(0.7);
            g.Enable(GL_TEXTURE_2D);
            // This is byte 75 of the status, the high half of the word at 74; it chooses between
            // the two picture sets for modes 1 and 2.
            const bool alternative = (sw(74) >> 8) != 0;
            int slot = -1;
            switch (sb(3)) {
                case 0:
                    slot = SlotZoneMode0;
                    break;
                case 1:
                    slot = alternative ? SlotZoneAltMode1 : SlotZoneMode1;
                    break;
                case 2:
                    slot = alternative ? SlotZoneAltMode2 : SlotZoneMode2;
                    break;
                default:
                    break;
            }
            // Bit 0x80 makes the byte 128 or more, so the switch above found no mode and the alarm
            // picture takes over.
            if (sb(3) & 0x80u) slot = SlotZoneAlarm;
            if (slot >= 0) bindslot(slot);
            else g.BindTexture(GL_TEXTURE_2D, 0);
            // The textures are made with the modulate mode, so the colour set here tints the mode
            // picture red instead of replacing it.
            if (sb(4) & 0x80u) statecolour(kRed);
            static constexpr double kMode[4][3] = {{-0.1, 0.06, -0.25}, {-0.1, 0.06, -0.05}, {0.1, 0.06, -0.05}, {0.1, 0.06, -0.25}};
            texquad(kMode, FrontTexture, kUp);
            g.Translated(0.1, 0, 0);
            grey(0.6);
            g.Enable(GL_TEXTURE_2D);
            // Zone states are 0 to 9; a state beyond binds no picture.
            // Without a link the state picture and colour would be the last ones before the loss.
            const unsigned state = m_linked ? sb(7) : unsigned(ZoneStates);
            if (state < unsigned(ZoneStates)) bindslot(SlotZoneState0 + int(state));
            else g.BindTexture(GL_TEXTURE_2D, 0);
            if (!m_linked) colour(kNoLink);
            // States 1 and 2 have no case and keep the grey of 0.6 set above; their picture alone
            // tells them apart.
            switch (state) {
                case 9:
                    colour(kCyan);
                    break;
                case 5:
                    statecolour(kGreen);
                    break;
                case 3:
                case 8:
                    statecolour(kRed);
                    break;
                case 0:
                case 4:
                case 6:
                case 7:
                    statecolour(kYellow);
                    break;
                default:
                    break;
            }
            static constexpr double kState[4][3] = {{0, 0.1, 0}, {0, 0.1, 0.2}, {0.3, 0.1, 0.2}, {0.3, 0.1, 0}};
            texquad(kState, FrontTexture, kUp);
            g.Disable(GL_TEXTURE_2D);
            objpos();
            break;
        }
        case 20:
            plateat(-0.35, -0.14, 0);
            break;
        case 32:
        case 33:
        case 34:
            plateat(-0.35, -0.14, 0.45);
            break;
        case 42:
            plateat(0.2, -0.09, -0.09);
            break;
        case 39:
        case 49:
            // Type 39 with oben 0 shows its plate only while bit 0x80 is set, at a place of its
            // own; every other variant goes on to the shared placement below.
            if (t == 39 && m_dev.oben == 0) {
                if (sb(3) & 0x80u) plateat(-0.35, -0.12, 0.2);
                break;
            }
            g.Translated(-0.45, -0.12, -0.4);
            if (m_dev.traffic == 1) {
                if (m_dev.rectyp == 3) {
                    g.Rotated(90, 0, 1, 0);
                } else {
                    // Turning by 180 degrees about y mirrors x and z, and the shift brings the
                    // plate back over its old area: corner (0, 0) lands at (0.3, 0.2) and (0.3,
                    // 0.2) at (0, 0).
                    g.Translated(0.3, 0, 0.2);
                    g.Rotated(180, 0, 1, 0);
                }
            }
            frontplate();
            objpos();
            break;
        case 44: {
            g.Translated(-0.05, 0.095, -0.05);
            grey(0.6);
            setstatusfarbe();
            g.Disable(GL_TEXTURE_2D);
            static constexpr double kLid[4][3] = {{0, 0, 0}, {0, 0, 0.1}, {0.1, 0, 0.1}, {0.1, 0, 0}};
            quad(kLid, kUp);
            objpos();
            break;
        }
        case 25:
        case 45:
        case 47:
            bevelplate(0.15, 0.15, -0.45);
            break;
        case 21:
        case 22:
            bevelplate(0.05, 0.05, -0.35);
            break;
        case 23:
        case 24:
        case 26:
            bevelplate(0.15, 0.05, -0.45);
            break;
        case 29:
        case 40:
            bevelplate(0.15, 0.2, 0.05);
            break;
        case 30:
        case 41:
            bevelplate(0.15, 0.2, -0.45);
            break;
        case 27:
        case 28: {
            // Type 27 is the same front as type 28, mounted 0.5 higher; drawantrieb uses the same
            // step for the turning part.
            const double up = t == 27 ? 0.5 : 0.0;
            g.Translated(0.2, 0.05, -0.2 + up);
            g.Translated(-0.0725, 0.15, 0.05);
            g.Scaled(0.8, 0.8, 1);
            g.CallList(95);
            objpos();
            g.Translated(0.2, 0.05, -0.2 + up);
            keyblock();
            g.Translated(0, 0, -0.25);
            // The second block lies 0.25 lower and has a third of the height, 0.05 instead of
            // 0.15.
            g.Scaled(1, 1, 1.0 / 3.0);
            keyblock();
            objpos();
            break;
        }
        case 12:
        case 13:
        case 37:
            innerbox();
            break;
        case 38:
        case 48:
        case 50:
            grey(0.5);
            setstatusfarbe();
            g.Translated(0, 0, -0.5);
            g.Scaled(0.7, 0.7, 0.6);
            g.CallList(30);
            objpos();
            break;
        case 43: {
            g.Translated(0.15, 0.25, -0.2);
            // Selecting the node swings the panels by 90 degrees about their edge at x = 0.15. It
            // takes effect because setselected rebuilds the lists.
            if (getselected()) g.Rotated(-90, 0, 0, 1);
            static constexpr double kPanel[4][3] = {{-0.3, 0, 0}, {-0.3, 0, 0.15}, {0, 0, 0.15}, {0, 0, 0}};
            const auto doorpanel = [&](bool plate) {
                grey(0.6);
                setstatusfarbe();
                quad(kPanel, kUp);
                if (plate) {
                    g.Translated(-0.05, 0.001, 0.05);
                    g.CallList(95);
                    g.Translated(0.05, -0.001, -0.05);
                }
            };
            doorpanel(true);
            // The panels overlap in height: -0.2 to -0.05, -0.3 to -0.15, and the long one -0.9 to
            // -0.06. The small steps in y put them at 0, 0.001 and -0.0001, so no two lie in the
            // same plane and flicker against each other.
            g.Translated(0, 0.001, -0.1);
            doorpanel(true);
            g.Translated(0, -0.0011, -0.6);
            g.Scaled(1, 1, 5.6);
            doorpanel(false);
            objpos();
            break;
        }
        default:
            break;
    }
    g.EndList();
}

// Draws up to eight tube switches, one for each bit set in gfxrs. They are placed from the node's
// position without its rotation, so each starts from LoadIdentity and not from objpos. The matrix
// is left at the last switch, so what follows in the list has to reset it.
void TQZ3xGfxDev::drawrohrschalter() {
    gl::Api& g = *m_gl;
    for (int n = 0; n < 8; ++n) {
        if (!(m_gfx.gfxrs & (1u << n))) continue;
        const auto& rs = m_gfx.rs3d[n];
        g.LoadIdentity();
        g.Translated(m_pos.x + rs.x * 0.1, m_pos.y + rs.y * 0.1, m_pos.z + rs.z * 0.1);
        g.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        // Byte 10 + n is the count for switch n. A count above 0 draws it larger and coloured, and
        // a count above 1 is also written on it.
        const unsigned c = s2b(10 + std::size_t(n));
        if (c != 0) {
            g.Scaled(1.5, 1.5, 1.5);
            // Byte 18 counts switches from 1, so the value 3 lights the switch of bit 2 and 0
            // lights none.
            const bool lit = unsigned(n + 1) == s2b(18);
            if (lit) {
                statecolour(kRed);
                g.Scaled(1.01, 1.01, 1.01);
            } else {
                statecolour(kDarkGreen);
            }
            g.CallList(40);
            // Takes back the scale of 1.5, and the next line that of 1.01, so digits and carrier
            // keep their size whatever the switch looks like.
            g.Scaled(2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0);
            if (lit) g.Scaled(1 / 1.01, 1 / 1.01, 1 / 1.01);
            if (c > 1) {
                // Two digits fit, so 120 is shown as 99; a 7 is shown with a leading zero, as 0
                // and 7. Slots 0 to 9 hold the digit pictures.
                const unsigned d = std::min(c, 99u);
                g.Translated(0, 0.05, 0);
                static constexpr double kDigit[4][3] = {{0, 0, 0}, {0, 0, 0.2}, {0.1, 0, 0.2}, {0.1, 0, 0}};
                for (unsigned digit : {d / 10, d % 10}) {
                    g.Enable(GL_TEXTURE_2D);
                    bindslot(int(digit));
                    texquad(kDigit, FrontTexture, kUp);
                    g.Disable(GL_TEXTURE_2D);
                    // From the front +x lies to the left, so the next digit goes toward -x.
                    g.Translated(-0.1, 0, 0);
                }
                // Undoes the two digit steps of -0.1 and the 0.05 toward the front, so the carrier
                // below starts from the switch's centre.
                g.Translated(0.2, -0.05, 0);
            }
        } else {
            // The air mark set by setluft shows here as a larger symbol, on switches with a count
            // of 0.
            const double s = airmark() ? 1.2 : 0.8;
            colour(0, 0, 0.4, 1);
            g.Scaled(s, s, s);
            g.CallList(40);
            g.Scaled(1 / s, 1 / s, 1 / s);
        }
        // Bit n of the word at 72 puts a carrier at switch n. Without a link the bit is only the
        // last known one, so nothing is drawn.
        if (m_linked && (sw(72) & (1u << n))) {
            g.Translated(-0.075, 0.05, 0);
            grey(0.5);
            g.Rotated(90, 0, 1, 0);
            g.CallList(60);
        }
    }
}

// Leaves the matrix at the carrier, turned if it is lying. tbhB relies on this when it places the
// second carrier of a jam relative to the first; other callers reset with objpos.
void TQZ3xGfxDev::carrierat(double x, double y, double z, bool lying) {
    gl::Api& g = *m_gl;
    g.Translated(x, y, z);
    if (lying) g.Rotated(90, 0, 1, 0);
    g.CallList(60);
}

// Places the carrier inside the device, by type and drive position. A type without a place returns
// false, which makes drawtbh skip its later parts as well.
bool TQZ3xGfxDev::tbhA() {
    gl::Api& g = *m_gl;
    const unsigned t = m_dev.typ;
    objpos();
    const unsigned p0 = drivepos(0);
    switch (t) {
        case 20:
            g.Translated(0, 0, -0.27);
            break;
        case 21:
        case 22: {
            // From version 0x042600 on, positions count in double steps: 4 is then the third
            // place, as 2 was before. The part drawn for these types in drawantrieb is converted
            // the same way, so the carrier stays with it.
            const unsigned q = softwareversion() >= 0x042600u ? p0 / 2 : p0;
            g.Translated(0, 0, -0.53);
            if (q == 1) g.Translated(-0.1, 0, 0);
            else if (q == 2) g.Translated(-0.2, 0, 0);
            break;
        }
        case 23:
        case 26:
        case 37:
            g.Translated(-0.1, 0, -0.67);
            break;
        case 45:
            g.Translated(-0.1, 0.1, -0.67);
            break;
        case 24:
        case 25:
        case 47: {
            static constexpr double kTwo[2][3] = {{-0.1, 0, -0.67}, {0.1, 0, -0.67}};
            static constexpr double kThree[3][3] = {{-0.1, 0, -0.67}, {0, 0.1, -0.67}, {0.1, 0, -0.67}};
            const int places = t == 24 ? 2 : 3;
            for (int i = 0; i < places; ++i) {
                // Values from 0xFF000000 up are not drawn; the other places each get a carrier of
                // their own.
                if (carrier(i) >= 0xFF000000u) continue;
                const double* p = t == 24 ? kTwo[i] : kThree[i];
                objpos();
                colour(kCarrierGrey);
                carrierat(p[0], p[1], p[2], false);
            }
            break;
        }
        case 27:
        case 28: {
            const double z = t == 27 ? 0.12 : -0.37;
            if (p0 == 0) g.Translated(0.1, 0.1, z);
            else if (p0 == 2) g.Translated(0, 0.1, z);
            else if (p0 == 4) g.Translated(0, 0, z);
            break;
        }
        case 29:
            g.Translated(-0.09, 0.15, 0.42);
            break;
        case 30:
            g.Translated(-0.09, 0.15, -0.08);
            break;
        case 40:
            g.Translated(-0.1, 0.1, 0.42);
            break;
        case 41:
            g.Translated(-0.1, 0.1, -0.08);
            break;
        case 32:
        case 33:
            g.Translated(0, 0, 0.3);
            break;
        case 36:
            g.Translated(0, 0, -0.3);
            break;
        case 39:
        case 49:
            if (m_dev.oben != 0 || t == 49) g.Translated(0, 0, -0.6);
            g.Translated(0, 0, 0.085);
            break;
        case 42:
            break;
        case 43:
            g.Translated(-0.2, 0.1, -0.475);
            break;
        default:
            return false;
    }
    colour(kCarrierGrey);
    // Types 24, 25 and 47 have drawn their carriers in the loop above, and type 42 draws none
    // here.
    if (t != 24 && t != 25 && t != 42 && t != 47) g.CallList(60);
    return true;
}

// Draws a carrier lying at the entrance in grey, or in dark red with a second one when bit 0x01
// reports a jam. False ends the drawing in drawtbh, true lets the later parts follow.
bool TQZ3xGfxDev::tbhB() {
    gl::Api& g = *m_gl;
    const unsigned t = m_dev.typ;
    const bool jam = (sb(3) & 0x01u) != 0;
    objpos();
    switch (t) {
        case 20:
            g.Translated(-0.075, 0, -0.6);
            break;
        case 21:
        case 22:
            g.Translated(-0.175, 0, -0.75);
            break;
        case 23:
        case 24:
        case 26:
        case 28:
        case 30:
        case 41:
        case 45:
            g.Translated(0.125, 0, -0.85);
            break;
        case 27:
        case 29:
        case 40:
            g.Translated(0.125, 0, -0.35);
            break;
        case 32:
        case 33:
            // With bit 0x40 set tbhA has already drawn this type's carrier, so a second one is not
            // added.
            if (sb(3) & 0x40u) return false;
            g.Translated(0, 0, 0.25);
            break;
        case 42:
            break;
        case 43:
            g.Translated(0.35, 0.1, -0.47);
            g.Rotated(-90, 0, 1, 0);
            break;
        case 49:
            if (m_dev.traffic == 1) return false;
            if (m_dev.rectyp == 2) g.Translated(-0.075, 0, -0.84);
            else if (m_dev.rectyp == 3) g.Translated(0.425, 0, -0.72);
            else return false;
            break;
        default:
            return false;
    }
    statecolour(jam ? kDarkRed : kCarrierGrey);
    carrierat(0, 0, 0, true);
    if (!jam) return true;
    switch (t) {
        case 32:
        case 33:
        case 37:
            return false;
        case 42:
            objpos();
            colour(kCarrierGrey);
            g.Translated(0, 0, -0.275);
            // The carrier follows the parts drawn for type 42: drive 0 at 1 shifts it by 0.1 in x
            // and y, and drive 1 at 1 then lifts it by 0.1.
            if (drivepos(0) == 1) {
                g.Translated(0.1, 0.1, 0);
                if (drivepos(1) == 1) g.Translated(0, 0, 0.1);
            }
            carrierat(0, 0, 0, true);
            return false;
        case 49:
            objpos();
            statecolour(kDarkRed);
            if (m_dev.rectyp == 2) {
                carrierat(0, 0, -0.78, true);
            } else if (m_dev.rectyp == 3) {
                carrierat(0.25, 0, -0.72, true);
                // carrierat has turned the matrix by 90 degrees about y, so this step along z runs
                // along the device's x.
                g.Translated(0, 0, 0.18);
                g.CallList(60);
            } else {
                return false;
            }
            return true;
        case 43:
            statecolour(kDarkRed);
            // The turn of -90 above and the 90 in carrierat cancel out, so this step runs along
            // the device's own x.
            g.Translated(-0.1, 0, 0);
            g.CallList(60);
            return true;
        default:
            statecolour(kDarkRed);
            // Together with the turn in carrierat this makes 180 degrees about y: the second
            // carrier stands upright, 0.22 below the lying one.
            g.Rotated(90, 0, 1, 0);
            g.Translated(0, 0, 0.22);
            g.CallList(60);
            return true;
    }
}

void TQZ3xGfxDev::tbhC() {
    gl::Api& g = *m_gl;
    // Keeps the index below in range for any position: with k = 5, entry 2 is drawn at place (2 +
    // 16 - 5) % 16 = 13.
    const unsigned k = drivepos(0) % 16;
    for (unsigned i = 0; i < 16; ++i) {
        if (carrier(int(i)) == 0xFFFFFFFFu) continue;
        objpos();
        g.Translated(0, 0, -0.3);
        colour(kCarrierGrey);
        // The ring turns with drive 0: place i sits k places further back.
        const auto& p = RingPlaces[(i + 16 - k) % 16];
        carrierat(p[0], p[1], 0, false);
    }
}

void TQZ3xGfxDev::tbhD() {
    gl::Api& g = *m_gl;
    objpos();
    if (m_dev.oben != 0) g.Translated(0, 0, -0.6);
    g.Translated(0, 0, 0.3);
    colour(kCarrierGrey);
    g.CallList(60);
}

// Runs up to four parts in a fixed order, chosen by status bits and type; the first two can end
// the drawing by returning false. The matrix is left wherever the last carrier was put.
void TQZ3xGfxDev::drawtbh() {
    // Where the carriers are is the last record's word: without a link nobody knows it now.
    if (!m_linked) return;
    const unsigned t = m_dev.typ;
    if ((sb(3) & 0x40u) && !tbhA()) return;
    if ((s2b(5) != 0 || (sb(3) & 0x01u)) && !tbhB()) return;
    if (t == 38 || t == 48 || t == 50) tbhC();
    if ((t == 39 || t == 49) && (m_dev.equiped & 0x02u) && (sb(73) & 0x10u)) tbhD();
}

void TQZ3xGfxDev::drives39() {
    const unsigned t = m_dev.typ;
    // Selects the column of offsets below: 0 is the raised layout with no lowering, 1 uses lower1
    // and 2 uses lower2.
    int b = (m_dev.oben != 0 || t == 49) ? 1 : 0;
    if (t == 49 && m_dev.traffic == 1) b = 2;
    colour(0, 0.7, 0.7, 0.2);
    const double down = b != 0 ? -0.6 : 0.0;
    stub(0, 0, 0.05 + down, 0.5 + down);
    struct Plate {
        int entry;
        double lower1, lower2;
        double sx, sy, sz;
    };
    static constexpr Plate kPlates[4] = {
        {0, 0.6, 0.15, 0.15, 0.1, 0.01},
        {1, 0.6, 0.3, 0.15, 0.1, 0.01},
        {1, 0.6, 0.6, 0.01, 0.1, 0.15},
        {2, 0.6, 0.9, 0.1, 0.1, 0.01},
    };
    for (int bit = 0; bit < 4; ++bit) {
        // Bit n of equiped says whether plate n is fitted. Plates 1 and 2 share drive entry 1 and
        // therefore move and change colour together.
        if (!(m_dev.equiped & (1u << bit))) continue;
        const Plate& pl = kPlates[bit];
        // A moving drive is drawn halfway, at 1, whatever position it reports. Plate 1 at rest on
        // 2 with b = 2 comes to x = -0.1 - 0.08 = -0.18 and z = 0.265 - 0.3 = -0.035.
        const double v = drivemoving(pl.entry) ? 1.0 : double(std::min(drivepos(pl.entry), 2u));
        const double lower = b == 1 ? pl.lower1 : b == 2 ? pl.lower2 : 0.0;
        double x = 0, z = 0;
        switch (bit) {
            case 0:
                x = -0.1 - 0.04 * v;
                z = 0.05;
                break;
            case 1:
                x = -0.1 - 0.04 * v;
                z = 0.265;
                break;
            case 2:
                x = -0.085;
                z = 0.55 + 0.04 * v;
                break;
            default:
                x = -0.1 - 0.02 * v;
                z = 0.52;
                break;
        }
        drivecolour(pl.entry);
        cube(x, -0.05, z - lower, pl.sx, pl.sy, pl.sz);
    }
}

void TQZ3xGfxDev::drives43() {
    gl::Api& g = *m_gl;
    const unsigned p0 = drivepos(0);
    // Everything carried by the turret starts from here, a quarter turn for each position of drive
    // 0, so plate and tube turn together.
    const auto turret = [&] {
        objpos();
        g.Translated(0, 0.1, 0);
        g.Rotated(-90.0 * p0, 0, 0, 1);
    };
    // Yellow or green only: a fault of drives 8 to 12 is not coloured here, unlike in drivecolour.
    const auto simple = [&](int i) { statecolour(drivemoving(i) ? kYellow : kGreen); };
    const auto stepv = [&](int i) { return drivemoving(i) ? 1.0 : double(twostep(drivepos(i))); };
    turret();
    drivecolour(1);
    g.Translated(0.02 + 0.03 * drivepos(1), -0.025, -0.3);
    g.Scaled(0.04, 0.05, 0.01);
    g.CallList(70);
    turret();
    if (drivemoving(0)) colour(1, 1, 0, 0.4);
    else colour(0, 0.7, 0.7, 0.4);
    g.Translated(0.1, 0, -0.3);
    g.Scaled(1, 1, 0.2);
    g.CallList(30);
    objpos();
    // Lift with its platform.
    simple(8);
    // Each position raises the lift by 0.21: position 2 gives -0.48. The platform is drawn 0.38
    // higher, at -0.10, the height the column is scaled to.
    const double lift = 0.21 * drivepos(8) - 0.9;
    g.Translated(0, 0.1, lift);
    g.Scaled(0.4, 0.4, 0.38);
    g.CallList(30);
    objpos();
    cube(-0.1, 0.09, lift + 0.38, 0.2, 0.02, 0.01);
    simple(9);
    g.Translated(0, 0, 0.06 * drivepos(9) - 0.5);
    g.Scaled(0.4, 0.4, 0.15);
    g.CallList(30);
    objpos();
    simple(11);
    const double v11 = stepv(11);
    cube(0.055 + 0.2 * v11, 0.08, -0.5, 0.015, 0.005, 0.1);
    cube(0.055 + 0.2 * v11, 0.115, -0.5, 0.015, 0.005, 0.1);
    simple(10);
    cube(-0.145, 0.05 + 0.05 * stepv(10), -0.5, 0.01, 0.1, 0.25);
    simple(12);
    g.Translated(0.5, 0.151, -0.5);
    // A moving door is drawn as already turned; it stands at 180 only when it rests at position 0.
    g.Rotated((drivemoving(12) || drivepos(12) != 0) ? 90 : 180, 0, 0, 1);
    g.Scaled(0.1, 0.01, 0.25);
    g.CallList(70);
    objpos();
    colour(0.6, 0.6, 0.6, 0.8);
    cube(-0.02, -0.02, -0.5, 0.04, 0.04, 0.125);
    cube(-0.02, 0.08, -0.9, 0.04, 0.04, 0.35);
}

// Compiles the list of everything that moves: tube switches and carriers first, then the drives of
// the node's type. The same drive positions place both carrier and drive, so a change to an offset
// here usually needs its counterpart in tbhA or tbhB.
void TQZ3xGfxDev::drawantrieb() {
    gl::Api& g = *m_gl;
    const unsigned t = m_dev.typ;
    g.NewList(ListDrives + m_dev.devnr, GL_COMPILE);
    drawrohrschalter();
    drawtbh();
    // Switches and carriers leave the matrix wherever they ended, drawtbh even at different points
    // depending on its early returns, so the drives need a fresh start.
    objpos();
    g.Disable(GL_TEXTURE_2D);
    // travel goes by the reported position alone, capped at 2; stepmoving shows a moving drive
    // halfway and takes any position but 0 as the far end.
    const auto travel = [&](int i) { return double(std::min(drivepos(i), 2u)); };
    const auto stepmoving = [&](int i) { return drivemoving(i) ? 1.0 : double(twostep(drivepos(i))); };
    switch (t) {
        case 12:
        case 13:
        case 37: {
            const unsigned e = t == 37 ? drivepos(0) / 2 : drivepos(1);
            // Types 12 and 13 have two drives: the colour follows drive 0 when drive 1 is at
            // position 2, and drive 1 otherwise.
            const int entry = t == 37 ? 0 : (e == 2 ? 0 : 1);
            devcolour();
            if (drivemoving(entry)) statecolour(kYellow);
            if (drivefault(entry)) statecolour(kRed);
            g.Translated(0, 0, -0.1);
            g.Rotated(180, 0, 1, 0);
            // One step is half a turn for type 12 and a quarter turn for 13 and 37, so position 1
            // turns type 13 by 90 degrees.
            g.Rotated(double(e) * (t == 12 ? 180.0 : 90.0), 0, 0, 1);
            g.CallList(201);
            objpos();
            break;
        }
        case 15:
        case 32:
        case 33: {
            if (t == 32 && m_dev.sendsecakt[0] == 2) {
                // The latch goes by bit 0 of the word at 68 and moves from x = -0.08 to -0.125;
                // the flap goes by bit 0 of the word at 60, so the two are drawn independently.
                const unsigned latch = sw(68) & 1u;
                statecolour(latch ? kOlive : kGreen);
                cube(-0.08 - 0.045 * latch, 0.005, 0.41, 0.04, 0.01, 0.01);
                g.Translated(0.06, 0.06, 0.4);
                g.Rotated(180, 0, 0, 1);
                if (sw(60) & 1u) {
                    statecolour(kOlive);
                    g.Rotated(-75, 0, 1, 0);
                } else {
                    statecolour(kGreen);
                }
                g.Scaled(0.12, 0.12, 0.01);
                g.CallList(70);
                objpos();
            }
            const double v = t == 33 ? stepmoving(0) : travel(0);
            drivecolour(0);
            cube(-0.1 - 0.04 * v, -0.05, t == 15 ? 0.0 : 0.2, 0.15, 0.1, 0.01);
            if (t == 33) {
                const double v1 = stepmoving(1);
                drivecolour(1);
                cube(-0.1, -0.05, -0.04 * v1, 0.01, 0.1, 0.15);
            }
            break;
        }
        case 44: {
            const bool open = (sw(68) & 1u) != 0;
            g.Translated(-0.04, 0.095, -0.04);
            if (open) {
                statecolour(kOlive);
                g.Rotated(-75, 1, 0, 0);
            } else {
                grey(0.5);
            }
            g.Scaled(0.08, 0.01, 0.08);
            g.CallList(70);
            objpos();
            break;
        }
        case 25: {
            drivecolour(1);
            cube(-0.09, -0.05, 0.04 * stepmoving(1) - 0.055, 0.01, 0.1, 0.15);
            break;
        }
        case 21:
        case 22: {
            unsigned q = drivepos(0);
            if (softwareversion() >= 0x042600u) q /= 2;
            // The cap keeps the part within its three places, 0, -0.1 and -0.2, the same ones tbhA
            // uses for the carrier.
            q = std::min(q, 2u);
            devcolour();
            if (drivemoving(0)) statecolour(kYellow);
            if (drivefault(0)) statecolour(kRed);
            piece(400, -0.1 * q, 0, -0.35, 1, 1, 1);
            break;
        }
        case 27:
        case 28: {
            devcolour();
            if (drivemoving(0)) statecolour(kYellow);
            if (drivefault(0)) statecolour(kRed);
            g.Translated(0.05, 0.05, -0.4 + (t == 27 ? 0.5 : 0.0));
            // Positions 0, 2 and 4, the ones tbhA has places for, come to 0, 90 and 180 degrees;
            // odd positions lie between them.
            g.Rotated(drivepos(0) * 45.0, 0, 0, 1);
            g.Scaled(0.9, 0.9, 1);
            g.CallList(203);
            objpos();
            break;
        }
        case 42: {
            statecolour(drivemoving(1) ? kYellow : kDarkGreen);
            if (drivefault(1)) statecolour(kRed);
            g.Translated(0.1, 0.1, -0.4 + (drivepos(1) == 1 ? 0.1 : 0.0));
            g.Scaled(0.4, 0.4, 0.1);
            g.CallList(30);
            objpos();
            colour(0.6, 0.6, 0.6, 0.5);
            cube(0.08, 0.08, -0.4, 0.04, 0.04, 0.1);
            if (drivemoving(0)) colour(1, 1, 0, 0.4);
            else colour(0, 0.7, 0.7, 0.4);
            if (drivefault(0)) statecolour(kRed);
            g.Translated(0, 0, -0.3);
            // The tube moves diagonally by 0.1 in x and y; tbhB shifts the carrier by the same
            // amount.
            if (drivepos(0) == 1) g.Translated(0.1, 0.1, 0);
            g.Scaled(1, 1, 0.2);
            g.CallList(30);
            objpos();
            break;
        }
        case 43:
            drives43();
            break;
        case 38:
        case 48:
        case 50:
            if (drivemoving(0)) colour(0.7, 0.7, 0, 0.2);
            else colour(0, 0.7, 0.7, 0.2);
            if (drivefault(0)) statecolour(kRed);
            magazinering(-0.35, -0.05);
            break;
        case 39:
        case 49:
            drives39();
            break;
        default:
            break;
    }
    g.EndList();
}

}  // namespace kavlo
