#pragma once
// The users editor: the 1,024 destination users of the users table as a grid, each edited row
// checked and kept in the table at once, saved to the system setup file on "Sort and Save";
// TAB-separated and xlsx export, printing, and the transfer of the names to the stations.

#include <QDialog>
#include <cstdint>

#include "package/QZ3xRecords.h"

class QAction;
class QMenu;
class QMenuBar;

namespace kavlo {
class TQZFE;
class TSetup;
namespace ui {
class Grid;
}
}  // namespace kavlo

namespace kavlo::setupeditor {

class TNodeTable;

class TUsers : public QDialog {
public:
    static constexpr int Cols = 24;
    static constexpr int Rows = 1025;

    // Without arguments it works on the program's Main name list, Setup and QZFE.
    explicit TUsers(QWidget* parent = nullptr, TNodeTable* nodes = nullptr, TSetup* setup = nullptr,
                    TQZFE* fe = nullptr);
    ~TUsers() override;

    // --- handlers ---
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void settexts();
    void AdvStringGrid1CellValidate(int col, int row);
    void AdvStringGrid1CheckBoxClick(int col, int row, bool state);
    static bool AdvStringGrid1GetEditorType(int col);  // true: drop-down list
    void AdvStringGrid1GetEditorProp(int col, int row);
    void SortandSave1Click();
    void LoadFromCC1Click();
    void ProgramStations1Click();
    void CSV1Click();
    void Excel1Click();
    void Print1Click();
    void Quit1Click();

    // --- helpers ---
    void filltable();
    void initgrid();
    void checkrow(int row, int col);
    void fillrow(int row, const user& u);
    QString devicetext(std::uint16_t value, std::uint8_t cc);
    static QString numbertext(std::uint32_t value, int digits, bool hex);
    static QString desttext(std::uint32_t dest);
    static std::int32_t readdest(const QString& text);
    static QString mztext(std::uint8_t mz);
    static QString mzstoptext(std::uint8_t mzstop);
    static QString umlgrundtext(std::uint8_t umlgrund);
    static QString secrectext(std::uint8_t secrec);

    // The last row whose column-1 box is ticked, 0 when none.
    int lastvalidrow() const;
    // Exports without the dialog; false when the file could not be written.
    bool savecsv(const QString& path) const;
    bool savexlsx(const QString& path) const;

    ui::Grid* AdvStringGrid1;
    QMenuBar* MainMenu1;
    QMenu* Datei1;
    QAction* SortandSave1;
    QAction* LoadFromCC1;
    QAction* ProgramStations1;
    QAction* Quit1;
    QMenu* Export1;
    QAction* CSV1;
    QAction* Excel1;
    QAction* Print1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TNodeTable& nodes() const;
    TSetup& setup() const;
    TQZFE& fe() const;

    TNodeTable* m_nodes;
    TSetup* m_setup;
    TQZFE* m_fe;
    bool m_firstactivation = true;
};

extern TUsers* Users;

}  // namespace kavlo::setupeditor
