#pragma once
// The panel's small text functions: zero-padded numbers, the UTF-8 conversions of the ini store and
// the alarm text of a device status record.

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "package/QZ3xBasic.h"
#include "package/QZ3xRecords.h"

namespace kavlo::panel {

class TQZ20Fkts {
public:
    static QString inttostr_def(int value, int width);
    static QByteArray uni2utf(const QString& text);
    // Whole input, every byte kept: a stray byte stays its own unit and a four-byte sequence
    // becomes its surrogate pair, so a line read and written back is the line that was there.
    static QString utf2uni(const QByteArray& bytes);
    // False for a controller or zone record; else true with the alarm text of the masked bits.
    // Colours as 0x00BBGGRR (the language table's colour constants).
    static bool devstatustext(const qzstatus& rec, std::uint8_t mask, QString& text, std::uint32_t& colour,
                              std::uint32_t& colour2);

private:
    static TQZ3xBasic& basic();
};

extern TQZ20Fkts* QZ20Fkts;

}  // namespace kavlo::panel
