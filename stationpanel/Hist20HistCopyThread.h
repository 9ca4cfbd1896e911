#pragma once
// The panel's history copy thread: the control centre's copy thread with the copy in the panel's
// local folder. The message "Copying History-File failed" reaches the main thread by a queued call.

#include <QObject>
#include <QString>
#include <functional>

#include "controlcentre/Hist30HistCopyThread.h"

namespace kavlo::panel {

class QZHistCopy : public kavlo::QZHistCopy {
public:
    QZHistCopy() = default;

    // The copy goes to the local folder that the data folder's base component works out (and makes).
    void setdbdir(const QString& datafolder);

    // `show` runs in the thread of `context` (the main thread) for every failed whole-file copy.
    void setmessagetarget(QObject* context, std::function<void(const QString&)> show);
};

}  // namespace kavlo::panel
