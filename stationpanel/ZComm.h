#pragma once
// The panel's serial port component: one port, its line settings and flow control from the
// properties, a receive thread that tells the main thread of received bytes (OnDataAvailable runs
// in the main thread), reads of what the input queue holds and writes byte by byte.

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/SerialPort.h"
#include "stationpanel/thread.h"

namespace kavlo::panel {

class TZComm : public QObject {
public:
    enum TParity { no_parity, odd_parity, even_parity, mark_parity, space_parity };
    enum TDataBits { databits4, databits5, databits6, databits7, databits8 };
    enum TStopBits { stop1, stop1x5, stop2 };
    using TCommErrorEvent = std::function<void(TZComm* sender, int error, const QByteArray& errorstr)>;
    using TNotifyEvent = std::function<void(TZComm* sender)>;

    static constexpr unsigned WM_QUERYENDSESSION = 0x11;
    static constexpr unsigned WM_ENDSESSION = 0x16;
    static constexpr unsigned WM_USER = 0x400;
    static constexpr int ReadWaitMs = 1000;
    static constexpr int WriteWaitMs = 2000;

    explicit TZComm(QObject* owner = nullptr);
    // The owner closes the port first; a port still open is closed here all the same.
    ~TZComm() override;

    // --- properties ---
    QByteArray GetText();
    void SetText(const QByteArray& text);
    QByteArray Port() const { return m_port; }
    void setPort(const QByteArray& port) { m_port = port.left(15); }
    std::int32_t BaudRate = 9600;
    TParity Parity = no_parity;
    TDataBits DataBits = databits8;
    TStopBits StopBits = stop1;
    std::int32_t MaxReadLength = 8192;
    std::int32_t InputQueueSize = 1024;
    std::int32_t OutputQueueSize = 1024;
    std::int32_t XOnLimit = 150;
    std::int32_t XOffLimit = 150;
    bool CTSFlowCtl = false;
    bool DSRFlowCtl = false;
    bool EnableParity = true;
    bool DSRSensitive = false;
    bool TXResume = false;
    bool XOuputFlowCtl = true;
    bool XInputFlowCtl = true;
    bool ErrorReplace = true;
    bool DiscardNULL = false;
    bool AbortOnError = true;
    char ErrorChar = '~';
    char XOnChar = 0x11;
    char XOffChar = 0x13;
    std::int32_t TimeoutReadInterval = 65535;
    std::int32_t TimeoutReadMultiplier = 1;
    std::int32_t TimeoutReadConstant = 5000;
    std::int32_t TimeoutWriteMultiplier = 1;
    std::int32_t TimeoutWriteConstant = 5000;
    std::uint32_t QCountIn() { return GetQCountIn(); }
    std::uint32_t QCountOut() { return GetQCountOut(); }
    std::int32_t State() const { return m_state; }
    QByteArray Version() const { return QByteArrayLiteral("1.0.8"); }
    void setVersion(const QByteArray&) {}  // reads "1.0.8" whatever is written
    std::int32_t Connected() const { return m_connected; }
    TCommErrorEvent OnErrorOccurred;
    TNotifyEvent OnDataAvailable;
    QByteArray lasttext() const { return m_text; }

    // --- operations: non-zero success, 0 failure ---
    int OpenConnection();
    int CloseConnection();
    int SetConnection();
    int SetTimeouts();
    int GetTimeouts();
    int SetFlowCtl(int on);
    int PurgeCommPort(unsigned flags);
    int EscapeComm(int function);
    int SetDTR();
    int ClearDTR();
    int SetRTS();
    int ClearRTS();
    std::uint32_t GetQCountIn();
    std::uint32_t GetQCountOut();
    std::uint32_t GetTransmissionStatus();
    int ReadComm(char* buffer, int count);
    int WriteComm(const char* data, int count);
    int WriteCommByte(unsigned char byte);
    int WindowMessageProc(unsigned message, std::intptr_t wparam);
    int MessageCOMM(std::intptr_t wparam);

    // The receive thread of the open port (none while closed).
    const TCommThread* receivethread() const { return m_thread.get(); }
    int fd() const { return m_serial.fd(); }

private:
    SerialPort m_serial;
    std::unique_ptr<TCommThread> m_thread;
    QByteArray m_port;
    QByteArray m_text;
    std::int32_t m_state = 2;
    std::int32_t m_connected = 0;
};

}  // namespace kavlo::panel
