// The files the server writes whole at its start and every few seconds, when the folder takes
// nothing: no write permission (the program without the capability that overrides it), a
// read-only mount, a full disk, a folder in the file's place. Each failed write is logged with
// the cause that failed, not with what a clean-up after it left behind.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/RegularFile.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/FakeController.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/WriteFaults.h"

namespace kavlo {
namespace {

using kavlo::testing::DemoInstallation;
using kavlo::testing::EnvGuard;
using kavlo::testing::FakeController;
using kavlo::testing::TempDir;
using kavlo::testing::WriteFault;
using kavlo::testing::waitUntil;

QString logsText(const DemoInstallation& d, const QString& pattern) {
    QString all;
    for (const QString& name : files::listFolder(d.logFolder, pattern))
        all += QString::fromUtf8(files::readRegularFile(d.logFolder + name).value_or(QByteArray()));
    return all;
}

struct Target {
    QString path;
    const char* log;   // the log's name pattern
    const char* what;  // its line's start
    bool linked;       // written only while the server runs its links
};

TEST(Kavlo3xWriteFaults, EachFailedWriteNamesItsCause) {
    for (const auto& c : kavlo::testing::writeFaults()) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        FakeController::Config cfg;
        cfg.zones = {3};
        FakeController fake(cfg);
        ASSERT_TRUE(fake.start());
        kavlo::testing::DemoOptions o;
        o.unattended = true;
        const DemoInstallation d = kavlo::testing::makeDemoInstallation(tmp.path(), fake.port(), o);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        EnvGuard env{"XDG_RUNTIME_DIR"};
        EnvGuard::set("XDG_RUNTIME_DIR", d.runtimeFolder);
        ASSERT_TRUE(kavlo::testing::waitForNoOtherKavlo3x()) << "another Kavlo3x runs on this machine";
        {
            IniFile ini(d.settingsFile);
            ini.writeBool(QStringLiteral("Others"), QStringLiteral("dovancount"), true);
            ASSERT_TRUE(ini.save());
        }
        // A history with a record: the copy of an empty one writes nothing, also on a full disk.
        kavlo::testing::TransportFileBuilder history;
        history.add(0x03000001);
        ASSERT_TRUE(history.write(d.dataFolder + QStringLiteral("JobHist20.qzw")));
        const QString language = d.iniFolder + QStringLiteral("qz3xlanguage.qzw");
        ASSERT_TRUE(files::copyFile(d.programFolder + QStringLiteral("qz3xlanguage.qzw"), language, false));

        std::vector<Target> targets = {
            {language, "Kavlo3x-Log*", "Language file", false},
            {d.iniFolder + QStringLiteral("MSGTable.qzw"), "Kavlo3x-Log*", "Message table", false},
            {d.iniFolder + QStringLiteral("JobHist20_copy.qzw"), "Kavlo3x-Log*", "History copy", false},
            {d.dataFolder + QStringLiteral("DovanCounterLog.txt"), "Kavlo3x-Log*", "Counter log", false},
            {d.dataFolder + QStringLiteral("ComScreen.qzw"), "LinvarLog*", "Communication monitor file", true},
        };
        // A data folder in which no file can be made starts no links (the log says why), so no
        // monitor writes; a full one still takes the start's probe file.
        if (c.fault == WriteFault::NoPermission || c.fault == WriteFault::ReadOnlyMount)
            std::erase_if(targets, [](const Target& t) { return t.linked; });
        // Older than the program folder's language file: the start copies it in.
        ASSERT_TRUE(files::setModificationTime(language, 36526.0));
        QStringList paths;
        for (const Target& t : targets) paths << t.path;
        kavlo::testing::FolderFault fault(c.fault, {d.iniFolder, d.dataFolder}, {d.logFolder}, paths);
        if (fault.noNamespace()) GTEST_SKIP() << fault.error().toStdString();
        ASSERT_TRUE(fault.ok()) << fault.error().toStdString();
        if (c.fault == WriteFault::NotRegularFile) {
            ASSERT_TRUE(files::setModificationTime(language, 36526.0));
        }

        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setProcessEnvironment(d.programEnvironment());
        if (c.fault == WriteFault::NoPermission) {
            const QStringList wrapper = kavlo::testing::withoutDacOverride();
            p.start(wrapper.first(), wrapper.mid(1) << d.program);
        } else {
            p.start(d.program, {});
        }
        ASSERT_TRUE(p.waitForStarted(20000));
        const QString reason = files::failureReason(c.err);
        for (const Target& t : targets) {
            const QString line = QString::fromLatin1(t.what) + QStringLiteral(" not written: ") + t.path +
                                 QStringLiteral(" (") + reason + QLatin1Char(')');
            EXPECT_TRUE(waitUntil([&] { return logsText(d, QString::fromLatin1(t.log)).contains(line); },
                                  std::chrono::seconds(60)))
                << line.toStdString() << "\n" << logsText(d, QStringLiteral("*")).toStdString();
        }
        p.terminate();
        EXPECT_TRUE(p.waitForFinished(40000));
        // No line names a cause other than the one that failed.
        const QString all = logsText(d, QStringLiteral("*"));
        for (const QString& line : all.split(QStringLiteral("\r\n"))) {
            if (line.contains(QStringLiteral(" not written: "))) {
                EXPECT_TRUE(line.endsWith(QStringLiteral(" (") + reason + QLatin1Char(')'))) << line.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace kavlo
