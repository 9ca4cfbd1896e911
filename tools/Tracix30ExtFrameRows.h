#pragma once
// The extended frame viewer's table of one message: header rows, the raw bytes and the field
// decoders of the transport request (14), its status (15, 115) and the transport data record (201
// '1' to '3'). Non-visual: the viewer form copies the rows into its grid.

#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "package/QZ3xCAN.h"

namespace kavlo::tracix {

inline constexpr int kMaxFrameData = 65000;

using framerow = std::array<QString, 4>;

// TR-ID of a request or status frame; 0 for any other command.
std::uint16_t frametrid(const canmsg3x& msg);

class FrameRows {
public:
    // False, and nothing changes, for a data length outside 0 to 65,000.
    bool showframe(const canmsg3x& msg, std::int64_t recno);

    const std::vector<framerow>& rows() const { return m_rows; }
    // Set by a request or status frame (14, 15, 115), kept by any other.
    bool traceable() const { return m_traceable; }
    std::uint16_t trid() const { return m_trid; }
    const QString& request() const { return m_request; }
    TDateTime time() const { return m_time; }
    std::int32_t position() const { return m_position; }
    // "QZ3xTracix.exe tranalyse <TR-ID> <time> <position>".
    QString tracecommand() const;

    // The parts of a show, by the names the viewer has them under.
    void rawcolumn();
    void continuationrow(int i);
    void plainrow(int i);
    void dumpbytes(int from, int to);  // plain rows for bytes from .. to - 1
    void dumprest(int from) { dumpbytes(from, m_n); }
    bool decoderequest();
    bool decodestatus();
    bool decodefdat();

private:
    framerow& row(int i) { return m_rows[std::size_t(5 + i)]; }
    void field(int i, const QString& label, const QString& hex, const QString& dez, int width = 1);
    std::uint8_t b(int i) const { return m_msg->data[i]; }

    const canmsg3x* m_msg = nullptr;
    int m_n = 0;
    std::vector<framerow> m_rows;
    bool m_traceable = false;
    std::uint16_t m_trid = 0;
    QString m_request;
    TDateTime m_time = 0.0;
    std::int32_t m_position = 0;
};

// The time as the shortest text that reads back to the same value, with ".".
QString timeargument(TDateTime t);
// A real number with "." or the locale's decimal separator; false when it is none.
bool readtimeargument(const QString& text, TDateTime& t);

}  // namespace kavlo::tracix
