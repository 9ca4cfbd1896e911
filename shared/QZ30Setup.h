#pragma once
// The users and devices table: the destination users and the bus devices of the system setup file,
// held in memory for the look-ups every program makes (names of destinations, the user of a device,
// the device record of an address). Loaded and read in the main thread; a worker that needs names
// gets a copy from the main thread after each load.

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "package/QZ3xRecords.h"

namespace kavlo {

class TQZFE;

// The users-table rules every generation's table shares.
namespace setuptable {

// Fills the table from the user sections 0..n-1 of the opened setup file: `held` marks an entry
// whose section was read; the first entry that is not valid ends the read, and every later entry
// is emptied (a user deleted in the editor must not come back through a look-up). Returns the
// number of leading entries up to the last valid one.
template <class FE>
int loadusers(FE& fe, std::span<user> users, std::span<bool> held) {
    int count = 0;
    bool ended = false;
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!ended) {
            user u;
            u.usrnr = std::uint16_t(i);
            held[i] = fe.readuser(u);
            users[i] = held[i] ? std::move(u) : user{};
            if (users[i].valid)
                count = int(i) + 1;
            else
                ended = true;
            continue;
        }
        users[i] = user{};
        held[i] = false;
    }
    return count;
}

// The device sections listed in [DeviceIndex] (list numbers 1 up to the table's size - 1, ending at
// "End") whose type lies above 10, into entries 1, 2, ... and the address index. `read(name, dev)`
// fills one record. Returns the number of devices.
template <class Dev, class FE, class Read>
int loaddevices(FE& fe, std::span<Dev> devices, std::span<std::uint16_t, 65536> index, Read read) {
    int count = 0;
    const QString end = QStringLiteral("End");
    for (std::size_t j = 1; j < devices.size(); ++j) {
        const QString name = fe.readdeviceindex(int(j));
        if (name == end) break;
        if ((fe.readdevicetyp(name) & 0xFF) <= 10) continue;  // CC, zone and building sections
        Dev& dev = devices[std::size_t(++count)];
        read(name, dev);
        index[dev.devnr] = std::uint16_t(count);  // a later device of the same address wins
    }
    return count;
}

// The tables behind a users and devices table of either generation's device record.
template <class Dev>
struct tables {
    std::array<user, 1024> users;
    // The entry holds a user section read from the file or stored by the editor; the other entries
    // are empty and take no part in the destination scans.
    std::array<bool, 1024> held{};
    std::array<Dev, 1024> devices{};  // entry 0 is the all-zero "no device"
    std::array<std::uint16_t, 65536> index{};
};

// The first user among the leading entries with this destination.
const user* findbydest(std::span<const user> users, std::span<const bool> held, std::uint32_t dest);

// Name of a destination number: the first such user's, a language text for the four special
// destinations, else "#" + upper-case hex.
QString destname(std::span<const user> users, std::span<const bool> held, std::uint32_t dest);

}  // namespace setuptable

class TSetup {
public:
    static constexpr int maxusers = 1024;
    static constexpr int maxdevices = 1024;  // entry 0 is the all-zero "no device"

    // Reads through `fe` (its data folder and ini object).
    explicit TSetup(TQZFE& fe);
    // Reads through the program's front end QZFE.
    TSetup();
    ~TSetup();
    TSetup(const TSetup&) = delete;
    TSetup& operator=(const TSetup&) = delete;

    // --- every program ---
    void loadsetup();    // loadusers, then loaddevices
    void loadusers();    // re-reads the setup file, then the user sections up to the first gap
    void loaddevices();  // the device sections listed in [DeviceIndex], on the front end's object
    // Name of the first user of the destination, a language text for the special destinations,
    // else "#" + upper-case hex.
    QString getdestname(std::uint32_t dest) const;
    // Copies of the first matching user; the default user 65535 when none matches.
    user getuserbydev(std::uint16_t dev) const;
    user getuserbydest(std::uint32_t dest) const;
    // The record of the address (all zero without a device); true when the address has a device.
    bool getdevice(std::uint16_t address, qzdevice& dev) const;
    // Devices loaded (entries 1 to devicecount()).
    int devicecount() const { return m_devicecount; }

    // --- setup editor ---
    user getuser(int i) const;  // i outside 0..1023 counts as the nearest end
    void setuser(int i, const user& u);
    int getusercount() const { return m_usercount; }
    user finduser(const user& u) const;
    // Compacts, sorts by destination, renumbers and saves the users; false when the save failed.
    bool sortsaveusers();

private:
    static int clampuser(int i) { return i < 0 ? 0 : i >= maxusers ? maxusers - 1 : i; }
    user nouser() const;

    TQZFE* m_fe;
    struct Tables;
    std::unique_ptr<Tables> m_t;
    int m_usercount = 0;
    int m_devicecount = 0;
};

// The program's table (set by each program's main).
extern TSetup* Setup;

}  // namespace kavlo
