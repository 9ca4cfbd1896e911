// [MSG] of the debugging tool's ini file from arbitrary bytes: every slot reads, writes back as 40
// upper-case hex digits that read as the same slot, and becomes a send-queue record within the
// writer's limits (at most 10 data bytes, the bytes past them 0).

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzCheck.h"
#include "platform/IniFile.h"
#include "tools/Tracix30SendMsgSlots.h"

using namespace kavlo;
using namespace kavlo::tracix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    IniFile ini;
    ini.loadFromBytes(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    slotarray slots;
    loadslots(ini, slots);
    // The bytes as one value too.
    slots[0] = parseslot(QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(std::min<std::size_t>(size, 64))));
    for (const sendslot& s : slots) {
        const QString v = slotvalue(s);
        FUZZ_CHECK(v.size() == 40);
        for (const QChar c : v) FUZZ_CHECK((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
        sendslot back = parseslot(v);
        FUZZ_CHECK(back.sender == s.sender && back.receiver == s.receiver && back.cmd == s.cmd && back.len == s.len);
        FUZZ_CHECK(back.prio == s.prio && back.flags == s.flags && back.group == (s.group & 0xFF));
        const canmsg20 r = slottorecord(s);
        FUZZ_CHECK(r.len <= 10);
        for (int i = r.len; i < 10; ++i) FUZZ_CHECK(r.data[i] == 0);
        FUZZ_CHECK(r.zone == (s.sender >> 8) && r.sender == (s.sender & 0xFF) && r.filepos == 0);
        const sendslot typed = cellstoslot(slotcells(s), s);
        FUZZ_CHECK(typed.group <= kMaxGroup);
    }
    return 0;
}
