#pragma once
// The sample module (module 0): writes a section per sample bottle seen at a mixer's station into
// the bottle list kelmar_TBH_List.qzw (data folder) for the station panel, and the sample request of
// a registered transport into kelmar_in.qzw (ini folder) for KelmarIF.
//
// writebottle runs on CAN scan 2's thread while the main thread calls writeprobe: the two sides
// write different files and each keeps its own ini objects and folder component under its own
// lock; the mixers, the enabled flag and the status text are shared under a third.

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "controlcentre/QZ30CANscan2Thread.h"
#include "controlcentre/QZ30EventScan.h"
#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"

namespace kavlo {

class TKelmarModul : public BottleSink, public KelmarProbeInterface {
public:
    static constexpr std::uint8_t NoDevice = 255;  // a mixer without a station

    struct mixer {
        QString name;
        std::uint8_t device = NoDevice;
    };

    TKelmarModul();
    ~TKelmarModul() override;
    TKelmarModul(const TKelmarModul&) = delete;
    TKelmarModul& operator=(const TKelmarModul&) = delete;

    // Clears the module state: no ini objects, no mixers, disabled.
    void FormCreate();

    void loadmixers(const QString& datafolder);
    // CAN scan 2's thread.
    void writebottle(std::uint16_t address, std::uint16_t bottle, TDateTime time) override;
    // Main thread.
    void writeprobe(std::uint16_t bottle, TDateTime time) override;

    // --- state; any thread ---
    // The status text (the module's Edit1).
    QString Edit1Text() const;
    bool enabled() const;
    std::vector<mixer> mixers() const;

    // "bottle" and the bottle number as 4 upper-case hex digits.
    static QString bottlesection(std::uint16_t bottle);

private:
    void setEdit1(const QString& text);

    mutable std::mutex m_stateLock;
    QString Edit1;
    bool m_enabled = false;
    std::vector<mixer> m_mixers;
    QString m_datafolder;

    // Bottle side (CAN scan 2's thread).
    std::mutex m_bottleLock;
    TQZ3xBasic m_scanBasic;
    std::unique_ptr<IniFile> m_list;

    // Setup and request side (main thread).
    std::mutex m_probeLock;
    TQZ3xBasic m_mainBasic;
    std::unique_ptr<IniFile> m_in;
};

extern TKelmarModul* KelmarModul;

}  // namespace kavlo
