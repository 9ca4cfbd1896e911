#include "shared/QZ30LinkState.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>
#include <algorithm>
#include <optional>

#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "platform/IniFile.h"
#include "platform/RegularFile.h"
#include "shared/QZ30QZFE.h"

namespace kavlo {

namespace {
// 255 lines of a few dozen bytes: far more is no screen file.
constexpr std::int64_t MaxBytes = 1 << 20;
}  // namespace

void TLinkStates::loadzones(TQZFE& fe) {
    clearzones();
    for (int j = 1; j <= 65535; ++j) {
        const QString section = fe.readdeviceindex(j);
        if (section == QLatin1String("End")) break;
        const int typ = fe.readdevicetyp(section);
        if (typ == 4)
            notezone(fe.readzone(section));
        else if (typ >= 10)
            notedevice(fe.readdevice(section));
    }
}

void TLinkStates::clearzones() {
    m_zonecc.fill(0);
    m_fromzone.fill(false);
    m_anycc = false;
}

void TLinkStates::notezone(const qzZone& z) {
    if (z.cc == 255) return;
    m_zonecc[z.zone] = z.cc;
    m_fromzone[z.zone] = true;
    m_anycc = m_anycc || z.cc != 0;
}

void TLinkStates::notedevice(const qzdevice& d) {
    const auto zone = std::uint8_t(d.devnr >> 8);
    if (!m_fromzone[zone] && m_zonecc[zone] == 0 && d.cc != 255) {
        m_zonecc[zone] = d.cc;
        m_anycc = m_anycc || d.cc != 0;
    }
}

void TLinkStates::setzonecc(int zone, int cc) {
    if (zone < 0 || zone > 255) return;
    m_zonecc[std::size_t(zone)] = std::uint8_t(std::clamp(cc, 0, 255));
    m_anycc = std::any_of(m_zonecc.begin(), m_zonecc.end(), [](std::uint8_t c) { return c != 0; });
}

bool TLinkStates::zonelive(int zone) const {
    // A setup without CCs gives nothing to judge a zone by.
    if (!m_anycc) return true;
    // Nor does a data folder without the file: no server with a configured link writes there.
    if (m_nofile) return true;
    if (!serverlive()) return false;
    const int cc = zonecc(zone);
    // A zone whose CC the setup does not name: live while the server is.
    if (cc == 0) return true;
    return state(cc) == 1;
}

void TLinkStates::refresh(const QString& datafolder) {
    const QString path = datafolder + QLatin1String(FileName);
    if (path != m_path) {
        m_path = path;
        m_watch = {};
        m_named = false;
        m_seenfile = false;
        m_state.fill(Unknown);
    }
    const bool changed = m_watch.look(path);
    if (m_watch.version().exists) m_seenfile = true;
    m_nofile = !m_watch.version().exists && !m_seenfile && missingfromreachablefolder(datafolder, path);
    if (changed) read(path);
    m_serverlive = m_named && m_watch.changedwithin(StaleMs);
}

bool TLinkStates::missingfromreachablefolder(const QString& datafolder, const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) return false;  // came meanwhile
    if (errno != ENOENT) return false;
    // ENOENT also comes for a folder that is gone: the folder itself must answer.
    const QByteArray folder = QFile::encodeName(datafolder);
    if (folder.isEmpty() || ::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::access(folder.constData(), R_OK | X_OK) != 0) return false;
    // And list: a share or a disk that fails there says nothing of what the folder holds.
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return false;
    errno = 0;
    const bool listed = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    return listed;
}

void TLinkStates::read(const QString& path) {
    // Read as every reader of the data folder reads: a pipe or a device in the file's place is
    // refused at once, and then the file tells nothing.
    const std::optional<QByteArray> bytes = m_watch.version().exists ? files::readRegularFile(path, MaxBytes)
                                                                     : std::nullopt;
    if (!bytes) {
        m_state.fill(Unknown);
        m_named = false;
        return;
    }
    parse(*bytes);
}

void TLinkStates::parse(const QByteArray& bytes) {
    // The server writes the file whole: a CC it no longer names has no link configured.
    m_state.fill(Unknown);
    m_named = false;
    QString all = codepage::toUnicode(bytes);
    all.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QStringView line : QStringView(all).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto fields = line.split(QLatin1Char(';'));
        // Five fields, each closed by ";": what follows the last one is no field.
        if (fields.size() < 6) continue;
        int cc = 0, state = 0;
        if (!IniFile::parseInteger(fields[0], cc) || cc < 1 || cc > 255) continue;
        if (!IniFile::parseInteger(fields[4], state)) state = 2;
        m_state[std::size_t(cc)] = state;
        m_named = true;
    }
}

}  // namespace kavlo
