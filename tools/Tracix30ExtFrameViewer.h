#pragma once
// The debugging tool's extended frame viewer: one message as a table of its bytes, with the fields
// of transport requests, their status and transport data records decoded. Closing only hides it.

#include <QWidget>

#include "package/QZ3xBasic.h"
#include "tools/Tracix30ExtFrameRows.h"

class QLineEdit;
class QPushButton;

namespace kavlo::ui {
class Grid;
class KeyPreview;
}  // namespace kavlo::ui

namespace kavlo::tracix {

class TExtFrameViewer : public QWidget {
public:
    explicit TExtFrameViewer(QWidget* parent = nullptr);
    ~TExtFrameViewer() override;

    void showframe(const canmsg3x& msg, std::int64_t recno, std::uint32_t bc, std::uint32_t fc, const QString& text);
    void Button1Click();
    void FormKeyDown(int& key);
    void FormActivate() {}
    bool FormCloseQuery() { return true; }

    const FrameRows& frame() const { return m_rows; }

    QLineEdit* Edit1;
    QPushButton* Button1;
    ui::Grid* AdvStringGrid1;
    TQZ3xBasic QZ3xBasic1;

    static constexpr int ClientWidth = 308;
    static constexpr int ClientHeight = 599;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void stretchcolumns();

    FrameRows m_rows;
    ui::KeyPreview* m_keypreview = nullptr;
};

extern TExtFrameViewer* ExtFrameViewer;

}  // namespace kavlo::tracix
