#pragma once
// The whole viewer in the test's process: each test starts from the process's installation
// emptied, the filter in its first state and the settings of a server written (controller 1 on
// loopback, which nothing answers), beside a launcher bar of its own. The test writes its history
// and starts the viewer, whose ticks it then drives.

#include <gtest/gtest.h>

#include <QFile>
#include <memory>

#include "history/Hist30FilterCore.h"
#include "history/Hist30Main.h"
#include "history/Hist30Program.h"
#include "platform/WindowPresence.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "testing/Helpers.h"
#include "testing/InProcessInstallation.h"

namespace kavlo::history::tests {

// Call it from a namespace-scope initialiser of the test, as the installation needs.
inline testing::InProcessInstallation& installation() { return testing::inProcessInstallation(); }

class InProcessViewer : public ::testing::Test {
protected:
    // `language`: the shipped language file in the ini folder (else every text is empty).
    explicit InProcessViewer(bool language = true) : m_language(language) {}

    void SetUp() override {
        TLanguage::reset();
        installation().reset();
        if (m_language)
            QFile::copy(testing::programDir() + QStringLiteral("qz3xlanguage.qzw"),
                        installation().ini + QStringLiteral("qz3xlanguage.qzw"));
        THistFilterCore::instance().setrecord(THistFilterCore::initialrecord());
        THistFilterCore::instance().setchanged(false);
        properties& p = TSettings::instance().current();
        p.exists = true;
        p.language = 0;
        p.dirs.datadir = installation().data;
        testing::setOneLoopbackController(p, 1);
        ASSERT_TRUE(TSettings::instance().writesettings()) << TSettings::instance().lastmessage().toStdString();
    }
    void TearDown() override { program.reset(); }

    QString historyfile() const { return installation().data + QStringLiteral("JobHist20.qzw"); }
    // Up to its first tick, which is then the test's to give.
    void startviewer() {
        program = std::make_unique<QZ3xHistoryProgram>();
        Main->resize(1400, 700);
        Main->show();
        ASSERT_TRUE(testing::waitUntil([] { return Main->UpdateTimer.isActive(); }));
        Main->UpdateTimer.stop();
    }

    WindowPresence mainprogram{TSettings::kMainCaption};
    std::unique_ptr<QZ3xHistoryProgram> program;

private:
    bool m_language;
};

}  // namespace kavlo::history::tests
