#include "controlcentre/QZ30LinvarThread.h"

#include "platform/Clock.h"

namespace kavlo {

void TQZ30LinvarThread::requestclockset(int i) {
    if (i < 0 || i >= LinkCount) return;
    m_clockset = 1;
    m_links[static_cast<std::size_t>(i)].clockpending = 1;
}

void TQZ30LinvarThread::sendmaxtan(int i) {
    if (i < 0 || i >= 255 || !m_settan) return;
    // The store keeps groups 10 and up in the slot of their tens: ask that slot, or controllers of
    // groups 11-19, 21-29, ... would never learn their highest number.
    const std::uint32_t t = m_fahrt.getmaxTAN(TQZ3xFahrt::tanSlot(static_cast<std::uint8_t>(i)));
    if (t == 0) return;
    canmsg3x& m = *m_replymsg;
    fillownmessage(m, i, 30, 153);
    m.data[0] = 0x21;
    m.data[1] = static_cast<std::uint8_t>(t >> 16);
    m.data[2] = static_cast<std::uint8_t>(t >> 8);
    m.data[3] = static_cast<std::uint8_t>(t);
    sendmessage(m, i);
}

void TQZ30LinvarThread::setclock() {
    const DateTimeParts now = decodeDateTime(clock::now());
    if (now.second != 0 && !m_clockset) return;
    if (now.minute == 0) {
        // The full-hour setting, once per hour: the pending byte of number 0 remembers it.
        if (m_links[0].clockpending == 0) {
            for (LinkSlot& s : m_links) s.clockpending = 1;
            m_clockset = 0;
        }
    } else {
        m_links[0].clockpending = 0;
    }
    canmsg3x& m = *m_replymsg;
    for (int i = 1; i <= 255; ++i) {
        LinkSlot& s = m_links[static_cast<std::size_t>(i)];
        if (!s.link) continue;
        if (s.clockpending) {
            fillownmessage(m, i, 32, 169);
            m.flags = 1;
            m.data[0] = 0;
            m.data[1] = m_basic.DezToBCD(static_cast<std::uint8_t>(now.year - 2000));
            m.data[2] = m_basic.DezToBCD(static_cast<std::uint8_t>(now.month));
            m.data[3] = m_basic.DezToBCD(static_cast<std::uint8_t>(now.day));
            m.data[4] = m_basic.DezToBCD(static_cast<std::uint8_t>(now.hour));
            m.data[5] = m_basic.DezToBCD(static_cast<std::uint8_t>(now.minute));
            sendmessage(m, 0);
        }
        // A request keeps the byte for the set at second 0 of the next minute.
        if (!m_clockset) s.clockpending = 0;
    }
    m_clockset = 0;
}

}  // namespace kavlo
