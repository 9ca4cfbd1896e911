/*
 * Moves sample data between ini files, for a bottle seen at a station and for a requested
 * transport. loadmixers has to find at least one mixer before writebottle does anything, because
 * it fills the mixer table, the data folder and the enabled flag; writeprobe works without it.
 * writebottle turns a controller address into a mixer name and copies that mixer's values into the
 * bottle's section of the list. The list and the request file are loaded on first use and kept for
 * later calls. Failures show up as a status text, which a later success does not clear.
 */
#include "controlcentre/QZ30KelmarModul.h"

#include <algorithm>
#include <array>

#include "controlcentre/QZ30KelmarList.h"
#include "shared/QZ30Settings.h"

namespace kavlo {

TKelmarModul* KelmarModul = nullptr;

namespace {

const QString kSettingsName = QStringLiteral("QZ3X.ini");
const QString kOutName = QStringLiteral("kelmar_out.qzw");
const QString kListName = kelmarlist::filename();
const QString kInName = QStringLiteral("kelmar_in.qzw");
const QString sModul0 = QStringLiteral("modul0");
const QString sProbe = QStringLiteral("probe");

std::uint8_t low8(int v) { return static_cast<std::uint8_t>(static_cast<unsigned>(v) & 0xFFu); }

// Four upper-case hexadecimal digits, as KelmarIF names bottles.
QString hex4(std::uint16_t v) { return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

TKelmarModul::TKelmarModul() { FormCreate(); }

TKelmarModul::~TKelmarModul() = default;

void TKelmarModul::FormCreate() {
    // Takes all three locks in one deadlock-free step, since other methods hold the bottle or
    // probe lock while they take the state lock. Dropping both ini objects makes the next write
    // load its file again.
    std::scoped_lock lock(m_bottleLock, m_probeLock, m_stateLock);
    m_list.reset();
    m_in.reset();
    m_enabled = false;
    m_mixers.clear();
    m_datafolder.clear();
}

QString TKelmarModul::bottlesection(std::uint16_t bottle) {
    return kelmarlist::section(bottle);
}

QString TKelmarModul::Edit1Text() const {
    std::lock_guard lock(m_stateLock);
    return Edit1;
}

bool TKelmarModul::enabled() const {
    std::lock_guard lock(m_stateLock);
    return m_enabled;
}

std::vector<TKelmarModul::mixer> TKelmarModul::mixers() const {
    std::lock_guard lock(m_stateLock);
    return m_mixers;
}

// Takes m_stateLock itself, so a caller must not hold it: std::mutex is not recursive. loadmixers
// therefore assigns Edit1 directly in its last block.
void TKelmarModul::setEdit1(const QString& text) {
    std::lock_guard lock(m_stateLock);
    Edit1 = text;
}

void TKelmarModul::loadmixers(const QString& datafolder) {
    QString inidir;
    {
        std::lock_guard lock(m_probeLock);
        inidir = m_mainBasic.inidir();
    }
    {
        std::lock_guard lock(m_stateLock);
        m_datafolder = datafolder;
    }
    // The settings file is QZ3X.ini: names are case-sensitive here.
    IniFile ini;
    if (inidir.isEmpty() || ini.load(inidir + kSettingsName) == IniFile::LoadStatus::Unreadable) {
        setEdit1(QStringLiteral("Kelmar read setup failed!"));
        return;
    }
    // Count limit and device default as the settings dialog keeps them: at most 32 mixers, and a
    // mixer without a device key has none (255), so it never takes the traffic of device 0.
    const int count = std::clamp(ini.readInteger(sModul0, QStringLiteral("mischeranz"), 0), 0, kMaxMixers);
    // The table is built outside the lock and moved in whole, so writebottle sees either the old
    // mixers or the new ones.
    std::vector<mixer> loaded;
    loaded.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        mixer m;
        m.name = ini.readString(sModul0, QStringLiteral("mischer") + n, QStringLiteral("---"));
        m.device = low8(ini.readInteger(sModul0, QStringLiteral("mischerdev") + n, NoDevice));
        loaded.push_back(m);
    }
    std::lock_guard lock(m_stateLock);
    if (count == 0) {
        m_mixers.clear();
        m_enabled = false;
        Edit1 = QStringLiteral("Mischeranzahl = 0!");
        return;
    }
    m_mixers = std::move(loaded);
    m_enabled = true;
}

void TKelmarModul::writebottle(std::uint16_t address, std::uint16_t bottle, TDateTime time) {
    std::lock_guard bottleLock(m_bottleLock);
    QString datafolder;
    QString name;
    bool found = false;
    {
        std::lock_guard lock(m_stateLock);
        if (!m_enabled) return;
        datafolder = m_datafolder;
        const std::uint8_t device = low8(address);
        // An address whose low byte is 255 must not match, or it would find a mixer that has no
        // device. Address 0x0107 looks for device 7, and of two mixers with the same device the
        // first wins.
        if (device != NoDevice) {
            const auto it = std::find_if(m_mixers.begin(), m_mixers.end(),
                                         [device](const mixer& m) { return m.device == device; });
            if (it != m_mixers.end()) {
                name = it->name;
                found = true;
            }
        }
    }

    // KelmarIF rewrites its sample data at any time: read afresh for every bottle, never from an
    // object loaded for an earlier one.
    IniFile out;
    const QString inidir = m_scanBasic.inidir();
    if (inidir.isEmpty() || out.load(inidir + kOutName) == IniFile::LoadStatus::Unreadable) {
        setEdit1(QStringLiteral("kelmar_out failed!"));
        return;
    }
    if (!m_list) {
        // Loaded into a local and adopted only on success, so after a failure m_list is still null
        // and the next bottle tries again.
        auto list = std::make_unique<IniFile>();
        if (!TQZ3xBasic::hasdatafolder(datafolder) || list->load(datafolder + kListName) == IniFile::LoadStatus::Unreadable) {
            setEdit1(QStringLiteral("kelmar_TBH_List failed!"));
            return;
        }
        m_list = std::move(list);
    }
    // Tested this late so that unreadable files are reported even for a station without a mixer.
    if (!found) return;

    const QString section = bottlesection(bottle);
    m_list->writeString(section, QLatin1String(kelmarlist::mixerkey), name);
    m_list->writeString(section, QLatin1String(kelmarlist::timekey), datetimetostr(time));
    // A key that the mixer's section lacks is stored as an empty text, which replaces what an
    // earlier sample left in this bottle's section.
    for (const char* key : kelmarlist::samplekeys)
        m_list->writeString(section, QLatin1String(key), out.readString(name, QLatin1String(key), QString()));
    if (!m_list->save()) setEdit1(QStringLiteral("kelmar_TBH_List failed!"));
}

void TKelmarModul::writeprobe(std::uint16_t bottle, TDateTime time) {
    std::lock_guard probeLock(m_probeLock);
    if (!m_in) {
        auto in = std::make_unique<IniFile>();
        const QString inidir = m_mainBasic.inidir();
        if (inidir.isEmpty() || in->load(inidir + kInName) == IniFile::LoadStatus::Unreadable) {
            setEdit1(QStringLiteral("kelmar_in failed!"));
            return;
        }
        m_in = std::move(in);
    }
    // Bottle 300 is written as 012C. The number, the time and the send flag go out in one save, so
    // the flag is not saved ahead of the data it announces.
    m_in->writeString(sProbe, QStringLiteral("bottle"), hex4(bottle));
    m_in->writeString(sProbe, QStringLiteral("time"), datetimetostr(time));
    m_in->writeBool(sProbe, QStringLiteral("send"), true);
    if (!m_in->save()) setEdit1(QStringLiteral("kelmar_in failed!"));
}

}  // namespace kavlo
