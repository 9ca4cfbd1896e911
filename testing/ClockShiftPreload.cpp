/*
 * Builds the LD_PRELOAD value for a program about to be started: the address sanitizer's runtime
 * first, then the entries already there, then the new library, each one once.
 */
#include "testing/ClockShiftPreload.h"

#include <QFile>
#include <QStringList>

namespace kavlo::testing {

namespace {

// The sanitizer runtime this process runs with, as the programs of the same build do; empty
// without one.
QString sanitizerRuntime() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype at = line.indexOf('/');
        // A maps line ends with the mapped file's path, so everything from its first slash on is
        // that path.
        if (at >= 0 && line.mid(at).contains("/libasan.so")) return QFile::decodeName(line.mid(at).trimmed());
    }
    return {};
}

}  // namespace

void addPreload(QProcessEnvironment& env, const QString& library) {
    static const QString asan = sanitizerRuntime();
    QStringList preload;
    if (!asan.isEmpty()) preload << asan;
    // An unset variable gives no entries; "a:b" becomes "a:b:library", with the runtime in front
    // under a sanitizer.
    for (const QString& p : env.value(QStringLiteral("LD_PRELOAD")).split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (!preload.contains(p)) preload << p;
    if (!preload.contains(library)) preload << library;
    env.insert(QStringLiteral("LD_PRELOAD"), preload.join(QLatin1Char(':')));
}

void addClockShiftPreload(QProcessEnvironment& env) {
#ifdef KAVLO_CLOCK_SHIFT_LIBRARY
    if (!env.contains(QStringLiteral("KAVLO_CLOCK_SHIFT_FILE"))) return;
    addPreload(env, QStringLiteral(KAVLO_CLOCK_SHIFT_LIBRARY));
#else
    (void)env;
#endif
}

}  // namespace kavlo::testing
