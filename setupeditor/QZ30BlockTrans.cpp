/*
 * Sends one block to a station as start, data and end frames, and rebuilds a received block from
 * recorded ones. Sending is a state machine: sendblock stores the job and runs SendPollerTimer
 * once, then the timer repeats that step until an acknowledgement, another answer or the deadline
 * ends it. Frames leave through the front end, while the answers are read through m_can and
 * matched by m_seq. receiveblock uses none of this state and does its work in a single call.
 */
#include "setupeditor/QZ30BlockTrans.h"

#include <algorithm>
#include <cstring>

#include "shared/QZ30QZFE.h"

namespace kavlo::setupeditor {

TBlockTrans* BlockTrans = nullptr;

namespace {

constexpr std::uint32_t kOwnMask = 0x0FFFFFFF;

canmsg20 frame(const transblock& b, std::uint8_t command, std::uint8_t dest, std::uint8_t prio) {
    canmsg20 r{};
    r.zone = b.zone;
    r.sender = TBlockTrans::PcDevice;
    r.dest = dest;
    r.command = command;
    r.prio = prio;
    r.flags = 1;
    return r;
}

}  // namespace

TBlockTrans::TBlockTrans(TQZFE* fe, QObject* parent)
    : QObject(parent), SendPoller(new QTimer(this)), m_fe(fe), m_can(std::make_unique<TQZ3xCAN>()),
      m_msg(std::make_unique<canmsg3x>()) {
    setObjectName(QStringLiteral("BlockTrans"));
    SendPoller->setInterval(50);
    connect(SendPoller, &QTimer::timeout, this, &TBlockTrans::SendPollerTimer);
}

TBlockTrans::~TBlockTrans() = default;

// The global is looked up at each call instead of being kept by the constructor, because it is
// created later. Without a front end of its own, the object needs it from the first frame on.
TQZFE& TBlockTrans::fe() const {
    return m_fe ? *m_fe : *QZFE;
}

bool TBlockTrans::sendblock(transblock block) {
    if (SendPoller->isActive()) return false;
    m_job = block;
    // Eight bits wide, so 255 is followed by 0. The new number keeps a late answer to the previous
    // transfer from being taken for this one.
    ++m_seq;
    m_status = Accepted;
    m_state = State::Idle;
    // The first step runs before the timer is started. If it cannot read the log, the status is
    // already Failed when this call returns true.
    SendPollerTimer();
    return true;
}

bool TBlockTrans::isack(const canmsg3x& msg) const {
    // The zone bytes and data byte 0 are not compared: a station may answer from another address.
    return msg.len >= 26 + 3 && msg.cmd == CmdAck && (msg.receiver & 0xFF) == PcDevice &&
           (msg.sender & 0xFF) == m_job.dev && msg.data[1] == m_seq;
}

// Result 6 skips one record; another nonzero result or an exception ends the pass, and the next
// tick tries again. The callback sees only matching acknowledgements and gets data byte 2, the
// answer code.
template <typename F>
void TBlockTrans::readnew(F each) {
    for (;;) {
        int r = 1;
        try {
            r = m_can->readcan3(*m_msg, 3);
        } catch (...) {
            r = 1;
        }
        // A bad record is stepped over; the reader gives up on a long damaged stretch by itself.
        if (r == 6) continue;
        if (r != 0) return;
        if (isack(*m_msg) && !each(m_msg->data[2])) return;
    }
}

void TBlockTrans::SendPollerTimer() {
    const auto late = [this] { return clock::now() - m_start > Deadline; };
    switch (m_state) {
        case State::Idle: {
            m_start = clock::now();
            int r = 1;
            try {
                r = m_can->readcan3(*m_msg, 4);
            } catch (...) {
                r = 1;
            }
            if (r != 0) {
                m_status = Failed;
                m_state = State::Idle;
                SendPoller->stop();
                return;
            }
            sendframes(0);
            m_state = State::WaitStart;
            m_status = Running;
            SendPoller->start();
            [[fallthrough]];
        }
        case State::WaitStart:
            if (m_state == State::WaitStart) {
                readnew([this](std::uint8_t d2) {
                    if (d2 == AckStart) {
                        sendframes(2);
                        sendframes(3);
                        m_state = State::WaitBlock;
                    } else {
                        m_state = State::Failed;
                    }
                    return true;
                });
                // The time counts from the Idle step and is not restarted for the second phase. It
                // also overrides a WaitBlock set just above.
                if (late()) m_state = State::Failed;
                if (m_state != State::WaitBlock) return;
            }
            [[fallthrough]];
        case State::WaitBlock: {
            bool done = false;
            readnew([this, &done](std::uint8_t d2) {
                if (d2 == AckBlock) {
                    done = true;
                    return false;
                }
                m_state = State::Failed;
                return true;
            });
            // Tested before the deadline and before a Failed set by another answer code, so an
            // AckBlock read in this pass wins over both.
            if (done) {
                m_state = State::Idle;
                m_status = Complete;
                SendPoller->stop();
                return;
            }
            if (late()) m_state = State::Failed;
            return;
        }
        // A failure is reported one tick after it was found. Until then the poller is still active
        // and sendblock refuses a new block.
        case State::Failed:
            m_state = State::Idle;
            m_status = Failed;
            SendPoller->stop();
            return;
    }
}

void TBlockTrans::sendframes(int mode) {
    if (mode == 0) {
        canmsg20 r = frame(m_job, CmdStart, m_job.dev, 5);
        r.len = 6;
        const std::uint8_t d[6] = {m_job.zone, m_seq, 0x10, m_job.kind, 0, m_job.len};
        std::memcpy(r.data, d, sizeof d);
        fe().writesendcan(r, true);
        return;
    }
    // 25 bytes go out as frames of 10, 10 and 5; an empty block sends the end frame alone, with
    // sum 0. m_sum keeps its value afterwards, so mode 3 can send the same end frame again.
    if (mode == 2) {
        m_sum = 0;
        int pos = 0;
        while (pos < m_job.len) {
            canmsg20 r = frame(m_job, CmdData, 0xFF, 9);
            const int n = std::min(10, m_job.len - pos);
            r.len = std::uint8_t(n);
            for (int i = 0; i < n; ++i) {
                r.data[i] = m_job.payload[pos + i];
                m_sum = std::uint16_t(m_sum + m_job.payload[pos + i]);
            }
            pos += n;
            fe().writesendcan(r, false);
        }
    } else if (mode != 3) {
        return;
    }
    canmsg20 r = frame(m_job, CmdEnd, m_job.dev, 5);
    r.len = 4;
    const std::uint8_t d[4] = {m_job.zone, m_seq, std::uint8_t(m_sum >> 8), std::uint8_t(m_sum & 0xFF)};
    std::memcpy(r.data, d, sizeof d);
    fe().writesendcan(r, true);
}

// Address 0x0512 means zone 0x05 and device 0x12. The first record read has to be the start frame
// of that station and kind; otherwise an empty block with ok 0 comes back.
transblock TBlockTrans::receiveblock(std::uint8_t kind, std::uint16_t address, TDateTime starttime,
                                     std::int64_t startoffset, TDateTime endtime, std::int64_t endposition) {
    transblock b{};
    const std::uint8_t zone = std::uint8_t(address >> 8);
    const std::uint8_t dev = std::uint8_t(address & 0xFF);
    canmsg20 rec{};
    int r = 1;
    try {
        r = fe().readcan(rec, 2, starttime, startoffset);
    } catch (...) {
        r = 1;
    }
    if (r != 0 || rec.command != CmdStart || rec.data[3] != kind || rec.zone != zone || rec.sender != dev)
        return transblock{};

    b.kind = kind;
    b.len = rec.data[5];
    b.zone = rec.zone;
    const std::uint16_t identity = std::uint16_t(rec.data[0] * 256 + rec.data[1]);
    const std::uint8_t startdest = rec.dest;
    // 0x10 announces data frames addressed to 0xFF, the way sendframes sends them. With another
    // value they are expected at the start frame's own destination.
    const std::uint8_t datadest = rec.data[2] == 0x10 ? 0xFF : startdest;
    std::uint16_t sum = 0;
    std::uint8_t count = 0;

    for (;;) {
        try {
            r = fe().readcan(rec, 3, starttime, 0);
        } catch (...) {
            r = 1;
        }
        // A damaged record gives the last good one again and the reader stays where it is: only a
        // record read as sound moves the search on.
        if (r != 0) return b;
        // Both limits must be passed before the search ends: a record behind endposition that is
        // not later than endtime is still used.
        if ((rec.filepos & kOwnMask) > endposition && rec.time > endtime) return b;
        if (rec.zone != zone || rec.sender != dev) continue;
        if (rec.command == CmdData && rec.dest == datadest && rec.prio == 9) {
            const int n = std::min<int>(rec.len, sizeof rec.data);
            for (int i = 0; i < n; ++i) {
                // count has eight bits and payload 256 bytes, so the index wraps to 0 after 255
                // and stays inside the array.
                b.payload[count] = rec.data[i];
                sum = std::uint16_t(sum + rec.data[i]);
                ++count;
            }
        } else if (rec.command == CmdEnd && rec.dest == startdest &&
                   std::uint16_t(rec.data[0] * 256 + rec.data[1]) == identity) {
            b.ok = std::uint16_t(rec.data[2] * 256 + rec.data[3]) == sum ? 1 : 0;
            return b;
        }
    }
}

}  // namespace kavlo::setupeditor
