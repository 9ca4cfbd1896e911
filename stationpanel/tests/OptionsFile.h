#pragma once
// Vodor2A.ini of an options object's local folder, read and written as text by the tests.

#include <QFile>
#include <QString>

#include "stationpanel/StationPanel20Options.h"

namespace kavlo::panel::testfiles {

inline QString optionsfile(const TPanelOptions& o) {
    return o.getoptions().directories.inidir + TPanelOptions::kFileName;
}

inline QString readoptions(const TPanelOptions& o) {
    QFile f(optionsfile(o));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

inline bool writeoptions(const TPanelOptions& o, const QString& text) {
    QFile f(optionsfile(o));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) >= 0;
}

}  // namespace kavlo::panel::testfiles
