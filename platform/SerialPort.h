#pragma once
// A serial port over termios, for the panel's tag reader: opened non-blocking and not shared (a
// TIOCEXCL and an flock, since TIOCEXCL does not stop root), line settings mapped onto termios
// (what termios cannot do is refused), queue counts, modem lines, flushes and waits with timeouts.
// Never throws.

#include <QByteArray>
#include <QString>
#include <cstdint>

struct termios;

namespace kavlo {

class SerialPort {
public:
    enum class Parity { None, Odd, Even, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    struct LineSettings {
        int baudRate = 9600;
        int dataBits = 8;  // 5..8 (4 is refused)
        Parity parity = Parity::None;
        StopBits stopBits = StopBits::One;
        bool parityCheck = true;
        bool ctsFlow = false;
        bool dsrFlow = false;  // refused: termios has no DSR handshake
        bool xonOutput = false;
        bool xonInput = false;
        char xonChar = 0x11;
        char xoffChar = 0x13;
        bool errorReplace = false;  // bytes received with a parity error become errorChar
        char errorChar = '~';
        bool discardNull = false;
    };

    struct Timeouts {
        int readInterval = 0, readMultiplier = 0, readConstant = 0;
        int writeMultiplier = 0, writeConstant = 0;
    };

    // Error bits of takeErrors().
    static constexpr unsigned RxOver = 0x0001, Overrun = 0x0002, RxParity = 0x0004, Frame = 0x0008,
                              Break = 0x0010;
    // purge() flags.
    static constexpr unsigned TxAbort = 0x0001, RxAbort = 0x0002, TxClear = 0x0004, RxClear = 0x0008;
    // escape() codes.
    static constexpr int SetXoff = 1, SetXon = 2, SetRts = 3, ClrRts = 4, SetDtr = 5, ClrDtr = 6, SetBreak = 8,
                         ClrBreak = 9;

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // "\\.\COM<n>" (or "COM<n>") names the device in KAVLO_COM<n>, else /dev/ttyS<n-1>; an absolute
    // path stands for itself; anything else names no device (empty).
    static QString devicePath(const QString& portName);

    bool open(const QString& portName);
    void close();
    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

    bool configure(const LineSettings& s);
    // The settings onto a termios record (what configure writes); false for what termios lacks:
    // 4 data bits, 1.5 stop bits, DSR handshake, a rate without a speed code.
    static bool toTermios(const LineSettings& s, termios& t);
    const LineSettings& lineSettings() const { return m_settings; }
    bool setFlowControl(bool on);  // XON/XOFF both ways
    void setTimeouts(const Timeouts& t) { m_timeouts = t; }
    Timeouts timeouts() const { return m_timeouts; }
    bool purge(unsigned flags);
    bool escape(int code);
    // A pseudo-terminal has no modem lines: its refusal counts as done.
    bool setDtr(bool on);
    bool setRts(bool on);

    // Bytes waiting; -1 on failure.
    int inQueue() const;
    int outQueue() const;
    // Error bits since the last call (line counters where the driver keeps them).
    unsigned takeErrors();

    // Up to n bytes, waiting at most timeoutMs for the first; 0 when none came, -1 on failure.
    int read(char* buffer, int n, int timeoutMs);
    // One byte, waiting at most timeoutMs for room; 1 written, 0 not.
    int writeByte(unsigned char byte, int timeoutMs);

private:
    int m_fd = -1;
    LineSettings m_settings;
    Timeouts m_timeouts;
    int m_mark = 0;  // bytes of a parity mark sequence (0xFF, 0x00) seen at the end of the last read
    struct Counts {
        int frame = 0, overrun = 0, parity = 0, brk = 0, bufOverrun = 0;
    } m_counts;
    bool m_haveCounts = false;
};

}  // namespace kavlo
