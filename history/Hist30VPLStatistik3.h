#pragma once
// The waiting-time matrix: origin numbers across, destination numbers down, the mean waiting time
// per transport in each cell; it can be transposed.

#include "history/Hist30StatVPLFrame.h"

class QPushButton;

namespace kavlo::history {

class TVPLStatistik3 : public TVPLFrame {
public:
    explicit TVPLStatistik3(QWidget* parent = nullptr);
    void showdata(const pairstats& b);
    void settexts() override;
    void Button4Click();
    keyorder order;
    QPushButton* Button4;
};

extern TVPLStatistik3* VPLStatistik3;

}  // namespace kavlo::history
