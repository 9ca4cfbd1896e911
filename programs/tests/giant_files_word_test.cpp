// The programs as installed, each with a file of 3 GB (sparse: nothing of it on the disk) in place
// of one it reads at its start: each says what it could not read, in its log or in a box, as for
// any file it cannot read, instead of going on as if the file were not there.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <chrono>
#include <string>

#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "testing/DemoInstallation.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace {

using kavlo::testing::DemoInstallation;
using kavlo::testing::waitUntil;
namespace files = kavlo::files;

constexpr qint64 kGiant = 3LL << 30;

enum class Giant { Settings, SetupFile, History };

QString pathOf(const DemoInstallation& d, Giant g) {
    switch (g) {
        case Giant::Settings: return d.settingsFile;
        case Giant::SetupFile: return d.dataFolder + QStringLiteral("QZ2XSystemSetup.qzw");
        case Giant::History: return d.dataFolder + QStringLiteral("JobHist20.qzw");
    }
    return {};
}

QString text(const QString& path) {
    return QString::fromUtf8(files::readRegularFile(path).value_or(QByteArray()));
}

QString logs(const DemoInstallation& d) {
    QString all;
    for (const QString& name : files::listFolder(d.logFolder, QStringLiteral("Kavlo3x-Log*")))
        all += text(d.logFolder + name);
    return all;
}

TEST(GiantFiles, EachProgramSaysWhatItCouldNotRead) {
    struct Case {
        const char* program;
        Giant giant;
        bool boxed;         // said in a box (KAVLO_MESSAGE_LOG), else in the log
        const char* words;  // followed by the file's path when logged
    };
    const Case cases[] = {
        {"Kavlo3x", Giant::SetupFile, false, "The system setup file cannot be read: "},
        // Gigabytes of fill after the last record: the server start cuts them off and says so.
        {"Kavlo3x", Giant::History, false, "The transport file ended in 3221225472 bytes that hold no record, cut off: "},
        {"Kavlo3x", Giant::Settings, true, "Kavlo INI-File - Read failed!"},
        {"QZ3xHistory", Giant::Settings, true, "Kavlo INI-File - Read failed!"},
        {"QZ3xTracix", Giant::Settings, true, "Kavlo INI-File - Read failed!"},
        {"QZ3xFCCDisplay", Giant::Settings, true, "Kavlo INI-File - Read failed!"},
        {"QZ3xSetupEd", Giant::Settings, true, "Kavlo INI-File - Read failed!"},
        {"QZ3xProgrammer", Giant::Settings, true, "Kavlo INI-File - Read failed!"},
        {"QZ3xFileManager", Giant::Settings, true, "Kavlo INI-File - Read failed!"},
    };
    for (const Case& c : cases) {
        const char* const names[] = {"settings file", "setup file", "transport history"};
        SCOPED_TRACE(std::string(c.program) + " with a giant " + names[int(c.giant)]);
        kavlo::testing::TempDir tmp;
        kavlo::testing::DemoOptions o;
        o.unattended = true;
        const DemoInstallation d = kavlo::testing::makeDemoInstallation(tmp.path(), 0, o);
        ASSERT_TRUE(d.ok()) << d.error.toStdString();
        kavlo::testing::EnvGuard env{"XDG_RUNTIME_DIR"};
        kavlo::testing::EnvGuard::set("XDG_RUNTIME_DIR", d.runtimeFolder);
        ASSERT_TRUE(kavlo::testing::waitForNoOtherKavlo3x()) << "another Kavlo3x runs on this machine";
        const QString path = pathOf(d, c.giant);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(kGiant));
        }
        ASSERT_GT(kGiant, files::kMaxIniFileBytes);

        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setProcessEnvironment(d.programEnvironment());
        p.start(d.programFolder + QString::fromLatin1(c.program), {});
        ASSERT_TRUE(p.waitForStarted(20000));
        const QString words = QString::fromLatin1(c.words) + (c.boxed ? QString() : path);
        EXPECT_TRUE(waitUntil([&] { return (c.boxed ? text(d.messageLog) : logs(d)).contains(words); },
                              std::chrono::seconds(60)))
            << words.toStdString() << "\nboxes:\n"
            << text(d.messageLog).toStdString() << "\nlog:\n"
            << logs(d).toStdString();
        p.terminate();
        if (!p.waitForFinished(40000)) {
            p.kill();
            p.waitForFinished(20000);
        }
    }
}

}  // namespace
