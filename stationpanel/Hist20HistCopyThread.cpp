/*
 * Points the control centre's copy thread at the panel's local folder and passes its messages on
 * to another object's thread.
 */
#include "stationpanel/Hist20HistCopyThread.h"

#include <QMetaObject>
#include <QPointer>

#include "stationpanel/QZ20QZBasicObj.h"

namespace kavlo::panel {

void QZHistCopy::setdbdir(const QString& datafolder) {
    TQZBasic basic;
    basic.setdbdir(datafolder);
    setcopyfolder(basic.localdir());
    kavlo::QZHistCopy::setdbdir(datafolder);
}

void QZHistCopy::setmessagetarget(QObject* context, std::function<void(const QString&)> show) {
    QPointer<QObject> target(context);
    setmessagehandler([target, show = std::move(show)](const QString& text) {
        if (!target) return;
        // Queued, so the copying thread does not wait for the text to be shown.
        QMetaObject::invokeMethod(
            target.data(), [show, text] { show(text); }, Qt::QueuedConnection);
    });
}

}  // namespace kavlo::panel
