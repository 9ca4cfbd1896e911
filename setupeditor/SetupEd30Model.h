#pragma once
// The tree editor's setup model without widgets: the node, zone, CC and 3D arrays, the rows of the
// tree grid (texts, depth markers, pictures, order, heights, widths) and every operation on them,
// so that loading, drawing, sorting, editing and saving run and are tested without a display. The
// form TDevEd shows the rows in its grid and answers the questions through DevEdHost.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "package/QZ3xRecords.h"

namespace kavlo {
class TQZFE;
}

namespace kavlo::setupeditor {

inline constexpr int kSlots = 1024;
inline constexpr int kZones = 256;
inline constexpr int kCCs = 256;
inline constexpr int kColumns = 250;
inline constexpr int kRowHeight = 53;
inline constexpr int kTreeColWidth = 35;
inline constexpr int kNoImage = -1;

// Grid columns by their header.
enum Column : int { ColIndex = 0, ColCC = 1, ColZone = 2, ColDevice = 3, ColIcon = 4, ColLoop = 5, ColTree = 6 };

// One row of the tree grid. Columns 6 to 249 never hold more than the depth marker " ".
struct TreeRow {
    QString cell[6];
    int slot = 0;     // cell 0 read as a number (0 when it is not one)
    int marker = -1;  // tree column holding the depth marker, -1 none
    int height = kRowHeight;
    std::array<std::int8_t, kColumns> image;
    TreeRow() { image.fill(kNoImage); }
};

// The rows of the grid; row 0 is the header. Row and column numbers outside the grid are ignored
// (reads give empty cells), and a move's target is clamped to the data rows.
class TreeRows {
public:
    TreeRows();
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    int last() const { return rowCount() - 1; }
    // Rows added at the end are empty; the header stays.
    void setRowCount(int n);
    int addRow();  // index of the new last row
    void removeRow(int row);
    // Takes the row out and inserts it so that it ends at `to`.
    void moveRow(int from, int to);

    QString cell(int col, int row) const;
    bool empty(int col, int row) const;
    void setCell(int col, int row, const QString& text);
    void clearRow(int row);  // texts and pictures
    int slot(int row) const { return valid(row) ? m_rows[std::size_t(row)]->slot : 0; }
    int marker(int row) const { return valid(row) ? m_rows[std::size_t(row)]->marker : -1; }

    int image(int col, int row) const;
    void setImage(int col, int row, int image);
    void clearImages(int row, int from, int to);

    int rowHeight(int row) const { return valid(row) ? m_rows[std::size_t(row)]->height : 0; }
    void setRowHeight(int row, int height);
    int colWidth(int col) const { return col >= 0 && col < kColumns ? m_widths[std::size_t(col)] : 0; }
    void setColWidth(int col, int width);

private:
    bool valid(int row) const { return row >= 0 && row < rowCount(); }
    std::vector<std::unique_ptr<TreeRow>> m_rows;
    std::array<int, kColumns> m_widths{};
};

// What the model needs from the form: the number prompt, message boxes, the property sheet.
class DevEdHost {
public:
    enum class Answer { Ok, Cancel, Abort };  // Abort: the program is ending
    struct Reply {
        QString value;
        Answer answer = Answer::Ok;
    };
    virtual ~DevEdHost() = default;
    // The value dialog: the value confirmed with OK, or the default after Cancel.
    virtual Reply ask(const QString& caption, const QString& def, int top, int left) = 0;
    virtual void message(const QString& text, bool error) = 0;
    // The property sheet's shownode and show.
    virtual void shownode(qzdevice* node) = 0;
    virtual void seteditlink(bool /*on*/) {}
    // Where the CC number prompt opens (the other prompts open at 10, 10).
    virtual void ccpromptposition(int& top, int& left) { top = left = 10; }
    virtual void scrolltorow(int /*row*/) {}
};

// Answers nothing: for loading and saving without a display.
class QuietHost : public DevEdHost {
public:
    Reply ask(const QString&, const QString& def, int, int) override { return {def, Answer::Abort}; }
    void message(const QString& text, bool) override { messages.push_back(text); }
    void shownode(qzdevice*) override {}
    std::vector<QString> messages;
};

class TDevEdModel {
public:
    static constexpr const char* LogName = "QZ3xSetupEd-Log";

    TDevEdModel(TQZFE& fe, DevEdHost& host);
    ~TDevEdModel();
    TDevEdModel(const TDevEdModel&) = delete;
    TDevEdModel& operator=(const TDevEdModel&) = delete;

    // The editor's first activation: every array cleared, slot 0 the root.
    void reset();

    // --- node access ---
    qzdevice getdevice(int slot) const;
    void setdevice(const qzdevice& d);
    qzZone getzone(int zone) const;
    void setzone(const qzZone& z);
    ccdata getcc(int cc) const;
    gfxdata getgfx(int kind, int index) const;
    void setgfx(int kind, int index, const gfxdata& g);
    static int nodeindex(const qzdevice& d);
    static int typeimage(int type);
    // The record in the array (for the property sheet); slot 0's outside the array.
    qzdevice* node(int slot);

    // --- grid ---
    void showproperties();
    void selectdevice(std::uint16_t address);
    void seteditlink(bool on) { m_host.seteditlink(on); }
    int rowslot(int row) const;
    int slotrow(int slot) const;
    bool showrow(int row, int slot);
    void drawtree();
    bool placeafterpredecessor(const qzdevice& d);
    void Button7Click(bool expand);  // "Expand all" / "Collapse all"
    void Button11Click();            // "Tree-Sort"

    // --- checks, load, save ---
    int countclashes(std::uint16_t address, std::uint8_t cc) const;
    int findslot(std::uint16_t address, std::uint8_t cc) const;
    void Button5Click();  // Load
    bool Button4Click();  // Save; false when nothing or not all was written
    // The last load left list entries out (more nodes than slots).
    bool truncated() const { return m_truncated; }

    // --- node editing ---
    void Button1Click();   // New CC
    void Button2Click();   // New Zone
    void Button9Click();   // New Building
    void Button10Click();  // New Device
    void Button3Click();   // Delete Device
    int freeslot() const;
    // The prompts give -1 when the operation is abandoned (the program ends, or Cancel where no
    // number is left to accept).
    int askccnumber();
    int askzonenumber();
    int askbuildingnumber();
    int askdevicenumber(std::uint8_t cc, std::uint8_t zone);
    void changeccnumber(std::uint8_t a, std::uint8_t b);
    void changezonenumber(std::uint8_t a, std::uint8_t b);
    void movezone(std::uint8_t z, std::uint8_t c);
    bool movedevice(std::uint16_t a, std::uint16_t b);

    // --- state the form shows ---
    TreeRows& rows() { return m_rows; }
    const TreeRows& rows() const { return m_rows; }
    const QString& status() const { return m_status; }  // Edit1
    int selected() const { return m_selected; }
    void select(int row) { m_selected = row; }

private:
    struct Arrays;
    // What Save writes for a row.
    enum class Saved { Nothing, Building, CC, Zone, Device };
    Saved savedas(int row) const;
    int selectedrow() const;  // the selected row, the last one when none is
    int firstinuse(std::uint16_t address);
    void touch() { m_indexdirty = true; }
    bool nodeexists(std::uint16_t address) const;
    int walk(const qzdevice& d, bool& found, bool& loop);
    // One Tree-Sort pass of the CC column: from `start` on, the rows whose CC cell `rank` gives a
    // number (-1: none) come to the top, smallest first, one per sweep while rows move. Returns
    // the row after them.
    template <class Rank>
    int bringup(int start, Rank rank);

    TQZFE& m_fe;
    DevEdHost& m_host;
    std::unique_ptr<Arrays> m_a;
    TreeRows m_rows;
    QString m_status;
    int m_selected = 1;
    bool m_truncated = false;
    bool m_indexdirty = true;
};

}  // namespace kavlo::setupeditor
