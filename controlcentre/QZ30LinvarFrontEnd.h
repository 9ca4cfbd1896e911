#pragma once
// The communication monitor: one row per controller link, refreshed every second. A server asks the
// engine (through the communication settings form) and writes ComScreen.qzw into the data folder; a
// viewer reads that file from the server's data folder. In automatic mode the monitor shows itself
// while a configured controller is not connected and closes again when all are.
//
// A server also shows below the rows the data files it cannot write (the received messages are
// acknowledged and lost while so), and shows itself while there are any; the screen file does not
// carry them.
//
// The server replaces ComScreen.qzw whole on every write; a viewer never writes it. A viewer's first
// refresh forgets what the file held at that moment and shows nothing until the server writes again,
// so a viewer started while the server is down does not show its last, stale rows. A file that
// stops changing is a server's that stopped: its rows are shown not connected until it writes again.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>

#include "package/QZ3xBasic.h"
#include "platform/RewriteWatch.h"
#include "package/QZ3xFileWords.h"

namespace kavlo {

namespace ui {
class Grid;
}
}  // namespace kavlo
class QLabel;
namespace kavlo {
class TLinvar;

class TLinvarFrontEnd : public QWidget {
public:
    static constexpr const char* Caption = "Communication-Monitor";
    static constexpr const char* ScreenFileName = "ComScreen.qzw";
    static constexpr int RowCount = 256;  // header, controllers 1 to 254, the local link
    static constexpr int LocalRow = 255;
    static constexpr int ShownRowHeight = 22;

    explicit TLinvarFrontEnd(TLinvar* linvar = nullptr, QWidget* parent = nullptr);
    ~TLinvarFrontEnd() override;

    void setmonitormode(const QString& datafolder, bool viewer);
    void setshowmode(int mode);
    void RefreshTimer();

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& CanClose);
    // Key is set to 0 when the form took the key.
    void FormKeyDown(int& Key, Qt::KeyboardModifiers Shift);
    void settexts();

    // Stores the window position (the shut-down does it without closing the window).
    void saveposition();
    // Called by a communication settings form that goes away before this monitor.
    void forgetlinvar(const TLinvar* linvar);

    // The gradient of a row in a connection state (-1, 0, 1, anything else).
    static QColor rowcolor(int state);
    static QColor rowcolorto(int state);

    // --- state, for tests ---
    bool isviewer() const { return viewermode; }
    int getshowmode() const { return showmode; }
    bool hasattention() const { return attention; }
    const QStringList& lines() const { return screenlines; }
    QString screenfile() const;

    ui::Grid* AdvStringGrid1;
    // Below the grid on a server: the data files that cannot be written now, hidden while none.
    QLabel* StoreLabel;
    QTimer Refresh;
    TQZ3xBasic QZ3xBasic1;
    TWriteWatch m_screenwrites{QStringLiteral("LinvarLog"), QStringLiteral("Communication monitor file")};

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void serverrefresh();
    // Shows the store faults; true while there are any.
    bool showstorefaults();
    // False when the file could not be read.
    bool viewerrefresh();
    // The row the line was shown in; 0 when none.
    int showline(const QString& line);
    void colourrow(int row, int state);
    void forgetrows();

    TLinvar* m_linvar;
    bool viewermode = false;
    int showmode = 1;
    bool attention = false;
    QStringList screenlines;
    bool firstviewerrefresh = true;
    // The file as the viewer's first refresh found it: not shown while it stays so.
    bool m_stale = false;
    RewriteWatch m_watch;
    bool m_firstactivate = true;
};

extern TLinvarFrontEnd* LinvarFrontEnd;

}  // namespace kavlo
