#pragma once
// The alert window of the panel: one borderless window in the middle of the main form with the
// device's name, the alarm text and the alarm's colour. A later alarm replaces the earlier one.

#include <QString>
#include <QWidget>
#include <cstdint>

class QLabel;
class QPushButton;

namespace kavlo::panel {

class TAlert : public QWidget {
public:
    static constexpr const char* Caption = "Station Panel Alert";

    // `mainform` is the form the window is placed over.
    explicit TAlert(QWidget* mainform = nullptr);

    // Colour as 0x00BBGGRR.
    void showalert(const QString& device, const QString& text, std::uint32_t colour);

    void FormCreate() {}
    void FormActivate() {}
    void FormKeyDown(int& key);
    void Button1Click();

    QLabel* Label1;
    QLabel* Label2;
    QPushButton* Button1;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void centrelabels();
    QWidget* m_main;
};

extern TAlert* Alert;

}  // namespace kavlo::panel
