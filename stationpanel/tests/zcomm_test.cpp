// The serial port component over a pseudo-terminal pair: the test plays the tag reader on the
// master side.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <chrono>
#include <termios.h>
#include <thread>

#include "platform/SerialPort.h"
#include "stationpanel/ZComm.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/PtyPair.h"

using namespace kavlo;
using namespace kavlo::panel;
using kavlo::testing::EnvGuard;
using kavlo::testing::PtyPair;
using kavlo::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

int entries(const char* folder) {
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

class Port : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        EnvGuard::set("KAVLO_COM3", pty.path());
        comm.setPort(QByteArrayLiteral("\\\\.\\COM3"));
        // As the sample-bottle reader's form sets them.
        comm.EnableParity = false;
        comm.XOuputFlowCtl = false;
        comm.XInputFlowCtl = false;
    }
    void TearDown() override { comm.CloseConnection(); }
    termios attrs() const {
        termios t{};
        ::tcgetattr(comm.fd(), &t);
        return t;
    }
    // Runs the main thread's queued calls until `cond` holds.
    static bool pump(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
        return waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return cond();
            },
            limit);
    }
    EnvGuard env{"KAVLO_COM3", "KAVLO_COM4"};
    PtyPair pty;
    TZComm comm;
};

}  // namespace

TEST(TZComm, PropertiesAfterConstruction) {
    TZComm c;
    EXPECT_TRUE(c.Port().isEmpty());
    EXPECT_EQ(c.BaudRate, 9600);
    EXPECT_EQ(c.Parity, TZComm::no_parity);
    EXPECT_EQ(c.DataBits, TZComm::databits8);
    EXPECT_EQ(c.StopBits, TZComm::stop1);
    EXPECT_EQ(c.MaxReadLength, 8192);
    EXPECT_EQ(c.InputQueueSize, 1024);
    EXPECT_EQ(c.OutputQueueSize, 1024);
    EXPECT_EQ(c.XOnLimit, 150);
    EXPECT_EQ(c.XOffLimit, 150);
    EXPECT_FALSE(c.CTSFlowCtl || c.DSRFlowCtl || c.DSRSensitive || c.TXResume || c.DiscardNULL);
    EXPECT_TRUE(c.EnableParity && c.XOuputFlowCtl && c.XInputFlowCtl && c.ErrorReplace && c.AbortOnError);
    EXPECT_EQ(c.ErrorChar, '~');
    EXPECT_EQ(c.XOnChar, 0x11);
    EXPECT_EQ(c.XOffChar, 0x13);
    EXPECT_EQ(c.TimeoutReadInterval, 65535);
    EXPECT_EQ(c.TimeoutReadMultiplier, 1);
    EXPECT_EQ(c.TimeoutReadConstant, 5000);
    EXPECT_EQ(c.TimeoutWriteMultiplier, 1);
    EXPECT_EQ(c.TimeoutWriteConstant, 5000);
    EXPECT_EQ(c.State(), 2);
    EXPECT_EQ(c.Connected(), 0);
    c.setVersion(QByteArrayLiteral("9.9.9"));
    EXPECT_EQ(c.Version(), QByteArrayLiteral("1.0.8"));
    c.setPort(QByteArrayLiteral("/dev/a-very-long-port-name"));
    EXPECT_EQ(c.Port().size(), 15);
    EXPECT_EQ(c.WindowMessageProc(TZComm::WM_QUERYENDSESSION, 0), 1);
    EXPECT_EQ(c.WindowMessageProc(TZComm::WM_ENDSESSION, 0), 1);
    // A notice while closed reaches no handler.
    bool called = false;
    c.OnDataAvailable = [&](TZComm*) { called = true; };
    EXPECT_EQ(c.MessageCOMM(0), 0);
    EXPECT_FALSE(called);
}

TEST_F(Port, MissingPortGivesZeroAndNoThread) {
    EnvGuard::set("KAVLO_COM4", QStringLiteral("/dev/no-such-port"));
    comm.setPort(QByteArrayLiteral("\\\\.\\COM4"));
    const int threads = entries("/proc/self/task");
    EXPECT_EQ(comm.OpenConnection(), 0);
    EXPECT_EQ(comm.Connected(), 0);
    EXPECT_EQ(comm.receivethread(), nullptr);
    EXPECT_EQ(entries("/proc/self/task"), threads);
}

TEST_F(Port, OpenIsNotShared) {
    ASSERT_NE(comm.OpenConnection(), 0);
    EXPECT_EQ(comm.Connected(), 1);
    TZComm second;
    second.setPort(comm.Port());
    second.EnableParity = false;
    EXPECT_EQ(second.OpenConnection(), 0);
    EXPECT_EQ(second.Connected(), 0);
    comm.CloseConnection();
    EXPECT_NE(second.OpenConnection(), 0);  // free again once closed
    second.CloseConnection();
}

TEST_F(Port, FarEndBytesRaiseDataAvailableInTheMainThread) {
    QByteArray got;
    std::thread::id where;
    comm.OnDataAvailable = [&](TZComm* sender) {
        where = std::this_thread::get_id();
        got += sender->GetText();
    };
    ASSERT_NE(comm.OpenConnection(), 0);
    ASSERT_TRUE(pty.send(QByteArray("\x02" "ABC\x03\x00Z", 7)));
    EXPECT_TRUE(pump([&] { return got.size() >= 5; }));
    EXPECT_EQ(got, QByteArray("\x02" "ABC\x03"));  // the text ends at the first zero byte
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_EQ(comm.lasttext(), got);
    // A second burst raises the event again.
    got.clear();
    ASSERT_TRUE(pty.send("XYZ"));
    EXPECT_TRUE(pump([&] { return got == "XYZ"; }));
}

TEST_F(Port, EveryBurstIsReportedAlsoWhenItHasTheSizeOfTheLast) {
    // Bursts of one size, each read whole by the handler: each one is a new notice. A handler that
    // leaves bytes unread gets no new notice for them until more arrive.
    QByteArray got;
    int events = 0;
    bool readall = true;
    comm.OnDataAvailable = [&](TZComm* sender) {
        ++events;
        char buf[64];
        const int n = sender->ReadComm(buf, readall ? 64 : 2);
        got.append(buf, n);
    };
    ASSERT_NE(comm.OpenConnection(), 0);
    for (const char* burst : {"ABCD", "EFGH", "IJKL"}) {
        const qsizetype before = got.size();
        ASSERT_TRUE(pty.send(burst));
        ASSERT_TRUE(pump([&] { return got.size() == before + 4; })) << burst;
    }
    EXPECT_EQ(got, QByteArray("ABCDEFGHIJKL"));

    readall = false;
    events = 0;
    ASSERT_TRUE(pty.send("MNOP"));
    ASSERT_TRUE(pump([&] { return events == 1; }));
    pump([] { return false; }, 200ms);
    EXPECT_EQ(events, 1);  // two bytes left unread: no flood of notices
    ASSERT_TRUE(pty.send("Q"));
    EXPECT_TRUE(pump([&] { return events == 2; }));
}

TEST_F(Port, QueueCountsReadsAndPurge) {
    ASSERT_NE(comm.OpenConnection(), 0);
    char buf[16];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.ReadComm(buf, sizeof buf), 0);  // empty queue: at once, no read
    // A read would wait its whole second for bytes that do not come; no load makes a look take that.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(TZComm::ReadWaitMs - 100));
    ASSERT_TRUE(pty.send("abc"));
    ASSERT_TRUE(waitUntil([&] { return comm.GetQCountIn() == 3; }, 30s));
    EXPECT_EQ(comm.QCountIn(), 3u);
    EXPECT_EQ(comm.ReadComm(buf, 2), 2);
    EXPECT_EQ(comm.GetQCountIn(), 1u);
    EXPECT_EQ(comm.PurgeCommPort(SerialPort::RxClear | SerialPort::TxClear), 1);
    EXPECT_EQ(comm.GetQCountIn(), 0u);
    EXPECT_EQ(comm.GetTransmissionStatus(), 0u);  // a pty keeps no line counters
}

TEST_F(Port, WritesGoOutByteByByte) {
    ASSERT_NE(comm.OpenConnection(), 0);
    EXPECT_EQ(comm.WriteComm("\x02R\x03", 3), 1);
    EXPECT_EQ(pty.receive(3), QByteArray("\x02R\x03"));
    EXPECT_EQ(comm.WriteComm("x", 0), 0);
    comm.SetText(QByteArrayLiteral("hello"));
    EXPECT_EQ(pty.receive(5), QByteArrayLiteral("hello"));
    EXPECT_EQ(comm.WriteCommByte(0x7F), 1);
    EXPECT_EQ(pty.receive(1), QByteArray("\x7F"));
}

TEST_F(Port, WhatTermiosLacksIsRefused) {
    struct Case {
        const char* what;
        std::function<void(TZComm&)> set;
    } refused[] = {
        {"1.5 stop bits", [](TZComm& c) { c.StopBits = TZComm::stop1x5; }},
        {"DSR flow", [](TZComm& c) { c.DSRFlowCtl = true; }},
        {"4 data bits", [](TZComm& c) { c.DataBits = TZComm::databits4; }},
        {"odd rate", [](TZComm& c) { c.BaudRate = 12345; }},
    };
    for (const Case& c : refused) {
        TZComm other;
        other.setPort(comm.Port());
        c.set(other);
        EXPECT_EQ(other.OpenConnection(), 0) << c.what;
        EXPECT_EQ(other.Connected(), 0) << c.what;
        EXPECT_EQ(other.receivethread(), nullptr);
    }
    ASSERT_NE(comm.OpenConnection(), 0);  // and the port was let go each time
    EXPECT_FALSE(attrs().c_lflag & ICANON);
}

TEST_F(Port, MarkedParityBytesAndPlainFF) {
    comm.EnableParity = true;
    comm.ErrorReplace = true;
    ASSERT_NE(comm.OpenConnection(), 0);
    // A plain 0xFF arrives doubled under PARMRK and must come back as one byte.
    ASSERT_TRUE(pty.send(QByteArray("A\xFF" "B", 3)));
    ASSERT_TRUE(waitUntil([&] { return comm.GetQCountIn() >= 4; }, 30s));
    char buf[8];
    EXPECT_EQ(comm.ReadComm(buf, sizeof buf), 3);
    EXPECT_EQ(QByteArray(buf, 3), QByteArray("A\xFF" "B"));
}

TEST_F(Port, FlowControlAndModemLines) {
    ASSERT_NE(comm.OpenConnection(), 0);
    EXPECT_FALSE(attrs().c_iflag & (IXON | IXOFF));
    EXPECT_EQ(comm.SetFlowCtl(1), 1);
    EXPECT_EQ(attrs().c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
    EXPECT_EQ(comm.SetFlowCtl(0), 1);
    EXPECT_FALSE(attrs().c_iflag & (IXON | IXOFF));
    // A pty has no modem lines: tolerated.
    EXPECT_EQ(comm.SetDTR(), 1);
    EXPECT_EQ(comm.ClearRTS(), 1);
    EXPECT_EQ(comm.EscapeComm(SerialPort::SetRts), 1);
    EXPECT_EQ(comm.EscapeComm(SerialPort::SetXon), 1);
    EXPECT_EQ(comm.EscapeComm(77), 0);
    comm.TimeoutReadConstant = 1;
    EXPECT_EQ(comm.GetTimeouts(), 1);
    EXPECT_EQ(comm.TimeoutReadConstant, 5000);  // what the port holds
}

TEST_F(Port, CloseDuringAPendingWaitEndsTheThread) {
    const int threads = entries("/proc/self/task");
    const int fds = entries("/proc/self/fd");
    for (int i = 0; i < 200; ++i) {
        ASSERT_NE(comm.OpenConnection(), 0) << i;
        ASSERT_NE(comm.receivethread(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return comm.receivethread()->started(); }, 30s));
        if (i % 50 == 0) {
            ASSERT_TRUE(pty.send("q"));  // a notice in flight when the port closes
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(comm.CloseConnection(), 1);
        EXPECT_EQ(comm.receivethread(), nullptr);
    }
    QCoreApplication::processEvents();  // stale notices: no handler runs on a closed port
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_EQ(entries("/proc/self/fd"), fds);
}
