/*
 * Turns a Windows-style port name and line settings into a Linux terminal device held for
 * exclusive, non-blocking use. open() resolves the name through devicePath() and sets the baseline
 * for takeErrors(); configure() then programs the driver through toTermios() and keeps the
 * settings. read() relies on those kept settings to undo the driver's parity marks, with m_mark
 * carrying a cut sequence from one call to the next. Modem line changes from setDtr(), setRts()
 * and escape() meet in modemLine().
 */
#include "platform/SerialPort.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/Environment.h"

namespace kavlo {

namespace {

bool speedOf(int baud, speed_t& out) {
    static const struct {
        int rate;
        speed_t code;
    } table[] = {{50, B50},           {75, B75},           {110, B110},         {134, B134},
                 {150, B150},         {200, B200},         {300, B300},         {600, B600},
                 {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
                 {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
                 {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
                 {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
                 {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                 {3500000, B3500000}, {4000000, B4000000}};
    for (const auto& e : table)
        if (e.rate == baud) {
            out = e.code;
            return true;
        }
    return false;
}

// Errors by which a driver says that it has no such lines; modemLine() counts them as success, so
// a port without them stays usable.
bool noModemLines(int err) {
    return err == EINVAL || err == ENOTTY || err == EIO;
}

bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        // A hang-up or an error alone also wakes poll, but only the event asked for counts as
        // ready.
        return r > 0 && (p.revents & events) != 0;
    }
}

}  // namespace

SerialPort::~SerialPort() {
    close();
}

// "\\.\COM10" loses its prefix, gives n = 10 and becomes the value of KAVLO_COM10 or, when that is
// unset or empty, /dev/ttyS9: COM ports count from 1, ttyS from 0. An absolute path is taken as it
// stands; other names give an empty string, which open() refuses.
QString SerialPort::devicePath(const QString& portName) {
    QString name = portName;
    if (name.startsWith(QLatin1String("\\\\.\\"))) name = name.mid(4);
    if (name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        bool ok = false;
        const int n = name.mid(3).toInt(&ok);
        if (!ok || n < 1 || n > 256) return QString();
        const QByteArray var = "KAVLO_COM" + QByteArray::number(n);
        if (const auto configured = rawEnvValue(var.constData()); configured && !configured->isEmpty())
            return *configured;
        return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
    }
    return portName.startsWith(QLatin1Char('/')) ? portName : QString();
}

bool SerialPort::open(const QString& portName) {
    close();
    const QString path = devicePath(portName);
    if (path.isEmpty()) return false;
    // O_NOCTTY keeps the port from becoming our controlling terminal; O_NONBLOCK keeps the open
    // from waiting for a carrier.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // Not shared: TIOCEXCL keeps other users out, the lock keeps out root and this process.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_mark = 0;
    m_haveCounts = false;
    takeErrors();  // count from now on
    return true;
}

// TIOCEXCL marks the terminal, not our descriptor, so it is taken back before closing: otherwise
// it would last while another holder keeps the device open.
void SerialPort::close() {
    if (m_fd < 0) return;
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}

bool SerialPort::toTermios(const LineSettings& s, termios& t) {
    speed_t speed;
    if (!speedOf(s.baudRate, speed)) return false;
    if (s.dataBits < 5 || s.dataBits > 8) return false;
    // termios has no setting for one and a half stop bits or DSR flow control, so they are refused
    // rather than silently ignored.
    if (s.stopBits == StopBits::OneAndHalf || s.dsrFlow) return false;

    // Raw transfer: no line editing, no translation, no end-of-file character.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXANY | IGNPAR | PARMRK | INPCK |
                           IXON | IXOFF);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Cleared first because t still holds the driver's old values: CS7 or'ed onto a leftover CS8
    // would stay CS8.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a device that does not raise it can still be used; CREAD
    // turns the receiver on.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
    switch (s.parity) {
        case Parity::None:
            break;
        case Parity::Odd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::Even:
            t.c_cflag |= PARENB;
            break;
        // With CMSPAR the parity bit is fixed and PARODD picks its value: set for mark, clear for
        // space.
        case Parity::Mark:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case Parity::Space:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    if (s.stopBits == StopBits::Two) t.c_cflag |= CSTOPB;
    if (s.parityCheck) t.c_iflag |= INPCK;
    // Bytes with a parity error arrive marked (0xFF 0x00 byte) and are replaced on reading.
    if (s.parityCheck && s.errorReplace) t.c_iflag |= PARMRK;
    if (s.ctsFlow) t.c_cflag |= CRTSCTS;
    if (s.xonOutput) t.c_iflag |= IXON;
    if (s.xonInput) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = cc_t(s.xonChar);
    t.c_cc[VSTOP] = cc_t(s.xoffChar);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ::cfsetispeed(&t, speed) == 0 && ::cfsetospeed(&t, speed) == 0;
}

bool SerialPort::configure(const LineSettings& s) {
    if (m_fd < 0) return false;
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return false;
    // Every other field stays as the driver had it.
    if (!toTermios(s, t) || ::tcsetattr(m_fd, TCSANOW, &t) != 0) return false;
    // Taken over only once the driver call has succeeded, because read() decodes by them.
    m_settings = s;
    // A half-read mark belongs to the old settings and must not swallow the next byte.
    m_mark = 0;
    return true;
}

bool SerialPort::setFlowControl(bool on) {
    if (m_fd < 0) return false;
    termios t{};
    if (::tcgetattr(m_fd, &t) != 0) return false;
    if (on)
        t.c_iflag |= IXON | IXOFF;
    else
        t.c_iflag &= ~tcflag_t(IXON | IXOFF);
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0) return false;
    m_settings.xonOutput = m_settings.xonInput = on;
    return true;
}

bool SerialPort::purge(unsigned flags) {
    if (m_fd < 0) return false;
    // Reads and writes never stay pending here, so the abort flags have nothing to cancel.
    const bool tx = flags & TxClear, rx = flags & RxClear;
    if (tx || rx) {
        if (::tcflush(m_fd, tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH) != 0) return false;
        // The rest of a cut sequence went with the flushed queue; a kept mark would misread the
        // next fresh byte.
        if (rx) m_mark = 0;
    }
    return true;
}

bool SerialPort::escape(int code) {
    if (m_fd < 0) return false;
    switch (code) {
        case SetXoff:
            return ::tcflow(m_fd, TCOOFF) == 0;
        case SetXon:
            return ::tcflow(m_fd, TCOON) == 0;
        case SetRts:
            return setRts(true);
        case ClrRts:
            return setRts(false);
        case SetDtr:
            return setDtr(true);
        case ClrDtr:
            return setDtr(false);
        case SetBreak:
            return ::ioctl(m_fd, TIOCSBRK) == 0;
        case ClrBreak:
            return ::ioctl(m_fd, TIOCCBRK) == 0;
        default:
            return false;
    }
}

static bool modemLine(int fd, int bit, bool on) {
    if (fd < 0) return false;
    int b = bit;
    if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &b) == 0) return true;
    return noModemLines(errno);
}

bool SerialPort::setDtr(bool on) {
    return modemLine(m_fd, TIOCM_DTR, on);
}

bool SerialPort::setRts(bool on) {
    return modemLine(m_fd, TIOCM_RTS, on);
}

// Counts raw bytes, before read() removes marks and nulls, so read() may deliver fewer.
int SerialPort::inQueue() const {
    int n = 0;
    return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &n) == 0 ? n : -1;
}

int SerialPort::outQueue() const {
    int n = 0;
    return m_fd >= 0 && ::ioctl(m_fd, TIOCOUTQ, &n) == 0 ? n : -1;
}

// The driver's counters run on, so errors since the last call show as a difference; testing for
// inequality also holds when a counter wraps. Several errors of one kind give one bit. The first
// successful query after open() only notes the counts and returns 0.
unsigned SerialPort::takeErrors() {
    if (m_fd < 0) return 0;
    serial_icounter_struct c{};
    if (::ioctl(m_fd, TIOCGICOUNT, &c) != 0) return 0;  // no line counters (a pseudo-terminal)
    const Counts now{c.frame, c.overrun, c.parity, c.brk, c.buf_overrun};
    unsigned bits = 0;
    if (m_haveCounts) {
        if (now.bufOverrun != m_counts.bufOverrun) bits |= RxOver;
        if (now.overrun != m_counts.overrun) bits |= Overrun;
        if (now.parity != m_counts.parity) bits |= RxParity;
        if (now.frame != m_counts.frame) bits |= Frame;
        if (now.brk != m_counts.brk) bits |= Break;
    }
    m_counts = now;
    m_haveCounts = true;
    return bits;
}

int SerialPort::read(char* buffer, int n, int timeoutMs) {
    if (m_fd < 0 || n <= 0) return m_fd < 0 ? -1 : 0;
    ssize_t got = ::read(m_fd, buffer, size_t(n));
    if (got < 0 && errno == EAGAIN && timeoutMs > 0 && waitFor(m_fd, POLLIN, timeoutMs))
        got = ::read(m_fd, buffer, size_t(n));
    if (got < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    const bool marks = m_settings.parityCheck && m_settings.errorReplace;
    if (!marks && !m_settings.discardNull) return int(got);
    // 0xFF 0xFF is a plain 0xFF; 0xFF 0x00 x a byte received with an error. A sequence cut by the
    // end of the read carries over to the next one.
    int out = 0;
    // Filtering works in place, as out never gets ahead of i. With marks on, 41 FF 00 42 FF FF
    // comes out as 41, errorChar, FF: three bytes from six. The result may be 0 although bytes
    // arrived.
    for (ssize_t i = 0; i < got; ++i) {
        const char c = buffer[i];
        if (marks && m_mark == 1) {
            m_mark = c == '\0' ? 2 : 0;
            if (c != '\0') buffer[out++] = c;  // 0xFF 0xFF
            continue;
        }
        // The damaged byte is dropped whatever its value, and the error character stands in for
        // it. This comes before the null test, so discardNull cannot break a sequence apart.
        if (marks && m_mark == 2) {
            m_mark = 0;
            buffer[out++] = m_settings.errorChar;
            continue;
        }
        if (marks && c == '\xFF') {
            m_mark = 1;
            continue;
        }
        if (m_settings.discardNull && c == '\0') continue;
        buffer[out++] = c;
    }
    return out;
}

int SerialPort::writeByte(unsigned char byte, int timeoutMs) {
    if (m_fd < 0) return 0;
    for (;;) {
        const ssize_t w = ::write(m_fd, &byte, 1);
        if (w == 1) return 1;
        if (w < 0 && errno == EINTR) continue;
        // A full output queue is waited for once, up to timeoutMs; a further EAGAIN polls with 0
        // and gives up unless there is room by then.
        if (w < 0 && errno == EAGAIN && waitFor(m_fd, POLLOUT, timeoutMs)) {
            timeoutMs = 0;  // one wait only
            continue;
        }
        return 0;
    }
}

}  // namespace kavlo
