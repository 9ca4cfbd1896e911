#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QStringList>
#include <cstring>
#include <map>
#include <thread>

#include "platform/Clock.h"
#include "package/QZ3xCAN.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/CanFileBuilder.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::NowGuard;

namespace {

constexpr TDateTime kSecond = 1.0 / 86400.0;

}  // namespace

TEST(QzfeCore, TimecheckBoundsAreInclusive) {
    const TDateTime now = encodeDateTime(2026, 6, 10, 12, 0, 0);
    NowGuard pin(now);
    TQZFE fe;
    const struct {
        TDateTime t;
        bool ok;
    } cases[] = {
        {encodeDateTime(2007, 1, 1, 1, 0, 0), true},
        {encodeDateTime(2007, 1, 1, 0, 59, 59), false},
        {now + 2.0, true},
        {now + 2.0 + kSecond, false},
        {now, true},
        {0.0, false},
        {-1.5, false},
    };
    for (const auto& c : cases) EXPECT_EQ(fe.timecheck(c.t), c.ok) << c.t;
    EXPECT_DOUBLE_EQ(TQZFE::EarliestRecordTime, encodeDateTime(2007, 1, 1, 1, 0, 0));
}

TEST(QzfeCore, OnlyTheFirstInitCounts) {
    TempDir dir;
    const QString a = dir.mkdir(QStringLiteral("a"));
    const QString b = dir.mkdir(QStringLiteral("b"));
    TQZFE fe;
    QStringList alerts;
    fe.setAlertHandler([&](const QString& t) { alerts << t; });
    EXPECT_FALSE(fe.initialised());
    fe.init(a, 0);
    EXPECT_TRUE(fe.initialised());
    EXPECT_EQ(fe.getdbdir(), a);
    EXPECT_FALSE(fe.live());
    fe.init(b, 1);
    EXPECT_EQ(fe.getdbdir(), a);
    EXPECT_FALSE(fe.live());
    EXPECT_TRUE(alerts.isEmpty());  // the record sizes are right

    TQZFE live;
    live.init(a, 1);
    EXPECT_TRUE(live.live());
    EXPECT_EQ(live.fahrtfilename(), a + QStringLiteral("JobHist20.qzw"));
}

TEST(QzfeCore, FilesizeOfAClosedHandleIsZero) {
    TempDir dir;
    RecordFile f;
    EXPECT_EQ(TQZFE::filesize(f), 0);
    ASSERT_TRUE(f.open(dir.write(QStringLiteral("x"), QByteArray(77, 'x')), RecordFile::Mode::Read));
    f.seek(5);
    EXPECT_EQ(TQZFE::filesize(f), 77);
    EXPECT_EQ(f.tell(), 5);
}

// The search over dated files that the event, queue and old-form operations share.
TEST(QzfeCore, DatedFileSearchModes) {
    TempDir dir;
    const QString folder = dir.mkdir(QStringLiteral("Event-Data"));
    for (const char* n : {"QZ20Events202402.qzw", "QZ20Events202401.qzw", "QZ20Events202405.qzw", "Other.qzw"})
        dir.write(QStringLiteral("Event-Data/") + QLatin1String(n), {});
    const QString p = QStringLiteral("QZ20Events");
    const QString jan = QStringLiteral("QZ20Events202401.qzw"), feb = QStringLiteral("QZ20Events202402.qzw"),
                  may = QStringLiteral("QZ20Events202405.qzw");
    const struct {
        int mode;
        QString remembered;
        QString exact;
        int result;
        QString after;  // remembered name afterwards
    } cases[] = {
        {0, {}, {}, 0, jan},
        {4, {}, {}, 0, may},
        {2, {}, feb, 0, feb},
        {2, jan, QStringLiteral("QZ20Events202403.qzw"), 1, may},  // stopped at the last name
        {3, jan, {}, 0, feb},
        {3, feb, {}, 0, may},
        {3, may, {}, 1, may},
        {3, QStringLiteral("QZ20Events202403.qzw"), {}, 1, may},
        {1, may, {}, 0, feb},
        {1, feb, {}, 0, jan},
        {1, jan, {}, 1, jan},
        {1, QStringLiteral("QZ20Events202403.qzw"), {}, 1, may},
        {5, feb, {}, 1, feb},  // an unknown mode searches nothing
        {-1, feb, {}, 1, feb},
    };
    for (const auto& c : cases) {
        QString remembered = c.remembered, path;
        EXPECT_EQ(TQZFE::findDatedFile(folder, p, c.mode, c.exact, remembered, path), c.result) << c.mode;
        EXPECT_EQ(remembered, c.after) << c.mode << " " << c.remembered.toStdString();
        EXPECT_EQ(path, folder + c.after) << c.mode;
    }

    // A mode left out of the allowed set is refused like an unknown one.
    QString remembered = jan, path;
    EXPECT_EQ(TQZFE::findDatedFile(folder, p, 1, {}, remembered, path, 0x19), 1);
    EXPECT_EQ(remembered, jan);

    // Nothing matches: "none", the remembered name emptied.
    remembered = jan;
    EXPECT_EQ(TQZFE::findDatedFile(folder, QStringLiteral("QZ20SendCAN"), 4, {}, remembered, path), 1);
    EXPECT_TRUE(remembered.isEmpty());
    EXPECT_EQ(path, folder);

    // A missing folder: 4, the folder alone, the remembered name kept.
    remembered = jan;
    EXPECT_EQ(TQZFE::findDatedFile(dir.file(QStringLiteral("CAN-Data/")), p, 0, {}, remembered, path), 4);
    EXPECT_EQ(remembered, jan);
    EXPECT_EQ(path, dir.file(QStringLiteral("CAN-Data")));
}

TEST(QzfeCore, EveryThreadHasStateOfItsOwn) {
    TQZFE fe, other;
    TQZFE::ThreadState* mine = &fe.threadState();
    EXPECT_EQ(&fe.threadState(), mine);
    EXPECT_NE(&other.threadState(), mine);
    EXPECT_EQ(&fe.threadState(), mine);  // the per-thread cache follows the instance

    TQZFE::ThreadState* theirs = nullptr;
    std::thread worker([&] { theirs = &fe.threadState(); });
    worker.join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);

    // A front end made after one was destroyed never sees the destroyed one's cached state (the
    // sanitizer build would catch the use after free).
    auto* first = new TQZFE;
    (void)first->threadState();
    delete first;
    TQZFE second;
    QString path;
    (void)second.findevent(0, path, 0.0);
}

// A thread that ends leaves no open handle behind, and a later thread starts afresh.
TEST(QzfeCore, AnEndedThreadsHandlesAreClosed) {
    TempDir dir;
    const QString data = dir.mkdir(QStringLiteral("data"));
    TQZFE fe;
    fe.init(data, 1);
    eventdata ev{};
    ev.address = 0x0102;
    ev.time = clock::now();
    ASSERT_EQ(fe.writeevent(ev), 0);  // the main thread's write handle
    auto openHandles = [&] {
        int n = 0;
        for (const QString& fd : files::listFolder(QStringLiteral("/proc/self/fd"), QStringLiteral("*"),
                                                   {.filesOnly = false}))
            n += QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + fd).contains(QLatin1String("Event-Data"));
        return n;
    };
    const int before = openHandles();
    for (int round = 0; round < 3; ++round) {
        std::thread reader([&] {
            eventdata got{};
            std::int32_t recno = 0;
            EXPECT_EQ(fe.readevent(got, 0, {}, 0.0, recno), 0);
            EXPECT_EQ(openHandles(), before + 1);
        });
        reader.join();
        EXPECT_EQ(openHandles(), before);
        EXPECT_EQ(fe.threadstatecount(), 1u);  // the main thread's only
    }
    fe.shutdown();
}

// The server start checks every data file in one go and leaves the status and display files new.
TEST(QzfeCore, ServerStartRepairsEveryFileAndRecreatesStatus) {
    TempDir dir;
    EnvGuard env({"PUBLIC"});
    EnvGuard::set("PUBLIC", dir.path());
    const TDateTime now = encodeDateTime(2026, 6, 10, 12, 30, 0);
    NowGuard pin(now);
    const QString data = dir.mkdir(QStringLiteral("data"));

    // Newest old-form hourly file: three records and 4 stray bytes, the second with a wrong filepos.
    {
        QByteArray bytes;
        for (std::uint32_t i = 0; i < 3; ++i) {
            canmsg20 rec{};
            rec.filepos = i == 1 ? 0 : i * 32;
            rec.zone = std::uint8_t(i + 1);
            rec.time = now - 10 * kSecond + i * kSecond;
            bytes.append(reinterpret_cast<const char*>(&rec), sizeof rec);
        }
        bytes.append("\1\2\3\4", 4);
        dir.write(QStringLiteral("data/CAN-Data/") + kavlo::testing::oldFormFileName(now), bytes);
    }
    // Newest event file: 100 sound records and 5 stray bytes.
    {
        QByteArray bytes;
        for (int i = 0; i < 100; ++i) {
            eventdata ev{};
            ev.address = std::uint16_t(0x0100 + i);
            ev.type = 2;
            ev.time = now - 1.0;
            ev.checksum = TQZFE::calceventchecksum(ev);
            bytes.append(reinterpret_cast<const char*>(&ev), sizeof ev);
        }
        bytes.append("12345", 5);
        dir.write(QStringLiteral("data/Event-Data/QZ20Events202606.qzw"), bytes);
    }
    // Transport file of 1,000 bytes: 9 records and a torn tenth.
    {
        kavlo::testing::TransportFileBuilder b;
        for (int i = 0; i < 9; ++i) b.add(std::uint32_t(0x01000001 + i));
        b.appendRaw(QByteArray(1000 - 9 * 108, '\x7f'));
        ASSERT_TRUE(b.write(data + QStringLiteral("JobHist20.qzw")));
    }
    // Stale status files of the previous run, one of them open in a viewer.
    dir.write(QStringLiteral("data/QZ20Status.qzw"), QByteArray(1000, '\xff'));
    TQZFE viewer;
    viewer.init(data, 0);
    qzstatus stale{};
    EXPECT_EQ(viewer.readstatus(stale), 5);  // the handle stays open across the server start

    TQZFE server;
    server.init(data, 2);
    EXPECT_TRUE(server.live());
    EXPECT_EQ(files::fileSize(data + QStringLiteral("CAN-Data/") + kavlo::testing::oldFormFileName(now)).value_or(-1), 64);
    EXPECT_EQ(files::fileSize(data + QStringLiteral("Event-Data/QZ20Events202606.qzw")).value_or(-1), 2400);
    EXPECT_EQ(files::fileSize(data + QStringLiteral("JobHist20.qzw")).value_or(-1), 972);
    EXPECT_EQ(files::fileSize(data + QStringLiteral("QZ20Status.qzw")).value_or(-1), 65536LL * 472);
    EXPECT_EQ(files::fileSize(data + QStringLiteral("QZ20Status2.qzw")).value_or(-1), 65536LL * 256);
    EXPECT_EQ(files::fileSize(data + QStringLiteral("QZ20Prog.qzw")).value_or(-1), 256LL * 194);
    EXPECT_TRUE(files::listFolder(data, QStringLiteral("*_new*")).isEmpty());

    qzstatus st{};
    st.index = 0x0A05;
    EXPECT_EQ(viewer.readstatus(st), 0);
    qzstatus zero{};
    zero.index = 0x0A05;
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
    progdata pd{};
    pd.zone = 17;
    EXPECT_EQ(viewer.readprog(pd), 0);

    server.shutdown();
    viewer.shutdown();
}

TEST(QzfeCore, ServerStartOnAnEmptyDataFolderStillMakesTheStatusFiles) {
    TempDir dir;
    EnvGuard env({"PUBLIC"});
    EnvGuard::set("PUBLIC", dir.path());
    TQZFE server;
    server.init(dir.path(), 2);
    EXPECT_EQ(files::fileSize(dir.file(QStringLiteral("QZ20Status.qzw"))).value_or(-1), 65536LL * 472);
    EXPECT_EQ(files::fileSize(dir.file(QStringLiteral("QZ20Status2.qzw"))).value_or(-1), 65536LL * 256);
    EXPECT_EQ(files::fileSize(dir.file(QStringLiteral("QZ20Prog.qzw"))).value_or(-1), 256LL * 194);
    qzstatus2 s2{};
    s2.index = 0xFFFF;
    EXPECT_EQ(server.readstatus2(s2), 0);
    server.shutdown();
}

namespace {

// Every file under `root` with its bytes, to see that nothing was made, changed or removed.
std::map<QString, QByteArray> snapshot(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files[path.mid(root.size())] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<folder>");
    }
    return files;
}

}  // namespace

// "none" (what the settings read when the data folder is missing or no folder), nothing at all, and
// a relative text name no data folder: a file name built on them lands in the current folder. There
// the files a name would find are laid out; no operation may make, open or change one.
TEST(QzfeCore, WithoutADataFolderNoFileIsMadeOrOpened) {
    const TDateTime now = encodeDateTime(2026, 6, 10, 12, 30, 0);
    NowGuard pin(now);
    TempDir ini;
    EnvGuard env({"PUBLIC"});
    EnvGuard::set("PUBLIC", ini.path());

    for (const QString& folder : {QStringLiteral("none"), QString(), QStringLiteral("data/")}) {
        SCOPED_TRACE(folder.toStdString());
        TempDir here;
        const kavlo::testing::CurrentFolder inHere(here.path());
        ASSERT_TRUE(inHere.ok());
        // Records a read would take for good ones: index 0, a zero transport at offset 0.
        const QByteArray record472(472, '\0'), record256(256, '\0'), record194(194, '\0');
        here.write(folder + QStringLiteral("QZ20Status.qzw"), record472);
        here.write(folder + QStringLiteral("QZ20Status2.qzw"), record256);
        here.write(folder + QStringLiteral("QZ20Prog.qzw"), record194);
        here.write(folder + QStringLiteral("JobHist20.qzw"), QByteArray(108, '\0'));
        here.write(folder + QStringLiteral("QZ2XSystemSetup.qzw"), "[DeviceIndex]\r\n1=End\r\n");
        here.write(folder + QStringLiteral("QZFilter1.qzw"), QByteArray(int(sizeof(filterdata)), '\0'));
        here.write(folder + QStringLiteral("FCCScreen_A_CC001-0.qzw"), "old line\r\n");
        here.write(folder + QStringLiteral("CAN-Data/QZ20SendCAN202606100000.CAN"), {});
        here.write(folder + QStringLiteral("CAN-Data/QZ20CAN2026061012.CAN"), QByteArray(32, '\0'));
        here.write(folder + QStringLiteral("CAN-Data/QZ3xCAN2026061012.CAN3"), QByteArray(40, '\0'));
        here.write(folder + QStringLiteral("Event-Data/QZ20Events202606.qzw"), QByteArray(48, '\0'));
        const auto before = snapshot(here.path());

        TQZFE fe;
        QStringList alerts;
        fe.setAlertHandler([&](const QString& t) { alerts << t; });
        fe.init(folder, 2);  // a server start: repairs, closes open transports, recreates files
        EXPECT_TRUE(fe.fahrtfilename().isEmpty());

        qzstatus st{};
        qzstatus2 st2{};
        progdata prog{};
        EXPECT_EQ(fe.createstatusfiles(), 3);
        EXPECT_EQ(fe.createprogfile(), 3);
        EXPECT_EQ(fe.readstatus(st), 3);
        EXPECT_EQ(fe.writestatus(st), 3);
        EXPECT_EQ(fe.readstatus2(st2), 3);
        EXPECT_EQ(fe.writestatus2(st2), 3);
        EXPECT_EQ(fe.readprog(prog), 3);
        EXPECT_EQ(fe.writeprog(prog), 3);
        fe.addfccscreentext(1, 0, QStringLiteral("AB"), now, 0);
        fe.savefccscreens();

        canmsg20 cmd{};
        cmd.len = 1;
        QString path;
        EXPECT_EQ(fe.writesendcan(cmd, true), 5);
        EXPECT_EQ(fe.findsendcan(0, path), 4);
        EXPECT_EQ(fe.findcan(0, path, now), 4);
        EXPECT_EQ(fe.opencanfilebytime(now), 1);
        EXPECT_EQ(fe.QZ3xCAN1().findcan(now, 0, true), 4);
        EXPECT_EQ(fe.QZ3xCAN1().opencanfilebytime(now, true), 1);

        eventdata ev{};
        ev.time = now;
        std::int32_t recno = 0;
        EXPECT_NE(fe.openeventdbwrite(now), 0);
        EXPECT_NE(fe.writeevent(ev), 0);
        EXPECT_NE(fe.findevent(0, path, now), 0);
        EXPECT_NE(fe.readevent(ev, 0, path, now, recno), 0);
        EXPECT_EQ(fe.eventcount(now - 40.0, now), 0);
        fe.eventfilehealth();

        transport t{};
        EXPECT_EQ(fe.openfahrtdbread(), 3);
        EXPECT_NE(fe.openfahrtdbedit(), 0);
        EXPECT_NE(fe.readfahrt(t, 0), 0);
        EXPECT_NE(fe.editfahrt(t), 0);
        fe.fahrtfilehealth();
        fe.closeopenfahrts();
        filterdata filter{};
        EXPECT_NE(fe.readfilter(1, filter), 0);
        EXPECT_EQ(fe.writefilter(1, filter), 3);

        EXPECT_FALSE(fe.opensetupfile());
        QImage picture(2, 2, QImage::Format_RGB32);
        picture.fill(Qt::white);
        EXPECT_FALSE(fe.savefloorpic(picture, 1));
        EXPECT_FALSE(fe.loadfloorpic(picture, 1));
        fe.shutdown();

        EXPECT_EQ(snapshot(here.path()), before);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'|').toStdString();
    }
}
