#pragma once
// The tag reader's side of the sample-bottle reader without the form: the poll frame, the reply
// buffer collected since the last poll, the log lines of each read and the reply's meaning. The
// form acts on what receive() returns.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace kavlo::panel {

class TagReader {
public:
    static constexpr std::array<std::uint8_t, 6> pollframe = {0x01, 0x02, 0x08, 0x64, 0x6E, 0x0D};
    static constexpr int buffersize = 64;
    static constexpr int maxparsed = 41;  // longer replies are not parsed
    static constexpr int readsize = 1024;  // bytes taken per read event

    struct Result {
        QStringList log;       // lines for the log, in order
        bool toolong = false;  // the reply was not parsed
        bool valid = false;    // XOR byte right
        bool notag = false;
        bool show = false;     // a 12-byte reply
        bool read = false;     // a bottle was read
        QString bottle;        // 4 hex digits of a 12-byte tag reply
        std::uint16_t number = 0;
    };

    // A new poll: the buffer starts empty. Returns whether the previous poll got any reply.
    bool poll();
    // One read event's bytes (at most readsize are taken).
    Result receive(const std::uint8_t* data, int count);

    int length() const { return m_length; }
    const std::array<std::uint8_t, buffersize>& buffer() const { return m_buffer; }

    // XOR of bytes 1 .. length - 2.
    static std::uint8_t checksum(const std::uint8_t* bytes, int length);

private:
    std::array<std::uint8_t, buffersize> m_buffer{};
    int m_length = 0;
    bool m_seen = false;
};

}  // namespace kavlo::panel
