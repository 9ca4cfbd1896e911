#pragma once
// The panel's users and devices table: the users of the system setup file for the names of
// destination numbers, and the 2.x device records (168 bytes) with their address index. Loaded once
// at start-up in the main thread.

#include <QString>
#include <cstdint>
#include <memory>

#include "package/QZ3xRecords.h"
#include "stationpanel/QZ20Records.h"

namespace kavlo::panel {

class TQZFE;

class TSetup {
public:
    static constexpr int maxusers = 1024;
    static constexpr int maxdevices = 1024;  // entry 0 stays empty

    explicit TSetup(TQZFE& fe);
    ~TSetup();
    TSetup(const TSetup&) = delete;
    TSetup& operator=(const TSetup&) = delete;

    void loadsetup();    // loadusers, then loaddevices
    void loadusers();    // opens the setup file and reads the user sections up to the first gap
    void loaddevices();  // the device sections of [DeviceIndex] with a type above 10
    QString getdestname(std::uint32_t dest) const;

    int getusercount() const { return m_usercount; }
    const user& getuser(int i) const;  // i outside 0..1023 counts as the nearest end
    int devicecount() const { return m_devicecount; }
    // Entry of the address (0: no device) and the record of an entry (entry 0 is all zero).
    std::uint16_t deviceentry(std::uint16_t address) const;
    const qzdevice& getdevice(int entry) const;

private:
    TQZFE& m_fe;
    struct Tables;
    std::unique_ptr<Tables> m_t;
    int m_usercount = 0;
    int m_devicecount = 0;
};

extern TSetup* Setup;

}  // namespace kavlo::panel
