// Arbitrary bytes as the system setup file: every reader over every section the index lists and
// over the user sections, then the checks
//  - a save and reload gives every reader the same results;
//  - each record written back reads back as written (apart from what the writers never store).

#include <stdlib.h>
#include <unistd.h>
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;

// An abort is what the fuzzer reports as a crash, with the input that led to it. The condition is
// evaluated exactly once, so calls that do real work, such as the file write and the reload, can
// stand inside it. The do/while makes it one statement, which the unbraced ifs and loops below
// need.
#define CHECK(cond)                                                                            \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "setup_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace {

// Enough for the readers, small enough to keep an input fast.
constexpr int kMaxNodes = 200;
constexpr int kMaxUsers = 64;

// Compares raw bytes, padding included, so it suits only the plain records. A user holds text
// objects and goes through sameUser instead.
template <typename T>
bool same(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the readers gave for one listed section. Every reader runs on every section whatever its
// type, so cc, zone and gfx are filled for a plain device too.
struct Node {
    QString name;
    int typ = 0;
    qzdevice dev;
    ccdata cc;
    qzZone zone;
    gfxdata gfx;
};

// Field by field, so a field added to user has to be added here as well, or its loss in a save
// would go unnoticed.
bool sameUser(const user& a, const user& b) {
    return a.usrnr == b.usrnr && a.dest == b.dest && a.dev == b.dev && a.cc == b.cc && a.name == b.name &&
           a.phone == b.phone && a.email == b.email && a.comment == b.comment && a.access == b.access &&
           a.group == b.group && a.mz == b.mz && a.mzdev == b.mzdev && a.umlgrund == b.umlgrund &&
           a.umlziel == b.umlziel && a.destgroup == b.destgroup && a.aktiv == b.aktiv && a.valid == b.valid &&
           a.destspeed == b.destspeed && a.destprio == b.destprio && a.secrec == b.secrec &&
           a.mzstop == b.mzstop && a.mzstopdev == b.mzstopdev && a.sendemail == b.sendemail &&
           a.pager == b.pager && a.pagernr == b.pagernr && a.phonecut == b.phonecut &&
           a.emailcut == b.emailcut && a.commentcut == b.commentcut;
}

// Holds copies of all results, so it can still be compared after the file has been saved and
// loaded again.
struct Snapshot {
    int end = 0;
    int typ = 0;
    std::vector<Node> nodes;
    std::vector<user> users;
};

// Takes the numbers from the input bytes with its own IniFile, not through the front end, so both
// readAll calls ask for the same users. "user7" and "USER007" both give 7, so a number can come up
// twice.
std::vector<std::uint16_t> userNumbers(const QByteArray& bytes) {
    IniFile ini;
    ini.loadFromBytes(bytes);
    static const QRegularExpression re(QStringLiteral("^user(\\d{1,5})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    std::vector<std::uint16_t> out;
    for (const QString& s : ini.sections()) {
        const auto m = re.match(s);
        if (!m.hasMatch()) continue;
        const uint n = m.captured(1).toUInt();
        // Five digits reach 99999, but a user number has 16 bits: without this test, user70000
        // would wrap round to 4464.
        if (n < 65536) out.push_back(std::uint16_t(n));
        if (int(out.size()) >= kMaxUsers) break;
    }
    return out;
}

Snapshot readAll(TQZFE& fe, const std::vector<std::uint16_t>& users) {
    Snapshot s;
    s.end = fe.deviceindexend();
    s.typ = fe.readindextyp();
    bool more = false;
    int repeats = 0;
    const QStringList names = fe.devicelist(kMaxNodes, &more, &repeats);
    CHECK(names.size() <= kMaxNodes && repeats >= 0);
    // With an end of 4 there is room for three entries, so names and repeats together may not pass
    // 3. They can be fewer, because the list stops at kMaxNodes.
    CHECK(names.size() + repeats <= s.end - 1);
    for (const QString& name : names) {
        CHECK(fe.indeviceindex(name));
        Node n;
        n.name = name;
        n.typ = fe.readdevicetyp(name);
        n.dev = fe.readdevice(name);
        n.cc = fe.readcc(name);
        n.zone = fe.readzone(name);
        n.gfx = fe.readgfx(name);
        CHECK(n.cc.typ == 3 && n.zone.typ == 4);
        CHECK(n.dev.fadr <= 1 && n.dev.sendfast <= 1 && n.dev.recfast <= 1);
        CHECK(n.gfx.exist3d <= 1 && n.gfx.useBMP <= 1 && n.gfx.useName <= 1);
        // The 32nd 16-bit unit of gfxname, at byte 62, has to be 0, so the name is terminated
        // within its 32 units.
        char16_t last = 1;
        std::memcpy(&last, reinterpret_cast<const char*>(&n.gfx.gfxname) + 31 * 2, 2);
        CHECK(last == 0);
        (void)fe.readbool(name, QStringLiteral("exist3d"), true);
        s.nodes.push_back(n);
    }
    for (std::uint16_t nr : users) {
        user u = fe.defaultuser(nr);
        const bool ok = fe.readuser(u);
        // A failed read has to show in usrnr as well as in the result: the number stays nr only
        // when the section was read.
        CHECK(ok == (u.usrnr == nr));
        if (ok) CHECK(u.phone.size() <= 30 && u.email.size() <= 30 && u.comment.size() <= 40);
        if (u.emailcut) CHECK(!u.mailallowed());
        // Failed reads are stored too, so the comparison after the reload covers them and the
        // positions match.
        s.users.push_back(u);
    }
    return s;
}

void checkSame(const Snapshot& a, const Snapshot& b) {
    CHECK(a.end == b.end && a.typ == b.typ);
    CHECK(a.nodes.size() == b.nodes.size() && a.users.size() == b.users.size());
    // The sizes were checked equal above; without that, indexing b by a's count could run past its
    // end.
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const Node& x = a.nodes[i];
        const Node& y = b.nodes[i];
        CHECK(x.name == y.name && x.typ == y.typ);
        CHECK(same(x.dev, y.dev) && same(x.cc, y.cc) && same(x.zone, y.zone) && same(x.gfx, y.gfx));
    }
    for (size_t i = 0; i < a.users.size(); ++i) CHECK(sameUser(a.users[i], b.users[i]));
}

// Each writer followed by its reader gives the record back.
void checkWriteRead(TQZFE& fe, const Snapshot& s) {
    // Each record is read back straight after its own write, because a later node can carry the
    // same numbers and overwrite the same section.
    for (const Node& n : s.nodes) {
        qzdevice d = n.dev;
        const QString dname = fe.writedevice(d);
        // The writer doesn't store these three, so the expected record takes the fixed values the
        // reader fills in.
        d.inuse = 255;
        d.entry = -1;
        std::memset(d.spare154, 0xFF, sizeof d.spare154);
        CHECK(same(fe.readdevice(dname), d));

        ccdata c = n.cc;
        fe.writecc(c);
        // The section name comes from the record's own cc number, not from n.name, so it may
        // differ from the section the data was first read from.
        const ccdata cback = fe.readcc(fe.devsectionname(c.cc, 0, 0));
        c.statbycc = cback.statbycc;  // never written
        CHECK(same(cback, c));

        qzZone z = n.zone;
        fe.writezone(z);
        // With blower type 255 the other blower fields don't survive the write; they read back as
        // 255, or 65535 for the two 16-bit times.
        if (z.blowertyp1 == 255) {
            z.blowerdev1 = z.blowerGU1 = z.blowercap1 = z.phasenwd1 = z.speed1 = z.blowerMZ1 =
                z.blowermotnr1 = z.frequenz1 = 255;
            z.blowernachlzeit1 = z.blowerauszeit1 = 65535;
        }
        CHECK(same(fe.readzone(fe.devsectionname(z.cc, z.zone, 254)), z));

        gfxdata g = n.gfx;
        fe.writegfx(n.name, g);
        // Once written, the section reads back with exist3d set, even if the record had 0.
        g.exist3d = 1;
        CHECK(same(fe.readgfx(n.name), g));
    }
    for (const user& u : s.users) {
        if (!u.valid) continue;
        fe.writeuser(u);
        user back = fe.defaultuser(u.usrnr);
        CHECK(fe.readuser(back));
        CHECK(sameUser(back, u));
    }
}

struct Setup {
    QString folder;
    QString file;
    TQZFE fe;

    Setup() {
        // Memory-backed when there is one: every save syncs the file.
        char shm[] = "/dev/shm/setup_fuzz_XXXXXX";
        // mkdtemp replaces the X's in place, so the templates have to be writable arrays, not
        // string literals.
        char tmp[] = "/tmp/setup_fuzz_XXXXXX";
        char* tmpl = files::folderExists(QStringLiteral("/dev/shm")) ? shm : tmp;
        const char* d = ::mkdtemp(tmpl);
        CHECK(d != nullptr);
        folder = QString::fromLocal8Bit(d) + QLatin1Char('/');
        file = folder + QStringLiteral("QZ2XSystemSetup.qzw");
        fe.init(folder, 1);
        // Runs at normal exit only; abort skips it, so a failed check leaves the folder and its
        // file behind. rmdir removes only an empty folder, hence the file goes first.
        std::atexit([] {
            // Only what this target made.
            files::deleteFile(setup().file);
            ::rmdir(setup().folder.toLocal8Bit().constData());
        });
    }

    static Setup& setup() {
        // Never deleted, so the exit handler can still use it.
        static Setup* s = new Setup;
        return *s;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Setup* setup = &Setup::setup();
    TQZFE& fe = setup->fe;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CHECK(files::writeFileAtomic(setup->file, bytes));
    CHECK(fe.opensetupfile());
    const std::vector<std::uint16_t> users = userNumbers(bytes);

    const Snapshot first = readAll(fe, users);
    CHECK(fe.updatesetupfile());
    CHECK(fe.opensetupfile());
    // Uses the user list from the input again, so both snapshots line up entry by entry.
    checkSame(first, readAll(fe, users));

    // Comes after the reload comparison because it changes sections that comparison relies on.
    checkWriteRead(fe, first);
    CHECK(fe.updatesetupfile());
    return 0;
}
