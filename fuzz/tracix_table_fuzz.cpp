// MSGTable.qzw from arbitrary bytes through the debugging tool's table and its lookup: the result
// is the first entry before the end entry that matches, or the lookup's default; texts stay within
// 20 characters; the table's bytes read back as they are.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzCheck.h"
#include "tools/Tracix30MsgEdTable.h"

using namespace kavlo;
using namespace kavlo::tracix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    static MsgTable table;
    lookupkey k;
    k.cmd = data[0];
    k.data[0] = data[1];
    k.data[1] = data[2];
    k.data[2] = data[3];
    k.prio = data[4];
    k.senderdev = data[5];
    k.receiverdev = data[6];
    table.loadbytes(QByteArrayView(reinterpret_cast<const char*>(data + 7), qsizetype(size - 7)));
    const msgentry got = table.lookup(k);
    FUZZ_CHECK(entrytext(got).size() <= 20);
    // The same answer by walking the table.
    int match = -1;
    for (int i = 0; i < kEntries; ++i) {
        const msgentry e = table.getentry(i);
        if (e.CMD == 255 && e.Display == 255) break;
        const bool cc = !(e.CCFilter & 3) || ((e.CCFilter & 1) && k.senderdev == 0) || ((e.CCFilter & 2) && k.receiverdev == 0);
        if (e.CMD == k.cmd && (k.data[0] & e.Filter0) == e.dat0 && (k.data[1] & e.Filter1) == e.dat1 &&
            (k.data[2] & e.Filter2) == e.dat2 && (e.Prio == 255 || e.Prio == k.prio) && cc) {
            match = i;
            break;
        }
    }
    const msgentry want = match < 0 ? MsgTable::lookupdefault(k.cmd) : table.getentry(match);
    FUZZ_CHECK(std::memcmp(&got, &want, sizeof got) == 0);
    const QByteArray bytes = table.tablebytes();
    FUZZ_CHECK(bytes.size() == kTableBytes);
    MsgTable again;
    again.loadbytes(bytes);
    FUZZ_CHECK(again.tablebytes() == bytes);
    return 0;
}
