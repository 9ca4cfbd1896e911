#pragma once
// The file manager: a one-shot clean-up of the hourly message files in CAN-Data of the data folder.
// It first deletes every message file older than 366 days, then, while less than 20 % of the data
// folder's file system is free, files older than 90 days; it shows the count and closes itself.
// Only names beginning "QZ20CAN" or "QZ3xCAN" are touched, so the send-queue files stay.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

#include "package/QZ3xBasic.h"
#include "platform/Files.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Settings.h"

namespace kavlo::filemanager {

class TMain : public QWidget {
public:
    static constexpr const char* Caption = "Kavlo for Windows - Filemanager";
    static constexpr double OldLimit = 366.0;
    static constexpr double LowSpaceLimit = 90.0;

    explicit TMain(QWidget* parent = nullptr);
    ~TMain() override;

    // --- handlers by their form names ---
    void FormCreate();
    void FormActivate();
    void FormCloseQuery(bool& canClose);
    void ablaufTimer();
    void removeoldTimer();
    void diskleerenTimer();
    void Button1Click();
    void Button2Click();

    // Free space of the data folder's file system; tests replace it. No value: unknown, and then
    // the low-space phase deletes nothing.
    using DiskSpaceQuery = std::function<std::optional<files::DiskSpace>(const QString& folder)>;
    void setdiskspacequery(DiskSpaceQuery q) { m_diskspace = std::move(q); }
    // What happens once the window has closed (the program's event loop ends).
    void setquithandler(std::function<void()> quit) { m_quit = std::move(quit); }

    int step() const { return m_step; }
    int deleted() const { return m_deleted; }
    const QString& message() const { return m_message; }
    bool closed() const { return m_closed; }
    const properties& props() const { return m_props; }

    QLabel* Image1;
    QLabel* Image2;
    QLabel* Image3;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QPushButton* Button1;
    QPushButton* Button2;
    QTimer ablauf;
    QTimer removeold;
    QTimer diskleeren;
    TQZ3xBasic QZ3xBasic1;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The names of one pattern in name order, taken once per phase: a tick looks at the first name
    // that still exists instead of listing the folder again.
    struct Pending {
        QStringList names;
        int next = 0;
    };
    // One tick of a phase over both patterns; true when a file was deleted.
    bool examine(double limit);
    bool examine(Pending& pending, const QString& folder, double limit);
    void startphase();
    void showexamined(bool force);
    void setlabel(QLabel* label, const QString& text);
    QString canfolder() const;

    bool m_firstactivation = true;
    bool m_closed = false;
    int m_step = 0;
    int m_shownstep = 0;
    int m_deleted = 0;
    QString m_message;
    properties m_props;
    Pending m_qz20;
    Pending m_qz3x;
    bool m_listed = false;
    QString m_examined;  // the file examined last
    bool m_labelshown = false;
    std::uint32_t m_labeltick = 0;
    DiskSpaceQuery m_diskspace;
    std::function<void()> m_quit;
    WindowPresence m_presence;
};

extern TMain* Main;

}  // namespace kavlo::filemanager
