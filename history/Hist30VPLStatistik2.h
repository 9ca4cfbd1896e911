#pragma once
// The zone episode table: per zone, the episodes of zone state 3 by hour of day.

#include "history/Hist30StatVPLFrame.h"

namespace kavlo::history {

class TVPLStatistik2 : public TVPLFrame {
public:
    explicit TVPLStatistik2(QWidget* parent = nullptr);
    void showdata(const zonestats& b);
    void settexts() override;
};

extern TVPLStatistik2* VPLStatistik2;

}  // namespace kavlo::history
