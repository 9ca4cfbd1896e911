#include "shared/QZ30LinkState.h"

#include <sys/stat.h>

#include <QFile>
#include <algorithm>

#include "platform/Codepage.h"
#include "platform/IniFile.h"
#include "shared/QZ30QZFE.h"

namespace kavlo {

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
}

void TLinkStates::notezone(const qzZone& z) {
    if (z.cc == 255) return;
    m_zonecc[z.zone] = z.cc;
    m_fromzone[z.zone] = true;
}

void TLinkStates::notedevice(const qzdevice& d) {
    const auto zone = std::uint8_t(d.devnr >> 8);
    if (!m_fromzone[zone] && m_zonecc[zone] == 0 && d.cc != 255) m_zonecc[zone] = d.cc;
}

void TLinkStates::setzonecc(int zone, int cc) {
    if (zone >= 0 && zone < 256) m_zonecc[std::size_t(zone)] = std::uint8_t(std::clamp(cc, 0, 255));
}

bool TLinkStates::zonelive(int zone) const {
    const int cc = zonecc(zone);
    if (cc == 0) return true;
    const int s = state(cc);
    return s == Unknown || s == 1;
}

void TLinkStates::refresh(const QString& datafolder) {
    const QString path = datafolder + QLatin1String(FileName);
    Stamp now;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        now.exists = true;
        now.inode = std::uint64_t(st.st_ino);
        now.size = std::int64_t(st.st_size);
        now.mtimens = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    if (path == m_path && now == m_stamp) return;
    if (!now.exists) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return;
    m_path = path;
    m_stamp = now;
    parse(bytes);
}

void TLinkStates::parse(const QByteArray& bytes) {
    // The server writes the file whole: a CC it no longer names has no link configured.
    m_state.fill(Unknown);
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
    }
}

}  // namespace kavlo
