/*
 * Holds the panel's options in memory behind a lock and moves them to and from the ini file.
 * Loading and saving work on a private copy, so the lock is not held during file access and other
 * threads see either the old set or the complete new one. The folders must be known before a load,
 * which is why initoptions fetches them first and sets the language last, from the loaded value.
 * Key names and list layouts have to agree between loadoptions and saveoptions.
 */
#include "stationpanel/StationPanel20Options.h"

#include "shared/QZ30Language.h"

namespace kavlo::panel {

const QString TPanelOptions::kFileName = QStringLiteral("Vodor2A.ini");

namespace {

const QString kProgram = QStringLiteral("Program");
const QString kDestinations = QStringLiteral("Destinations");
const QString kDevices = QStringLiteral("Devices");

// Builds the key of a list entry, so "dest" and 3 give "dest3".
QString numbered(const char* base, int i) {
    return QLatin1String(base) + QString::number(i);
}

QString columnsection(int grid) {
    return QLatin1String("Columns") + QString::number(grid);
}

}  // namespace

TPanelOptions::TPanelOptions(TFormIni& ini) : m_ini(ini) {}

TPanelOptions::~TPanelOptions() = default;

// The folders are determined on the first call only; a repeated call just reads the file again and
// applies the language.
void TPanelOptions::initoptions() {
    if (!m_initdone) {
        m_initdone = true;
        QZBasic1.setdbdir(QStringLiteral("test"));
        const qzdirectorys d = QZBasic1.getqzdir();
        // This guard ends with the block, before loadoptions takes the same lock through
        // getoptions.
        std::lock_guard lock(m_lock);
        m_options.directories.homedir = d.homedir;
        m_options.directories.inidir = d.inidir;
    }
    loadoptions();
    TLanguage::setlanguage(getoptions().language);
}

paneloptions TPanelOptions::getoptions() const {
    std::lock_guard lock(m_lock);
    return m_options;
}

// The copy is made before the lock is taken, so the lock covers no more than the move.
void TPanelOptions::setoptions(const paneloptions& o) {
    paneloptions next = o;
    std::lock_guard lock(m_lock);
    m_options = std::move(next);
}

void TPanelOptions::loadoptions() {
    paneloptions o = getoptions();
    // Without a local folder the store stays empty and every key takes its default.
    m_ini.loadfile(o.directories.inidir.isEmpty() ? QString() : o.directories.inidir + kFileName);

    // 255 stands for no stored choice and leaves the language to TLanguage.
    const int lang = m_ini.readinteger(kProgram, QStringLiteral("Language"), 255);
    o.language = lang == 255 ? TLanguage::getlanguage() : std::uint8_t(lang);
    o.timeout = m_ini.readinteger(kProgram, QStringLiteral("Timeout"), 0);
    o.directories.datadir = m_ini.readstring(kProgram, QStringLiteral("Datafolder"), QStringLiteral("none"));
    o.password = kavlo::TSettings::codepw(m_ini.readstring(kProgram, QStringLiteral("Password"), QString()), false);
    o.statname = m_ini.readstring(kProgram, QStringLiteral("Statname"), QStringLiteral(" - "));

    // Every slot is filled: the entries after the end stay -1 rather than what an earlier load had.
    o.destinations.fill(-1);
    for (int i = 0; i < paneloptions::maxdestinations; ++i) {
        const std::int32_t v = m_ini.readhex(kDestinations, numbered("dest", i), -1);
        o.destinations[std::size_t(i)] = v;
        if (v == -1) break;
    }
    o.localerrordevs.fill(errordev{});
    for (int j = 0; j < paneloptions::maxdevices; ++j) {
        // One hex number holds both fields: 0x03050081 is address 0x0305 with mask 0x0081. A
        // missing key gives -1, whose upper half 0xFFFF is the end mark the alarm poll also stops
        // at.
        const auto v = std::uint32_t(m_ini.readhex(kDevices, numbered("dev", j), -1));
        const errordev e{std::uint16_t(v >> 16), std::uint16_t(v & 0xFFFF)};
        o.localerrordevs[std::size_t(j)] = e;
        if (e.address == 0xFFFF) break;
    }
    // Both grids share one array with their flags interleaved: column 3 of grid 1 is at index 7. A
    // column without a key is shown.
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < paneloptions::maxcolumns; ++c)
            o.showcolumns[std::size_t(2 * c + g)] = m_ini.readbool(columnsection(g), numbered("show", c), true);

    o.extconfirm = m_ini.readbool(kProgram, QStringLiteral("ExtConfirm"), false);
    o.com = std::uint8_t(m_ini.readinteger(QStringLiteral("modul0"), QStringLiteral("Com"), 0));
    o.autoconfirm = m_ini.readbool(kProgram, QStringLiteral("AutoConfirm"), false);
    o.autoconfirmtime = m_ini.readinteger(kProgram, QStringLiteral("AutoConfirmTime"), 48);
    o.messeoffset = 0;
    // Publishes all values in one step; until here getoptions still returns the former set.
    setoptions(o);
}

void TPanelOptions::saveoptions() {
    const paneloptions o = getoptions();
    if (o.directories.inidir.isEmpty()) return;  // never a file in the current folder
    // The file is read in again first, so the writes below go on top of its present contents.
    m_ini.loadfile(o.directories.inidir + kFileName);

    m_ini.writeinteger(kProgram, QStringLiteral("Language"), o.language);
    m_ini.writeinteger(kProgram, QStringLiteral("Timeout"), o.timeout);
    m_ini.writestring(kProgram, QStringLiteral("Datafolder"), o.directories.datadir);
    m_ini.writestring(kProgram, QStringLiteral("Password"), kavlo::TSettings::codepw(o.password, true));
    m_ini.writestring(kProgram, QStringLiteral("Statname"), o.statname);
    // The end mark is written too. After a list shrinks from five destinations to two, dest2
    // becomes -1 and loadoptions stops there, whatever later keys the file still has. A full list
    // has no end mark and ends at the loop limit.
    for (int i = 0; i < paneloptions::maxdestinations; ++i) {
        const std::int32_t v = o.destinations[std::size_t(i)];
        m_ini.writehex(kDestinations, numbered("dest", i), v);
        if (v == -1) break;
    }
    for (int j = 0; j < paneloptions::maxdevices; ++j) {
        const errordev& e = o.localerrordevs[std::size_t(j)];
        // Packs address and mask the way loadoptions splits them; the address is widened to 32
        // bits before the shift so that its top bit does not run into a signed int's sign.
        m_ini.writehex(kDevices, numbered("dev", j), std::int32_t((std::uint32_t(e.address) << 16) | e.mask));
        if (e.address == 0xFFFF) break;
    }
    for (int g = 0; g < 2; ++g)
        for (int c = 0; c < paneloptions::maxcolumns; ++c)
            m_ini.writebool(columnsection(g), numbered("show", c), o.showcolumns[std::size_t(2 * c + g)]);
    m_ini.writebool(kProgram, QStringLiteral("ExtConfirm"), o.extconfirm);
    m_ini.writeinteger(QStringLiteral("modul255"), QStringLiteral("messeoffset"), o.messeoffset);
    m_ini.writebool(kProgram, QStringLiteral("AutoConfirm"), o.autoconfirm);
    m_ini.writeinteger(kProgram, QStringLiteral("AutoConfirmTime"), o.autoconfirmtime);
    // Has to come after the last write, so that the file receives the whole set.
    m_ini.updatefile();
}

}  // namespace kavlo::panel
