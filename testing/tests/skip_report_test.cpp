// How a test run that skipped tests tells CTest: the executable's exit code and its "Skipped:"
// lines (testing/RunAllTests.h), and the wrappers' own skip where no namespace can be made.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "platform/Environment.h"
#include "testing/Helpers.h"
#include "testing/RunAllTests.h"
#include "testing/TempDir.h"

namespace kavlo::testing {
namespace {

// The tests a child run of this executable holds; in the parent's own run they do nothing.
QString childCase() {
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("KAVLO_SKIP_REPORT_CHILD"));
}

TEST(SkipReportChild, Passes) {
    SUCCEED();
}

TEST(SkipReportChild, SkipsOrFails) {
    const QString c = childCase();
    if (c == QLatin1String("skip")) {
        SCOPED_TRACE("a trace line");
        GTEST_SKIP() << "no namespace here\nsecond line";
    }
    if (c == QLatin1String("fail")) ADD_FAILURE() << "a failure beside a skip";
}

TEST(SkipReportChild, AlsoSkipsWhenFailing) {
    if (childCase() == QLatin1String("fail")) GTEST_SKIP() << "skipped beside a failure";
}

struct ChildRun {
    int code = -1;
    QString out;
};

ChildRun runChild(const QString& c) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KAVLO_SKIP_REPORT_CHILD"), c);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(executablePath(), {QStringLiteral("--gtest_filter=SkipReportChild.*")});
    if (!p.waitForFinished(120000)) return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

TEST(SkipReport, TheExitCodeAndTheReasonsOfARun) {
    struct Case {
        const char* child;
        int code;
        const char* line;  // a "Skipped:" line it must print, or none
    } cases[] = {
        {"pass", 0, nullptr},
        {"skip", SkippedExitCode, "Skipped: SkipReportChild.SkipsOrFails: no namespace here second line\n"},
        // A failure is a failure, whatever skipped beside it.
        {"fail", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        const ChildRun r = runChild(QString::fromLatin1(c.child));
        EXPECT_EQ(r.code, c.code) << r.out.toStdString();
        if (c.line) {
            EXPECT_TRUE(r.out.contains(QString::fromLatin1(c.line))) << r.out.toStdString();
            EXPECT_EQ(r.out.count(QStringLiteral("\nSkipped: ")), 1) << r.out.toStdString();
        } else {
            EXPECT_FALSE(r.out.contains(QStringLiteral("\nSkipped: "))) << r.out.toStdString();
        }
    }
}

// Where no PID namespace can be made (here an `unshare` that always fails stands for a machine
// without them), the wrappers skip with the reason instead of running the test without one.
TEST(SkipReport, TheWrappersSkipWithoutANamespace) {
    TempDir tmp;
    tmp.mkdir(QStringLiteral("bin"));
    ASSERT_TRUE(writeScript(tmp.file(QStringLiteral("bin/unshare")),
                            QStringLiteral("#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\nexit 1\n")));
    const QString ran = tmp.file(QStringLiteral("ran"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), tmp.path() + QStringLiteral("bin:") + env.value(QStringLiteral("PATH")));
    const QString scripts = QStringLiteral(KAVLO_TESTING_SCRIPTS);
    const QStringList marker = {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("touch ") + ran};
    for (const QStringList& command : {QStringList{scripts + QStringLiteral("pidns-run")} + marker,
                                       QStringList{scripts + QStringLiteral("pidns-run"), QStringLiteral("--check"),
                                                   QStringLiteral("/bin/sh")},
                                       QStringList{scripts + QStringLiteral("with-window-manager"),
                                                   QStringLiteral("--own-pids")} + marker}) {
        SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(command.first(), command.mid(1));
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(p.readAll());
        EXPECT_EQ(p.exitCode(), SkippedExitCode) << out.toStdString();
        EXPECT_TRUE(out.startsWith(QStringLiteral("Skipped: sh: "))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("Operation not permitted"))) << out.toStdString();
        EXPECT_FALSE(QFile::exists(ran)) << "the command ran without a namespace of its own";
    }
}

}  // namespace
}  // namespace kavlo::testing
