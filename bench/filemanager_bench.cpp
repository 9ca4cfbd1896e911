// The file manager's old-file phase over a CAN-Data folder of 20,000 hourly files (about two and a
// quarter years), its tick called directly until the phase ends, against a plain unlink loop over
// the same number of files in the same run.

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/BenchScale.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30Settings.h"
#include "testing/TempDir.h"
#include "utilities/FManager30Main.h"

using namespace kavlo;

namespace {

using Clock = std::chrono::steady_clock;

int hours() {
    return 20000 / bench::scale();  // smoke runs list a smaller folder
}

// One empty hourly file per hour back from now, half of each pattern; returns the names.
QStringList makeFolder(const QString& folder, TDateTime now, int count) {
    QStringList names;
    for (int h = 0; h < count; ++h) {
        const TDateTime t = now - (count - h) / 24.0 - 1.0 / 48;  // half past, away from the limit
        const DateTimeParts d = decodeDateTime(t);
        const bool qz3x = h % 2 == 0;
        const QString name = QString::asprintf("%s%04d%02d%02d%02d.%s", qz3x ? "QZ3xCAN" : "QZ20CAN", d.year,
                                               d.month, d.day, d.hour, qz3x ? "CAN3" : "CAN");
        QFile f(folder + name);
        if (!f.open(QIODevice::WriteOnly)) std::exit(1);
        f.close();
        files::setModificationTime(folder + name, t);
        names << name;
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::TempDir tmp;
    ::setenv("PUBLIC", tmp.mkdir(QStringLiteral("public")).toUtf8().constData(), 1);
    QApplication app(argc, argv);
    ui::setMessageBoxHook([](const ui::MessageBoxRequest&) { return int(ui::IDOK); });
    TLanguage::setmessagehandler([](const QString&) {});

    const QString data = tmp.mkdir(QStringLiteral("data"));
    const QString can = tmp.mkdir(QStringLiteral("data/CAN-Data"));
    const QString plain = tmp.mkdir(QStringLiteral("plain"));
    TSettings& s = TSettings::instance();
    s.initdirs();
    s.current().exists = true;
    s.current().dirs.datadir = data;
    if (!s.writesettings()) return 1;

    const TDateTime now = clock::now();
    clock::setNow(now);
    const int count = hours();
    makeFolder(can, now, count);
    const QStringList names = makeFolder(plain, now, count);
    int old = 0;
    for (int h = 0; h < count; ++h)
        if ((count - h) / 24.0 + 1.0 / 48 > 366.0) ++old;

    // Baseline: unlink as many files as the phase deletes, names known beforehand.
    auto t0 = Clock::now();
    for (int i = 0; i < old; ++i) ::unlink(QFile::encodeName(plain + names[i]).constData());
    const double raw = std::chrono::duration<double>(Clock::now() - t0).count();

    filemanager::TMain fm;
    fm.setdiskspacequery([](const QString&) {
        return std::optional<files::DiskSpace>(files::DiskSpace{900, 1000});
    });
    fm.FormActivate();
    fm.ablauf.stop();
    fm.ablaufTimer();
    fm.ablaufTimer();  // the old-file phase begins
    t0 = Clock::now();
    long ticks = 0;
    while (fm.removeold.isActive()) {
        fm.removeoldTimer();
        ++ticks;
    }
    const double phase = std::chrono::duration<double>(Clock::now() - t0).count();
    const int left = int(files::listFolder(can, QStringLiteral("*")).size());
    std::printf("file manager old-file phase: %d of %d files deleted in %ld ticks, %.3f s\n", fm.deleted(),
                count, ticks, phase);
    std::printf("plain unlink of %d files: %.3f s\n", old, raw);
    std::printf("ratio phase / unlink: %.2f (target within 3)\n", raw > 0 ? phase / raw : 0.0);
    if (fm.deleted() != old || left != count - old) {
        std::printf("wrong result: %d deleted, %d left, %d expected deleted\n", fm.deleted(), left, old);
        return 1;
    }
    return 0;
}
