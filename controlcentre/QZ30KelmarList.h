#pragma once
// Names of the bottle list kelmar_TBH_List.qzw (data folder): the Kelmar module writes it, the
// station panel's sample-bottle reader reads it. One definition for both sides.

#include <QString>
#include <array>
#include <cstdint>

namespace kavlo::kelmarlist {

inline QString filename() {
    return QStringLiteral("kelmar_TBH_List.qzw");
}

// "bottle" and the bottle number as 4 upper-case hexadecimal digits, high byte first.
inline QString section(std::uint16_t bottle) {
    return QStringLiteral("bottle") + QStringLiteral("%1").arg(bottle, 4, 16, QLatin1Char('0')).toUpper();
}

inline constexpr const char* mixerkey = "MISCHER_ID";
inline constexpr const char* timekey = "PROBE_AM";
// The sample data copied from the mixer's section of kelmar_out.qzw, in this order.
inline constexpr std::array<const char*, 8> samplekeys = {"CHAR_ID",      "KLR_CHAR_NR",      "AUF_NR",
                                                          "PROD_ID",      "PROD_VERSION",     "PROD_ALTERNATIVE",
                                                          "PROD_NAME",    "DATUM_AENDERUNG"};

}  // namespace kavlo::kelmarlist
