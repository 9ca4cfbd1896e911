// The panel's data-file layer: the 2.x setup readers against the 3.x ones on the sample
// installation, their own edge cases, and the send queue through the 2.x layer.

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <optional>

#include "shared/QZ30QZFE.h"
#include "shared/QZ30Setup.h"
#include "stationpanel/QZ20QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// Hands the field back by value, so EXPECT_EQ, which takes its operands by reference, binds to a
// copy and not to a member inside the device record.
template <class T>
T val(T v) {
    return v;
}

// Members are built in the order written: env and tmp come first, and ini stands before fe because
// fe is given a reference to it. Destruction runs the other way round, so fe goes before ini, and
// the folder outlives both. The tests call init themselves, because only the first call takes
// effect.
class Layer : public ::testing::Test {
protected:
    // Must run before init: the layer's inidir is expected under this folder, so a test that
    // skipped this step would work with the machine's real public folder.
    void SetUp() override { EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public"))); }
    void initwith(const QString& folder, int mode = 0) { fe.init(folder, mode); }
    EnvGuard env{"PUBLIC"};
    TempDir tmp;
    panel::TFormIni ini;
    panel::TQZFE fe{ini};
};

}  // namespace

TEST_F(Layer, SampleInstallationReadsAsThe3xReadersUnderThe2xCuts) {
    const QString data = tmp.mkdir(QStringLiteral("data"));
    // The file name is appended without a separator because the folder strings from mkdir already
    // end in one.
    ASSERT_TRUE(QFile::copy(kavlo::testing::sampleInstallationFolder() + QStringLiteral("QZ2XSystemSetup.qzw"),
                            data + QStringLiteral("QZ2XSystemSetup.qzw")));
    initwith(data);
    kavlo::TQZFE fe3;
    fe3.init(data, 1);
    TSetup setup(fe3);
    setup.loadsetup();

    ASSERT_TRUE(fe.opensetupfile());
    int users = 0;
    for (int i = 0; i < TSetup::maxusers; ++i) {
        user a;
        // The number is the search key: readuser looks for this user and compares the stored
        // number with it, so it has to be set before the call.
        a.usrnr = std::uint16_t(i);
        const bool ok = fe.readuser(a);
        const user b = setup.getuser(i);
        // getuser has no success result, so a user counts as present for the 3.x side when it is
        // valid or carries the number asked for.
        EXPECT_EQ(ok, b.valid != 0 || b.usrnr == i) << i;
        // The first number without a user ends the loop. The 12 expected below are therefore users
        // 0 to 11 without a gap.
        if (!ok) break;
        ++users;
        SCOPED_TRACE(i);
        EXPECT_EQ(a.usrnr, b.usrnr);
        EXPECT_EQ(a.dest, b.dest);
        EXPECT_EQ(a.dev, b.dev);
        EXPECT_EQ(a.cc, b.cc);
        // The 2.x layer cuts names to 30 characters, so the 3.x text is shortened before the
        // comparison.
        EXPECT_EQ(a.name, b.name.left(30));
        EXPECT_EQ(a.phone, b.phone);
        EXPECT_EQ(a.email, b.email);
        EXPECT_EQ(a.emailcut, b.emailcut);
        EXPECT_EQ(a.comment, b.comment.left(30));  // the 3.x reader keeps 40
        EXPECT_EQ(a.access, b.access);
        EXPECT_EQ(a.group, b.group);
        EXPECT_EQ(a.mz, b.mz);
        EXPECT_EQ(a.mzdev, b.mzdev);
        EXPECT_EQ(a.umlgrund, b.umlgrund);
        EXPECT_EQ(a.umlziel, b.umlziel);
        EXPECT_EQ(a.destgroup, b.destgroup);
        EXPECT_EQ(a.aktiv, b.aktiv);
        EXPECT_EQ(a.valid, b.valid);
        EXPECT_EQ(a.destspeed, b.destspeed);
        EXPECT_EQ(a.destprio, b.destprio);
        EXPECT_EQ(a.secrec, b.secrec);
        EXPECT_EQ(a.mzstop, b.mzstop);
        EXPECT_EQ(a.mzstopdev, b.mzstopdev);
        EXPECT_EQ(a.sendemail, b.sendemail);
        EXPECT_EQ(a.pager, b.pager);
        EXPECT_EQ(a.pagernr, b.pagernr);
    }
    EXPECT_EQ(users, 12);

    fe3.opensetupfile();
    int devices = 0;
    for (int n = 1; n <= 1023; ++n) {
        const QString section = fe.readdeviceindex(n);
        // Compared before the "End" check, so both readers must also end the index at the same
        // number.
        EXPECT_EQ(section, fe3.readdeviceindex(n));
        if (section == QLatin1String("End")) break;
        const std::uint8_t typ = fe.readdevicetyp(section);
        EXPECT_EQ(typ, std::uint8_t(fe3.readdevicetyp(section)));
        // Types 3 and 4 are compared by index entry and type only; their records are neither read
        // nor counted.
        if (typ == 3 || typ == 4) continue;
        ++devices;
        panel::qzdevice a;
        fe.readdevice(section, a);
        const qzdevice b = fe3.readdevice(section);
        SCOPED_TRACE(section.toStdString());
// Names the same field in both records and adds its name to the failure text, since the line
// number alone would not tell which of several checks on a line failed.
#define EQF(f) EXPECT_EQ(val(a.f), val(b.f)) << #f
        EQF(devnr); EQF(cc); EQF(typ); EQF(cctyp); EQF(devbefore); EQF(dir); EQF(traffic); EQF(equiped);
        EQF(oben); EQF(homepos); EQF(dist); EQF(sendrfid); EQF(defkurzwahl); EQF(brakedev); EQF(umlgrund);
        EQF(aks); EQF(kv); EQF(recrfid); EQF(returntime); EQF(umldest); EQF(userstate); EQF(recsecmode);
        EQF(recsecakt); EQF(gruppe); EQF(sendfast); EQF(recfast); EQF(sprio); EQF(rprio); EQF(wendedev);
        EQF(saugrs); EQF(blasrs); EQF(errorstrat); EQF(NT); EQF(emptydev); EQF(ventilation); EQF(tbhsoll);
        EQF(neighborzone); EQF(neighbordev); EQF(slots); EQF(version);
        for (int i = 0; i < 3; ++i) {
            EQF(sendcmd[i]); EQF(dial[i]); EQF(RSBdelay[i]); EQF(brakeswitch[i]); EQF(sendsecmode[i]);
            EQF(sendsecakt[i]);
        }
        for (int i = 0; i < 10; ++i) EQF(kurzwahl[i]);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) EQF(motpar[i][j]);
#undef EQF
        // No fadr, rectyp and meter in the 2.x record: those bytes stay all ones.
        EXPECT_EQ(a.reserved11, 0xFF);
        EXPECT_EQ(a.reserved14[0], 0xFF);
        EXPECT_EQ(a.reserved149[2], 0xFF);
    }
    // Guards against an index that ends early, where the loop would pass after comparing next to
    // nothing.
    EXPECT_GT(devices, 10);
}

TEST_F(Layer, ReaderEdgeCases) {
    const QString data = tmp.mkdir(QStringLiteral("data"));
    // One section for each case: a device without keys, a device with values too large for their
    // fields, a user section whose number does not match its name, and a user with overlong and
    // encoded texts.
    tmp.write(QStringLiteral("data/QZ2XSystemSetup.qzw"),
              "[DeviceIndex]\r\nTyp=1\r\nDev0001=Empty\r\nDev0002=Other\r\n"
              "[Empty]\r\n"
              "[Other]\r\ntyp=300\r\nsendfast=0\r\nrecfast=7\r\ncc=0x101\r\n"
              "[user3]\r\nusrnr=4\r\nname=x\r\n"
              "[user5]\r\nusrnr=5\r\nname=__hex__00410042\r\nphone=" + QByteArray(40, '1') +
              "\r\ncomment=" + QByteArray(35, 'c') + "\r\npagernr=" + QByteArray(40, '9') +
              "\r\naktiv=TRUE\r\nvalid=yes\r\n");
    initwith(data);
    ASSERT_TRUE(fe.opensetupfile());

    panel::qzdevice d;
    fe.readdevice(QStringLiteral("Empty"), d);
    // Looks at the record byte by byte, so reserved bytes are checked too and not just the named
    // fields.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&d);
    for (std::size_t i = 0; i < sizeof d; ++i) {
        // A missing key leaves all ones, except in these two fields, which default to 1.
        if (i == offsetof(panel::qzdevice, sendfast) || i == offsetof(panel::qzdevice, recfast))
            EXPECT_EQ(bytes[i], 1) << i;
        else
            EXPECT_EQ(bytes[i], 0xFF) << i;
    }
    fe.readdevice(QStringLiteral("Other"), d);
    EXPECT_EQ(d.sendfast, 0);
    // The stored 7 comes out as 1: the value is reduced to a flag, not cut to its low bits.
    EXPECT_EQ(d.recfast, 1);
    EXPECT_EQ(d.cc, 0x01);  // cut to its width
    // 300 is 0x12C, so the low byte 0x2C, or 44, remains.
    EXPECT_EQ(fe.readdevicetyp(QStringLiteral("Other")), std::uint8_t(300 & 0xFF));
    // A missing type reads as 0 here, although readdevice left 0xFF in every byte of the same
    // device's record apart from the two fast flags.
    EXPECT_EQ(fe.readdevicetyp(QStringLiteral("Empty")), 0);
    EXPECT_EQ(fe.readdeviceindex(1), QStringLiteral("Empty"));
    // There is no Dev0003 in the index. "End" stands for a missing entry, which is what lets a
    // loop over the numbers stop.
    EXPECT_EQ(fe.readdeviceindex(3), QStringLiteral("End"));
    EXPECT_EQ(fe.readdeviceindex(0), QStringLiteral("End"));

    user u;
    u.usrnr = 3;
    u.valid = 1;
    u.name = QStringLiteral("kept");
    EXPECT_FALSE(fe.readuser(u));  // the section holds another number
    // A failed read clears valid but leaves the other texts as they were, so a caller that reuses
    // a record must look at the result or at valid, not at the name.
    EXPECT_EQ(u.valid, 0);
    EXPECT_EQ(u.name, QStringLiteral("kept"));
    u.usrnr = 9;
    EXPECT_FALSE(fe.readuser(u));  // no section
    u.usrnr = 5;
    ASSERT_TRUE(fe.readuser(u));
    // After the __hex__ prefix each group of four hex digits is one character: 0041 is A and 0042
    // is B.
    EXPECT_EQ(u.name, QStringLiteral("AB"));
    // 40 digits were stored; the cut to 30 is reported in phonecut.
    EXPECT_EQ(u.phone.size(), 30);
    EXPECT_TRUE(u.phonecut);
    EXPECT_EQ(u.comment.size(), 30);  // the comment is cut to 30 as well
    EXPECT_EQ(u.pagernr.size(), 40);  // not cut
    EXPECT_EQ(u.aktiv, 1);
    EXPECT_EQ(u.valid, 0);  // "yes" is no true text of the store
    EXPECT_EQ(u.dev, 0);    // the 2.x default
    EXPECT_EQ(u.dest, -1);
    EXPECT_EQ(u.access, 0xFFFF);
}

// The readers stay callable after a failed open: user 0 is not found and the index ends at its
// first entry, so loops over either stop at once.
TEST_F(Layer, WithoutTheSetupFileTheReadersGiveTheirDefaults) {
    initwith(tmp.mkdir(QStringLiteral("data")));
    EXPECT_FALSE(fe.opensetupfile());
    user u;
    u.usrnr = 0;
    EXPECT_FALSE(fe.readuser(u));
    EXPECT_EQ(fe.readdeviceindex(1), QStringLiteral("End"));
}

TEST_F(Layer, WithoutADataFolderNothingIsOpened) {
    // A setup file in the current folder must not be taken for the installation's.
    initwith(QString());
    EXPECT_FALSE(fe.opensetupfile());
    EXPECT_TRUE(ini.currentfile().isEmpty());
    qzstatus s{};
    EXPECT_EQ(fe.readstatus(s), 3);
}

// The first init decides folder and mode. The second call asks for mode 2, which makes a fresh
// layer live, and must change nothing.
TEST_F(Layer, InitActsOnceAndFillsTheFolders) {
    const QString a = tmp.mkdir(QStringLiteral("a")), b = tmp.mkdir(QStringLiteral("b"));
    fe.init(a, 0);
    EXPECT_FALSE(fe.live());
    fe.init(b, 2);
    EXPECT_FALSE(fe.live());
    EXPECT_EQ(fe.getdbdir(), a);
    EXPECT_EQ(fe.QZCAN1.getqzdir().datadir, a);
    EXPECT_EQ(fe.QZCAN1.getqzdir().inidir, tmp.path() + QStringLiteral("public/Quorvel/Kavlo2x/"));
    // A second call in mode 2 ran no housekeeping: no status files were made.
    EXPECT_FALSE(QFile::exists(b + QStringLiteral("QZ20Status.qzw")));
    EXPECT_EQ(panel::TQZFE::Label1, QStringLiteral("Es gibt keine QZ20-Daten vor diesem Datum!!!"));
}

TEST_F(Layer, ServerStartRecreatesTheStatusFilesInPlace) {
    const QString data = tmp.mkdir(QStringLiteral("data"));
    fe.init(data, 2);
    EXPECT_TRUE(fe.live());
    // 65536 records of 472 bytes make 30,932,992 bytes, one record for each 16-bit index. The
    // widening to qint64 comes before the multiplication.
    EXPECT_EQ(QFile(data + QStringLiteral("QZ20Status.qzw")).size(), qint64(65536) * 472);
    qzstatus s{};
    s.index = 0x0305;
    EXPECT_EQ(fe.readstatus(s), 0);
}

namespace {

// Bytes without a parameter start as zero. The tests give each record its own dest, so it shows
// which of them reached the queue file.
canmsg20 command(std::uint8_t dest, std::uint8_t len, std::uint8_t prio = 5, std::uint8_t flags = 0) {
    canmsg20 r{};
    r.zone = 3;
    r.sender = 0xFC;
    r.dest = dest;
    r.command = 29;
    r.len = len;
    r.prio = prio;
    r.flags = flags;
    return r;
}

}  // namespace

TEST_F(Layer, SendQueueResults) {
    const QString data = tmp.mkdir(QStringLiteral("data"));
    initwith(data);
    EXPECT_EQ(fe.writesendcan(command(1, 2), true), 5);  // no CAN-Data folder
    tmp.mkdir(QStringLiteral("data/CAN-Data"));
    EXPECT_EQ(fe.writesendcan(command(2, 2), true), 5);  // no queue file
    EXPECT_EQ(fe.writesendcan(command(9, 7), true), 5);  // too long for a short frame: not kept
    const QString queue = data + QStringLiteral("CAN-Data/QZ20SendCAN202612160000.CAN");
    tmp.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202612160000.CAN"), {});
    EXPECT_EQ(fe.writesendcan(command(3, 9, 8, 1), true), 0);
    QFile f(queue);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_EQ(bytes.size(), 32);  // the refused ones are not sent later
    canmsg20 r;
    std::memcpy(&r, bytes.constData(), 32);
    // The record went to the start of an empty file, and its stored position is 0.
    EXPECT_EQ(r.filepos, 0u);
    EXPECT_EQ(r.dest, 3);
    QString path;
    EXPECT_EQ(fe.findsendcan(4, path), 0);
    EXPECT_EQ(path, queue);
    {
        // The newest name is no file that opens: 3, and the record waits.
        kavlo::testing::SocketFile sock(data + QStringLiteral("CAN-Data/QZ20SendCAN202612160001.CAN"));
        ASSERT_TRUE(sock.ok());
        EXPECT_EQ(fe.writesendcan(command(4, 1), true), 3);
    }
    EXPECT_EQ(fe.writesendcan(command(5, 1), true), 0);
    EXPECT_EQ(QFile(queue).size(), 2 * 32);
}

TEST_F(Layer, FailedFlushDropsItsRecords) {
    const QString data = tmp.mkdir(QStringLiteral("data"));
    tmp.mkdir(QStringLiteral("data/CAN-Data"));
    initwith(data);
    // Without a flush the records are only collected in memory, so 0 comes back even though no
    // queue file exists yet.
    for (int i = 0; i < 127; ++i) ASSERT_EQ(fe.writesendcan(command(std::uint8_t(i), 1), false), 0);
    EXPECT_EQ(fe.writesendcan(command(127, 1), true), 5);  // the 128th: the flush fails, all go
    EXPECT_EQ(fe.writesendcan(command(128, 1), true), 5);
    tmp.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202612160000.CAN"), {});
    EXPECT_EQ(fe.writesendcan(command(129, 1), true), 0);
    const QByteArray bytes = tmp.read(QStringLiteral("data/CAN-Data/QZ20SendCAN202612160000.CAN"));
    ASSERT_EQ(bytes.size(), 32);
    // dest is byte 6, after four bytes of filepos, zone and sender. The cast is needed because 129
    // is negative in a signed char.
    EXPECT_EQ(std::uint8_t(bytes.at(6)), 129);
}

TEST_F(Layer, WrittenRecordGetsThePositionAfterTheLast) {
    const QString data = tmp.mkdir(QStringLiteral("data"));
    tmp.mkdir(QStringLiteral("data/CAN-Data"));
    initwith(data);
    // Two blank records of 32 bytes, so that the position expected below differs from that of an
    // empty file.
    tmp.write(QStringLiteral("data/CAN-Data/QZ20SendCAN202612160000.CAN"), QByteArray(64, '\0'));
    canmsg20 buffered = command(1, 1);
    buffered.filepos = 7;
    ASSERT_EQ(fe.writesendcan(buffered, false), 0);
    EXPECT_EQ(buffered.filepos, 7u);  // only buffered: left alone
    canmsg20 flushed = command(2, 1);
    ASSERT_EQ(fe.writesendcan(flushed, true), 0);
    // The flush writes the buffered record as well as this one: 64 bytes plus two records of 32
    // give 128, the end of the file, not 96, where the second new record begins.
    EXPECT_EQ(flushed.filepos, std::uint32_t(64 + 2 * 32));
    canmsg20 refused = command(3, 7);
    refused.filepos = 9;
    EXPECT_EQ(fe.writesendcan(refused, true), 5);
    // A refused record keeps the position the caller had put there.
    EXPECT_EQ(refused.filepos, 9u);
}
