#pragma once
// The 2.x settings form's file side: QZ2X.ini and the settings header of the system setup file read
// into the settings record through the panel's ini store. The panel never shows the dialog; its
// save is not built, since it would rewrite the 3.x programs' system setup file in this store's
// UTF-8 dialect.

#include <QString>
#include <array>
#include <cstdint>

#include "shared/QZ30Settings.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20QZBasicObj.h"

namespace kavlo::panel {

struct zonesetting {
    std::uint8_t Com = 0;
    std::uint8_t CC = 0;
    bool operator==(const zonesetting&) const = default;
};

struct settings20 {
    qzdirectorys dirs;  // program folder, ini folder (the local folder), data folder or "none"
    bool Remote = false;
    std::uint8_t Language = 255;  // 255: the language the language form holds
    QString Headline;
    QString Release = QStringLiteral("2.0.0.0");
    std::array<bool, 3> Autostart{};
    std::array<zonesetting, 256> zones{};  // index = zone number; 0 unused
    bool setclock = false;
    bool setTAN = false;
    std::array<std::uint8_t, 256> qz13zone{};
    std::uint8_t errormail = 0;
    std::uint8_t errorpager = 0;
    QString smtpserver, smtpuser, smtpsendemail, smtpsendname, errormailadr, errormailtxt, pagernr, pagermsg;
    std::int32_t smtpport = 25;
    QString smtppwd;  // as stored (the reversible form); nothing in the panel decodes it
    bool swcancel = false;
    bool dovancount = false;
    bool transparent = true;
    bool exists = false;
    std::array<bool, 256> modul{};
    // The settings header of the data folder.
    QString password0, password1;
    std::int32_t trtimeerror = 15;

    bool operator==(const settings20&) const = default;
};

class TSettings {
public:
    explicit TSettings(TFormIni& ini);

    // Reads QZ2X.ini of the local folder and the header of the data folder into the record and its
    // saved copy; returns the record.
    const settings20& readsettings();
    const settings20& settings() const { return m_settings; }
    const settings20& saved() const { return m_saved; }

    // Zones 1..254 with a Com take the CC of the highest zone of the same Com (its Com when that
    // CC is 0). False when two zones of one CC then have different Com values.
    static bool applyzonerule(std::array<zonesetting, 256>& zones);
    static bool anyzoneactive(const std::array<zonesetting, 256>& zones);

    TQZBasic QZBasic1;

private:
    TFormIni& m_ini;
    settings20 m_settings;
    settings20 m_saved;
};

extern TSettings* Settings;

}  // namespace kavlo::panel
