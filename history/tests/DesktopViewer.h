#pragma once
// The history viewer's forms and services made in the test's own process as the program makes
// them, its main window shown on the desktop and its timers running. A runtime folder of its own
// holds its launcher bar's presence (the viewer ends with the bar).

#include <QFile>
#include <QSize>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Settings.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::history::tests {

struct DesktopViewer {
    kavlo::testing::TempDir runtime;
    std::unique_ptr<WindowPresence> bar;
    std::unique_ptr<QZ3xHistoryProgram> program;
    TMain* main = nullptr;

    ~DesktopViewer() {
        program.reset();
        bar.reset();
    }
    bool startviewer(QSize size) {
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path().chopped(1)).constData(), 1);
        bar = std::make_unique<WindowPresence>(TSettings::kMainCaption);
        if (!bar->owned()) return false;
        program = std::make_unique<QZ3xHistoryProgram>();
        main = Main;
        main->resize(size);
        main->show();
        return kavlo::testing::waitUntil([this] { return main->UpdateTimer.isActive(); }, std::chrono::seconds(60));
    }
};

}  // namespace kavlo::history::tests
