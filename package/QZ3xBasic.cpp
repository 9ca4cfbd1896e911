#include "package/QZ3xBasic.h"
#include "package/QZ3xFileWords.h"

#include <QDate>
#include <QFile>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/Process.h"

#ifndef KAVLO_VERSION_MAJOR
#define KAVLO_VERSION_MAJOR 3
#endif
#ifndef KAVLO_VERSION_MINOR
#define KAVLO_VERSION_MINOR 0
#endif

namespace kavlo {

namespace {

const QLatin1String kLogFolder("Kavlo-Logfiles/");
constexpr qsizetype kMaxLogEntry = 510;

// One folder level, as the original creates them: the parent must exist.
bool ensureFolder(const QString& folder) {
    if (files::folderExists(folder)) return true;
    files::makeFolder(folder);
    return files::folderExists(folder);
}

// The system's long time format without the time-zone name that Qt's carries and the original's
// never has.
QString longTimeFormat(const QLocale& loc) {
    QString fmt = loc.timeFormat(QLocale::LongFormat);
    fmt.remove(QLatin1Char('t'));
    return fmt.trimmed();
}

// The date and time that a local QDateTime of `t` gives back. Building one asks the zone rules
// through mktime, which looks at the zone file again on every call: a list of millions of times
// spent most of its time there. A local time that exists comes back unchanged, and localtime_r
// confirms that without the look; only a time in the gap of a clock change takes the long way.
void localparts(TDateTime t, QDate& date, QTime& time) {
    const DateTimeParts p = decodeDateTime(t);
    const QDate d(p.year, p.month, p.day);
    const QTime tm(p.hour, p.minute, p.second, p.msec);
    if (d.isValid() && tm.isValid()) {
        const std::int64_t wall = (d.toJulianDay() - 2440588) * 86400 + p.hour * 3600 + p.minute * 60 + p.second;
        std::time_t guess = std::time_t(wall);
        for (int i = 0; i < 3; ++i) {
            std::tm lt{};
            if (!::localtime_r(&guess, &lt)) break;
            if (lt.tm_year == p.year - 1900 && lt.tm_mon == p.month - 1 && lt.tm_mday == p.day &&
                lt.tm_hour == p.hour && lt.tm_min == p.minute && lt.tm_sec == p.second) {
                date = d;
                time = tm;
                return;
            }
            guess = std::time_t(wall - lt.tm_gmtoff);
        }
    }
    const QDateTime dt = fromDateTime(t);
    date = dt.date();
    time = dt.time();
}

// The system's short date and long time formats.
QString logTimestamp(TDateTime t) {
    const QLocale loc = QLocale::system();
    QDate date;
    QTime time;
    localparts(t, date, time);
    QString s = loc.toString(date, QLocale::ShortFormat);
    if (time != QTime(0, 0)) s += QLatin1Char(' ') + loc.toString(time, longTimeFormat(loc));
    return s;
}

}  // namespace

QString datetimetostr(TDateTime t) {
    if (t > -1.0 && t < 1.0) {
        const QLocale loc = QLocale::system();
        QDate date;
        QTime time;
        localparts(t, date, time);
        return loc.toString(time, longTimeFormat(loc));
    }
    return logTimestamp(t);
}

QString timetostr(TDateTime t) {
    const QLocale loc = QLocale::system();
    return loc.toString(fromDateTime(t).time(), longTimeFormat(loc));
}

TQZ3xBasic::TQZ3xBasic() = default;
TQZ3xBasic::~TQZ3xBasic() = default;

// --- folders ---

QString TQZ3xBasic::homedir() {
    if (m_homedir.isEmpty()) m_homedir = programFolder();
    return m_homedir;
}

namespace {

// The folder the ini folder lies in: PUBLIC, only when that is empty or unset ALLUSERSPROFILE.
QString inibase() {
    QString base = envValue("PUBLIC").value_or(QString());
    if (base.isEmpty()) base = envValue("ALLUSERSPROFILE").value_or(QString());
    return base;
}

}  // namespace

QString TQZ3xBasic::inidir() {
    if (!m_inidir.isEmpty()) return m_inidir;
    const QString base = inibase();
    if (base.isEmpty() || !files::folderExists(base)) return {};
    QString dir = joinPath(base, QStringLiteral("Kavlo/"));
    if (!ensureFolder(dir)) return {};
    dir += QLatin1String("Kavlo3x/");
    if (!ensureFolder(dir)) return {};
    m_inidir = dir;
    return m_inidir;
}

QString inidirsought() {
    const QString base = inibase();
    if (base.isEmpty()) return QStringLiteral("(neither PUBLIC nor ALLUSERSPROFILE is set)");
    return joinPath(base, QStringLiteral("Kavlo/Kavlo3x/"));
}

QString TQZ3xBasic::inifilename() {
    if (m_inifilename.isEmpty()) {
        const QString dir = inidir();
        if (dir.isEmpty()) return {};  // never a bare name: it would land in the current folder
        m_inifilename = dir + executableBaseName() + QLatin1String(".ini");
    }
    return m_inifilename;
}

bool TQZ3xBasic::setdbdir(const QString& dir) {
    m_dbdir = dir;
    return true;
}

QString TQZ3xBasic::getdbdir() const { return m_dbdir; }

// --- processes ---

bool TQZ3xBasic::StartApplication(const QString& commandLine) {
    // Programs come from the program folder only, never through PATH or a shell.
    return process::startCommandLine(commandLine, homedir()).started;
}

int TQZ3xBasic::CheckApplicationRun(const QString& exeName) {
    return process::countProcesses(process::executableNameFor(exeName));
}

// --- version texts ---

QString TQZ3xBasic::version() {
    const auto mtime = files::modificationTime(executablePath());
    const DateTimeParts p = decodeDateTime(mtime.value_or(0.0));
    const int minuteOfDay = p.hour * 60 + p.minute;
    return QStringLiteral("V %1.%2.Rel%3/%4/%5/%6")
        .arg(KAVLO_VERSION_MAJOR)
        .arg(KAVLO_VERSION_MINOR)
        .arg(p.year - 2010)
        .arg(p.month)
        .arg(p.day)
        .arg(minuteOfDay);
}

QString TQZ3xBasic::copyright() {
    const auto mtime = files::modificationTime(executablePath());
    const int year = decodeDateTime(mtime.value_or(clock::now())).year;
    return QStringLiteral("2007-%1").arg(year);
}

// --- stopwatches and file size ---

std::uint32_t TQZ3xBasic::zeit(bool start, unsigned index) {
    if (index >= 10) return 0;
    const std::uint32_t tick = clock::tickCount();
    if (start) {
        m_stopwatch[index] = tick;
        return 0;
    }
    return tick - m_stopwatch[index];
}

std::uint32_t TQZ3xBasic::filesize(std::FILE* file) {
    if (!file) return 0;
    const long pos = std::ftell(file);
    if (pos < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(file);
    std::fseek(file, pos, SEEK_SET);
    if (end < 0 || static_cast<unsigned long>(end) >= 0xFFFFFFF1UL) return 0;
    return static_cast<std::uint32_t>(end);
}

// --- log files ---

QString writefailure(const QString& what, const QString& path, int err) {
    return what + QStringLiteral(" not written: ") + path + QStringLiteral(" (") + files::failureReason(err) +
           QLatin1Char(')');
}

void TWriteWatch::note(TQZ3xBasic& basic, const QString& path, const files::WriteResult& written) {
    if (bool(written) == !m_failing) return;
    m_failing = !written;
    basic.logfile(m_logname, written ? m_what + QStringLiteral(" written again: ") + path
                                     : writefailure(m_what, path, written.error()));
}

void TQZ3xBasic::logfile(const QString& name, const QString& text) {
    const TDateTime now = clock::now();
    const QString entry = logTimestamp(now) + QLatin1String(" : ") + text + QLatin1String("\r\n");

    const QString ini = inidir();
    if (ini.isEmpty()) return;  // no ini folder: nothing is written, not even into the current folder
    const QString folder = ini + kLogFolder;
    if (!ensureFolder(folder)) return;
    const DateTimeParts p = decodeDateTime(now);
    const QString path = folder + name + QLatin1Char('-') + QString::number(p.year).rightJustified(4, QLatin1Char('0')) +
                         QLatin1Char('-') + QString::number(p.month).rightJustified(2, QLatin1Char('0')) +
                         QLatin1String(".log");

    QByteArray bytes = uni2utf(entry);
    if (bytes.size() > kMaxLogEntry) {
        // Cut at a character boundary so the line stays valid UTF-8.
        qsizetype cut = kMaxLogEntry - 2;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.truncate(cut);
        bytes += "\r\n";
    }
    std::FILE* f = files::openRegularStream(QFile::encodeName(path), "ab");
    if (!f) return;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f);
    std::fclose(f);
    cleanuplogfile(name);
}

void TQZ3xBasic::cleanuplogfile(const QString& name) {
    const QString ini = inidir();
    if (ini.isEmpty()) return;
    const QString folder = ini + kLogFolder;
    const QStringList matches = files::listFolder(folder, name + QLatin1Char('*'));
    if (matches.size() < 2) return;
    const QString oldest = folder + matches.first();
    const auto written = files::modificationTime(oldest);
    if (written && *written < clock::now() - 1.0) files::deleteFile(oldest);
}

}  // namespace kavlo
