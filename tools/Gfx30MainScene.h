#pragma once
// The 3D view's scene without its window: the device table, the view options, the camera and its
// presets, the scene lists and the frame, the live status poll with auto-zoom and air-flow marking,
// picking, and the edit link with the setup editor. Drawing goes through a GL table; whoever calls
// an operation that builds lists or draws keeps the rendering context current. What needs the window
// (redraws, timers, the device state dialog, the pad) is asked of the host.

#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "package/QZ3xGfxDev.h"
#include "package/QZ3xRecords.h"
#include "platform/gl/GlApi.h"
#include "shared/QZ30LinkState.h"

namespace kavlo {
class TQZFE;
struct canmsg20;
}

namespace kavlo::vistane {

// The view options record, in field order.
struct viewoptions {
    dVektorTAG eye;
    dVektorTAG centre;
    std::uint8_t parallel = 1;
    std::uint8_t softmove = 0;
    std::uint8_t grid = 1;
    std::uint8_t axis = 1;
    std::uint8_t floorBMP = 1;
    std::uint8_t nav2d = 0;
    std::uint32_t bcolor = 0xFFCCCC;
    std::int32_t step = 10;
    std::int32_t autozoom = 0;
    double zoom = 1.0;
};

// What the scene needs from its window.
class SceneHost {
public:
    virtual ~SceneHost() = default;
    // A redraw of the view (the frame is drawn by renderscene).
    virtual void render() = 0;
    // Enables the 50 ms soft-move timer once.
    virtual void startsoftmove() = 0;
    // The device state dialog: shown (show) or only refreshed; `zonelive` false: the device's zone
    // is not live and its records are the last ones before the loss.
    virtual void showdevicestate(bool show, std::uint8_t zonestate, const qzdevice& dev, const qzstatus& status,
                                 const qzstatus2& status2, bool zonelive) = 0;
    virtual bool devicestatevisible() = 0;
    // An action of the navigation pad.
    virtual void padaction(int code) = 0;
};

class TGfxScene {
public:
    static constexpr int Addresses = 65536;
    static constexpr GLuint ListScene = 1;
    static constexpr GLuint ListAxes = 10;
    static constexpr GLuint ListGrid = 20;
    static constexpr int SoftMoveLandTick = 42;
    // Air-flow marks set along one chain of predecessors at most.
    static constexpr int AirChainMarks = 240;
    // A walk of one zone ends after this many steps, whatever the links.
    static constexpr int AirWalkSteps = 65536;

    TGfxScene(gl::Api& gl, TQZFE* qzfe, SceneHost* host);
    ~TGfxScene();
    TGfxScene(const TGfxScene&) = delete;
    TGfxScene& operator=(const TGfxScene&) = delete;

    // --- state ---
    TQZ3xGfxDev* device(std::uint16_t a) const { return m_devices[a].get(); }
    std::size_t devicecount() const;
    viewoptions& options() { return m_opt; }
    const viewoptions& options() const { return m_opt; }
    const gfxcolour& background() const { return m_background; }
    void setbcolor(std::uint32_t colour);
    unsigned texture(int slot) const { return slot >= 0 && slot < 32 ? m_textures[std::size_t(slot)] : 0; }
    std::uint16_t selected() const { return m_selected; }
    void setselectedaddress(std::uint16_t a) { m_selected = a; }
    bool editmode() const { return m_editmode; }
    std::uint16_t counter() const { return m_counter; }
    // The program's ini file (presets and options); empty: none.
    void setinipath(const QString& path) { m_inipath = path; }
    const QString& inipath() const { return m_inipath; }
    void setdatafolder(const QString& folder) { m_datafolder = folder; }
    const QString& datafolder() const { return m_datafolder; }
    const TLinkStates& links() const { return m_links; }

    // --- start and options ---
    void setdefaultview();
    void loadoptions();
    void saveoptions(bool alsoview);
    viewoptions getoptions() const { return m_opt; }
    // Takes the record whole; rebuilds the lists and renders.
    void applyoptions(const viewoptions& o);

    // --- scene ---
    // The most sections a setup holds; entries beyond are not read.
    static constexpr int MaxSections = 1023;
    static constexpr const char* LogName = "QZ3xVistane-Log";
    // The whole load at once: beginload, then loadsections until none are left.
    bool loadsetup();
    // The load in steps, so that the window draws and takes input meanwhile. beginload opens the
    // file (false when it is missing, cannot be read or is no setup text, the last two logged under
    // LogName); loadsections reads sections in index order
    // for about `budgetms` and returns whether any are left; after the last it links the devices.
    bool beginload();
    bool loadsections(int budgetms);
    bool loading() const { return m_loadend > 0; }
    // The index listed more sections than a setup holds.
    bool loadcut() const { return m_loadcut; }
    void requestdevicedata(std::uint16_t address);
    static canmsg20 statusrequest(std::uint16_t address);
    // Slot 12 from `image1`, 13 to 18 from the six mode pictures, the labels and the pattern.
    void buildtextures(const QImage& image1, const std::vector<QImage>& modes);
    void buildscenelists();
    // Draws one frame into a client area of w x h; false (nothing drawn) while either is 0.
    bool renderscene(int w, int h);
    void setglstate();
    // Frees every list and texture of the scene and its objects.
    void releasegl();

    // --- camera ---
    void movecamera(float dx, float dy, float dz);
    void zoomcamera(float f);
    void saveview(int n);
    void loadview(int n);
    void softmovestep(bool restart, dVektorTAG eye, dVektorTAG centre, float zoom);
    void SoftMoveTimerTimer() { softmovestep(false, {}, {}, 0); }
    void flyto(float zoom, dVektorTAG point);
    int softmovephase() const { return m_phase; }
    int softmoveticks() const { return m_ticks; }

    // --- live status ---
    void PollerTimer();
    void autozoomto(std::uint16_t address, std::uint32_t priority);
    void propagateair();
    void markairback(std::uint16_t address, std::uint8_t mark);
    // Steps the last walk of propagateair took, summed over its zones.
    long airwalksteps() const { return m_airsteps; }
    bool pickdevice(dVektorTAG point);
    // A mouse press at a world point (drawn: the depth there was below 1): selection, the device state
    // dialog and the double click's fly-to.
    void clickat(bool drawn, dVektorTAG point, bool rightbutton, bool doubleclick);
    // The device state dialog's arguments for the selected address.
    void showstate(bool show);
    std::uint8_t zonestateof(std::uint16_t address) const;
    // Whether the zone is live: its CC linked, and its zone record written since the link came up.
    bool zonelive(int zone) const;

    // --- edit link ---
    // Returns the edit state (Timer2 runs exactly while it is true).
    bool editcheck(bool edit);
    void Timer2Timer();
    std::uint16_t lastwritten() const { return m_lastwritten; }
    std::uint16_t lastaddress() const { return m_lastaddress; }

    // Places an object into the table (tests, benchmarks); the scene owns it.
    void place(std::unique_ptr<TQZ3xGfxDev> dev);
    gl::Api& gl() { return *m_gl; }
    void setqzfe(TQZFE* qzfe) { m_qzfe = qzfe; }

private:
    void render() {
        if (m_host) m_host->render();
    }
    std::uint16_t drivepos(const TQZ3xGfxDev& d) const;
    // One zone's walk from its zone object Z with air A; the marks go into `marks` by device number.
    void walkair(std::uint16_t Z, std::uint8_t A, std::array<int, 256>& marks);
    // Marks back along predecessors: into `marks` when given, else on the objects.
    void markback(std::uint16_t address, std::uint8_t mark, std::array<int, 256>* marks, std::uint16_t marksZone = 0);
    int readoption(const QString& key, int def) const;
    void loadsection(const QString& section);
    void linkdevices();

    gl::Api* m_gl;
    TQZFE* m_qzfe;
    SceneHost* m_host;
    std::vector<std::unique_ptr<TQZ3xGfxDev>> m_devices;
    viewoptions m_opt;
    gfxcolour m_background;
    std::array<unsigned, 32> m_textures{};
    // Floor pictures loaded before the last one, still drawn by their objects.
    std::vector<unsigned> m_floortextures;
    std::uint16_t m_counter = 0;
    std::uint16_t m_selected = 0;
    bool m_editmode = false;
    QString m_inipath;
    QString m_datafolder;
    // Which zones are live: the zones' CCs from the loaded setup, their links from the monitor.
    TLinkStates m_links;
    bool m_listsbuilt = false;

    // load in steps: next index entry, end entry (0: no load running), device sections read
    int m_loadnext = 1;
    int m_loadend = 0;
    bool m_loadcut = false;
    std::vector<std::uint16_t> m_loaded;

    // soft move
    int m_phase = 0;
    int m_ticks = 0;
    dVektorTAG m_toeye, m_tocentre, m_deye, m_dcentre;
    float m_tozoom = 1.0f;
    float m_dzoom = 0.0f;

    long m_airsteps = 0;

    // edit link
    gfxdata m_lastgfx{};
    std::uint16_t m_lastaddress = 0;
    std::uint8_t m_lastwp = 0;
    std::uint16_t m_lastwritten = 0;
};

}  // namespace kavlo::vistane
