#pragma once
// The X-table: one row per pair of origin and destination number with its transports per hour.

#include "history/Hist30StatVPLFrame.h"

namespace kavlo::history {

class TVPLStatistik1 : public TVPLFrame {
public:
    explicit TVPLStatistik1(QWidget* parent = nullptr);
    void showdata(const pairstats& b);
    void settexts() override;
    keyorder order;
};

extern TVPLStatistik1* VPLStatistik1;

}  // namespace kavlo::history
