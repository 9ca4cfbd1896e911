/*
 * Forwards number and UTF-8 conversions to a shared helper object and turns a device status record
 * into alarm text with two colours.
 */
#include "stationpanel/QZ20allgFunkt.h"

#include "shared/QZ30Language.h"

namespace kavlo::panel {

TQZ20Fkts* QZ20Fkts = nullptr;

// Each thread gets its own object, so callers need no lock.
TQZ3xBasic& TQZ20Fkts::basic() {
    // The conversions keep no state.
    thread_local TQZ3xBasic b;
    return b;
}

QString TQZ20Fkts::inttostr_def(int value, int width) {
    return basic().inttostr_def(value, width);
}

QByteArray TQZ20Fkts::uni2utf(const QString& text) {
    return basic().uni2utf(text);
}

QString TQZ20Fkts::utf2uni(const QByteArray& bytes) {
    return basic().utf2uni(bytes);
}

// With no masked bit set the result is still true, with empty text and both colours white.
bool TQZ20Fkts::devstatustext(const qzstatus& rec, std::uint8_t mask, QString& text, std::uint32_t& c1,
                              std::uint32_t& c2) {
    text.clear();
    c1 = TLanguage::clWhite;
    c2 = TLanguage::clWhite;
    // Low byte of the index: 0x0302 gives device 2.
    const std::uint8_t dev = rec.index & 0xFF;
    if (dev == 0 || dev == 254) return false;
    // An error level of 2 or more replaces the status bits altogether, whatever the mask.
    if (rec.errorlevel >= 2) {
        text = TLanguage::gettext(210);
        c1 = TLanguage::clRed;
        c2 = TLanguage::clDarkRed;
        return true;
    }
    const QLatin1String gap("   ");
    const std::uint8_t a = mask & rec.status;
    if (a & 0x01) {
        text += TLanguage::gettext(205) + gap;
        c1 = TLanguage::clYellow;
        c2 = TLanguage::clOrange;
    }
    if (a & 0x02) text += TLanguage::gettext(206) + gap;
    if (a & 0x20) text += TLanguage::gettext(207) + gap;
    if (a & 0x40) text += TLanguage::gettext(rec.status3 == 0 ? 211 : 208) + gap;
    // Tested last so that its red overrides the yellow of bit 0x01 when both are set.
    if (a & 0x80) {
        text += TLanguage::gettext(209) + gap;
        c1 = TLanguage::clRed;
        c2 = TLanguage::clDarkRed;
    }
    return true;
}

}  // namespace kavlo::panel
