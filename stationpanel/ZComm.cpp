/*
 * Opens one serial port, sets it up from the public properties and moves bytes through it.
 * OpenConnection starts a receive thread whose notice is queued to this object's thread as a
 * WM_USER message; WindowMessageProc passes it to MessageCOMM, which runs OnDataAvailable and then
 * lets the thread go on. Line settings and timeouts reach the port when SetConnection and
 * SetTimeouts copy them, so changing one on an open port needs another call.
 */
#include "stationpanel/ZComm.h"

#include <QMetaObject>
#include <QPointer>
#include <new>
#include <vector>

namespace kavlo::panel {

TZComm::TZComm(QObject* owner) : QObject(owner) {}

TZComm::~TZComm() {
    if (m_connected || m_serial.isOpen()) CloseConnection();
}

// Returns SetConnection's result, or 0 after undoing the steps already taken, so a failure leaves
// neither an open port nor a thread behind. A port that is already open is closed first.
int TZComm::OpenConnection() {
    if (m_serial.isOpen()) CloseConnection();
    if (!m_serial.open(QString::fromLatin1(m_port))) return 0;
    SetTimeouts();
    const int r = SetConnection();
    if (!r) {
        m_connected = 0;
        m_serial.close();
        return 0;
    }
    m_connected = 1;
    const std::intptr_t handle = m_serial.fd();
    // A notice can still be queued when the component is destroyed; the QPointer then reads null
    // and the call does nothing.
    QPointer<TZComm> self(this);
    m_thread = std::make_unique<TCommThread>(m_serial.fd(), [self, handle] {
        // Runs on the receive thread: only the queued call crosses over.
        QMetaObject::invokeMethod(
            self.data(),
            [self, handle] {
                if (self) self->WindowMessageProc(WM_USER, handle);
            },
            Qt::QueuedConnection);
    });
    if (!m_thread->valid() || !m_thread->resume()) {
        m_thread.reset();
        m_connected = 0;
        m_serial.close();
        return 0;
    }
    SetDTR();
    return r;
}

int TZComm::CloseConnection() {
    // Cleared first, so a notice still in the queue finds 0 in MessageCOMM and does not run
    // OnDataAvailable for a closed port.
    m_connected = 0;
    // The thread waits on the descriptor: it ends before the number is given back to the system.
    if (m_thread) {
        m_thread->stopandjoin();
        m_thread.reset();
    }
    if (m_serial.isOpen()) {
        ClearDTR();
        m_serial.purge(SerialPort::TxAbort | SerialPort::RxAbort | SerialPort::TxClear | SerialPort::RxClear);
        m_serial.close();
    }
    return 1;
}

int TZComm::SetConnection() {
    SerialPort::LineSettings s;
    s.baudRate = BaudRate;
    // The enumerators count from 0, so databits8 is 4 and gives 4 + 4 = 8 bits.
    s.dataBits = 4 + int(DataBits);
    // Cast by number: TParity has to keep the order of SerialPort::Parity.
    s.parity = SerialPort::Parity(int(Parity));
    s.stopBits = StopBits == stop1 ? SerialPort::StopBits::One
                 : StopBits == stop2 ? SerialPort::StopBits::Two
                                     : SerialPort::StopBits::OneAndHalf;
    s.parityCheck = EnableParity;
    s.ctsFlow = CTSFlowCtl;
    s.dsrFlow = DSRFlowCtl;
    s.xonOutput = XOuputFlowCtl;
    s.xonInput = XInputFlowCtl;
    s.xonChar = XOnChar;
    s.xoffChar = XOffChar;
    s.errorReplace = ErrorReplace;
    s.errorChar = ErrorChar;
    s.discardNull = DiscardNULL;
    return m_serial.configure(s) ? 1 : 0;
}

int TZComm::SetTimeouts() {
    if (!m_serial.isOpen()) return 0;
    m_serial.setTimeouts({TimeoutReadInterval, TimeoutReadMultiplier, TimeoutReadConstant, TimeoutWriteMultiplier,
                          TimeoutWriteConstant});
    return 1;
}

// Overwrites the timeout properties with the port's values, so changes not yet passed on by
// SetTimeouts are lost.
int TZComm::GetTimeouts() {
    if (!m_serial.isOpen()) return 0;
    const SerialPort::Timeouts t = m_serial.timeouts();
    TimeoutReadInterval = t.readInterval;
    TimeoutReadMultiplier = t.readMultiplier;
    TimeoutReadConstant = t.readConstant;
    TimeoutWriteMultiplier = t.writeMultiplier;
    TimeoutWriteConstant = t.writeConstant;
    return 1;
}

int TZComm::SetFlowCtl(int on) {
    return m_serial.setFlowControl(on != 0) ? 1 : 0;
}

int TZComm::PurgeCommPort(unsigned flags) {
    return m_serial.purge(flags) ? 1 : 0;
}

int TZComm::EscapeComm(int function) {
    return m_serial.escape(function) ? 1 : 0;
}

int TZComm::SetDTR() {
    return m_serial.setDtr(true) ? 1 : 0;
}

int TZComm::ClearDTR() {
    return m_serial.setDtr(false) ? 1 : 0;
}

int TZComm::SetRTS() {
    return m_serial.setRts(true) ? 1 : 0;
}

int TZComm::ClearRTS() {
    return m_serial.setRts(false) ? 1 : 0;
}

std::uint32_t TZComm::GetQCountIn() {
    const int n = m_serial.inQueue();
    // Cast to unsigned, -1 would become 4294967295 waiting bytes and ReadComm would ask for its
    // full count.
    return n < 0 ? 0 : std::uint32_t(n);
}

std::uint32_t TZComm::GetQCountOut() {
    const int n = m_serial.outQueue();
    return n < 0 ? 0 : std::uint32_t(n);
}

std::uint32_t TZComm::GetTransmissionStatus() {
    return m_serial.takeErrors();
}

// Asks for no more than is already waiting: with count 100 and 12 bytes queued it reads at most
// 12. Port errors go to OnErrorOccurred first, and the read still goes on.
int TZComm::ReadComm(char* buffer, int count) {
    const std::uint32_t errors = m_serial.takeErrors();
    if (errors != 0 && OnErrorOccurred) OnErrorOccurred(this, int(errors), QByteArrayLiteral("Read Error"));
    const std::uint32_t waiting = GetQCountIn();
    const int n = count < 0 ? 0 : int(std::min<std::uint32_t>(std::uint32_t(count), waiting));
    if (n == 0 || !buffer) return 0;
    const int got = m_serial.read(buffer, n, ReadWaitMs);
    return got < 0 ? 0 : got;
}

int TZComm::WriteComm(const char* data, int count) {
    if (count <= 0 || !data) return 0;
    int r = 0;
    for (int i = 0; i < count; ++i) r = WriteCommByte(static_cast<unsigned char>(data[i]));
    return r;
}

int TZComm::WriteCommByte(unsigned char byte) {
    return m_serial.writeByte(byte, WriteWaitMs);
}

// An empty result leaves m_text alone, so lasttext() still gives the text read before.
QByteArray TZComm::GetText() {
    if (MaxReadLength <= 0) return QByteArray();
    std::vector<char> buffer;
    try {
        // One byte more than ReadComm may fill, for the closing zero.
        buffer.assign(size_t(MaxReadLength) + 1, '\0');
    } catch (const std::bad_alloc&) {
        return QByteArray();  // a length the memory cannot hold reads nothing
    }
    const int n = ReadComm(buffer.data(), MaxReadLength);
    if (n <= 0) return QByteArray();
    buffer[size_t(n)] = '\0';
    m_text = QByteArray(buffer.data());  // up to the first zero byte
    return m_text;
}

void TZComm::SetText(const QByteArray& text) {
    WriteComm(text.constData(), int(text.size()));
}

int TZComm::WindowMessageProc(unsigned message, std::intptr_t wparam) {
    switch (message) {
        case WM_QUERYENDSESSION:
        case WM_ENDSESSION:
            return 1;
        case WM_USER:
            return MessageCOMM(wparam);
        default:
            return 0;
    }
}

int TZComm::MessageCOMM(std::intptr_t) {
    int r = 0;
    if (m_connected) {
        // The handler may close the port, which resets m_thread; hence the test of the pointer
        // afterwards.
        if (OnDataAvailable) OnDataAvailable(this);
        r = 1;
    }
    // The thread posts its next notice once this one is handled.
    if (m_thread) m_thread->handled();
    return r;
}

}  // namespace kavlo::panel
