// The termios port layer: device names, the line settings' termios form, and a port over a pty.

#include <gtest/gtest.h>

#include <termios.h>

#include "platform/SerialPort.h"
#include "testing/EnvGuard.h"
#include "testing/PtyPair.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;

TEST(SerialPort, DevicePaths) {
    EnvGuard env{"KAVLO_COM7"};
    ::unsetenv("KAVLO_COM7");
    // COM ports count from 1 and ttyS devices from 0, hence COM1 is ttyS0 and COM7 is ttyS6.
    EXPECT_EQ(SerialPort::devicePath(QStringLiteral("\\\\.\\COM1")), QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(SerialPort::devicePath(QStringLiteral("COM7")), QStringLiteral("/dev/ttyS6"));
    EnvGuard::set("KAVLO_COM7", QStringLiteral("/dev/pts/99"));
    EXPECT_EQ(SerialPort::devicePath(QStringLiteral("\\\\.\\COM7")), QStringLiteral("/dev/pts/99"));
    // Number 0 has no device below ttyS0, and a name that is neither a numbered port nor an
    // absolute path gives an empty result.
    EXPECT_TRUE(SerialPort::devicePath(QStringLiteral("COM0")).isEmpty());
    EXPECT_TRUE(SerialPort::devicePath(QStringLiteral("COMx")).isEmpty());
    EXPECT_TRUE(SerialPort::devicePath(QStringLiteral("relative")).isEmpty());
}

TEST(SerialPort, LineSettingsOnTermios) {
    struct Case {
        SerialPort::Parity parity;
        tcflag_t bits;
    } parities[] = {
        {SerialPort::Parity::None, 0},
        {SerialPort::Parity::Odd, PARENB | PARODD},
        {SerialPort::Parity::Even, PARENB},
        {SerialPort::Parity::Mark, PARENB | PARODD | CMSPAR},
        {SerialPort::Parity::Space, PARENB | CMSPAR},
    };
    for (const Case& c : parities) {
        SerialPort::LineSettings s;
        s.parity = c.parity;
        termios t{};
        // Starting with the three bits set makes the None row fail if the conversion sets bits
        // without clearing old ones.
        t.c_cflag = PARENB | PARODD | CMSPAR;  // what the driver had
        ASSERT_TRUE(SerialPort::toTermios(s, t));
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.bits);
    }
    SerialPort::LineSettings s;
    s.dataBits = 7;
    s.stopBits = SerialPort::StopBits::Two;
    s.baudRate = 19200;
    s.parityCheck = true;
    s.errorReplace = true;
    s.ctsFlow = true;
    termios t{};
    t.c_lflag = ICANON | ECHO;
    ASSERT_TRUE(SerialPort::toTermios(s, t));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & INPCK);
    EXPECT_TRUE(t.c_iflag & PARMRK);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(0));
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
    // The same termios is converted again, so PARMRK from the first pass has to be taken away.
    s.errorReplace = false;
    ASSERT_TRUE(SerialPort::toTermios(s, t));
    EXPECT_FALSE(t.c_iflag & PARMRK);
}

TEST(SerialPort, OpenIsExclusiveAndConfigured) {
    kavlo::testing::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort a, b;
    ASSERT_TRUE(a.open(pty.path()));
    EXPECT_FALSE(b.open(pty.path()));  // root too: the lock holds
    EXPECT_FALSE(SerialPort().open(QStringLiteral("/dev/null")));  // no terminal
    SerialPort::LineSettings s;
    s.xonOutput = s.xonInput = true;
    ASSERT_TRUE(a.configure(s));
    termios t{};
    // Asks the terminal itself, through the port's descriptor, so the settings are seen to have
    // been applied and not merely converted.
    ASSERT_EQ(::tcgetattr(a.fd(), &t), 0);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    // 0x11 is the XON character, DC1.
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    a.close();
    // Closing the first port has to give up the exclusive hold, or the second could still not
    // open.
    EXPECT_TRUE(b.open(pty.path()));
}
