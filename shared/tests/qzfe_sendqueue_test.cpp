#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::TempDir;

namespace {

constexpr qsizetype kRec = sizeof(canmsg20);
const QString kFileA = QStringLiteral("QZ20SendCAN202603140000.CAN");
const QString kFileB = QStringLiteral("QZ20SendCAN202603140001.CAN");
const QString kFileC = QStringLiteral("QZ20SendCAN202603150000.CAN");

// A command whose bytes say which one it is.
canmsg20 command(std::uint32_t seq) {
    canmsg20 r{};
    r.filepos = 0xF0000007;  // whatever the caller left there
    r.zone = 3;
    r.sender = 0xFC;
    r.dest = std::uint8_t(seq);
    r.command = 70;
    r.len = 3;
    r.prio = 5;
    r.msgbytes[0] = 0xA5;
    std::memcpy(&r.data[0], &seq, 4);
    r.data[9] = 0x5A;
    r.time = 46000.25 + seq;
    return r;
}

std::uint32_t seqOf(const canmsg20& r) {
    std::uint32_t s;
    std::memcpy(&s, &r.data[0], 4);
    return s;
}

std::vector<canmsg20> records(const QByteArray& bytes) {
    std::vector<canmsg20> out(std::size_t(bytes.size() / kRec));
    if (!out.empty()) std::memcpy(out.data(), bytes.constData(), out.size() * kRec);
    return out;
}

// Does this process hold a descriptor on the file?
bool openHere(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files)) {
        if (QFileInfo(QStringLiteral("/proc/self/fd/") + fd).symLinkTarget() == target) return true;
    }
    return false;
}

struct QzfeSendQueue : ::testing::Test {
    TempDir dir;
    TQZFE fe;
    QString can;  // CAN-Data folder, with "/"

    void SetUp() override {
        fe.init(dir.path(), 1);
        can = dir.path() + QStringLiteral("CAN-Data/");
    }
    QString create(const QString& name, const QByteArray& bytes = {}) {
        return dir.write(QStringLiteral("CAN-Data/") + name, bytes);
    }
    QByteArray contents(const QString& name) { return dir.read(QStringLiteral("CAN-Data/") + name); }

    // Records of the file, each checked to lie at its own position.
    std::vector<canmsg20> landed(const QString& name) {
        const QByteArray bytes = contents(name);
        EXPECT_EQ(bytes.size() % kRec, 0) << qPrintable(name);
        std::vector<canmsg20> out = records(bytes);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].filepos, i * kRec) << i;
        return out;
    }
    std::vector<std::uint32_t> seqs(const QString& name) {
        std::vector<std::uint32_t> out;
        for (const canmsg20& r : landed(name)) out.push_back(seqOf(r));
        return out;
    }
};

std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

}  // namespace

TEST_F(QzfeSendQueue, LengthLimits) {
    create(kFileA);
    const struct {
        bool longFrame;
        std::uint8_t prio;
        std::uint8_t len;
        int result;
    } cases[] = {
        {false, 5, 6, 0}, {false, 5, 7, 5}, {false, 9, 7, 5},  {true, 8, 9, 0},   {true, 8, 10, 5},
        {true, 9, 10, 0}, {true, 9, 11, 5}, {true, 10, 10, 0}, {true, 10, 11, 5}, {true, 5, 7, 0},
        {true, 5, 8, 5},  {true, 0, 8, 5},  {true, 255, 7, 0}, {false, 0, 0, 0},  {true, 10, 255, 5},
    };
    std::vector<std::uint32_t> expected;
    std::uint32_t seq = 0;
    for (const auto& c : cases) {
        canmsg20 r = command(seq);
        r.flags = c.longFrame ? 0x01 : 0x00;
        r.prio = c.prio;
        r.len = c.len;
        EXPECT_EQ(fe.writesendcan(r, true), c.result)
            << "long " << c.longFrame << " prio " << int(c.prio) << " len " << int(c.len);
        if (c.result == 0) expected.push_back(seq);
        ++seq;
    }
    // A refused record is not kept for later either.
    EXPECT_EQ(seqs(kFileA), expected);
}

TEST_F(QzfeSendQueue, BufferedRecordsLandAfterTheFileEnd) {
    const QByteArray before(2 * kRec, '\x11');
    create(kFileA, before);
    const std::int64_t p = before.size();
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fe.writesendcan(command(i), false), 0);
        EXPECT_EQ(contents(kFileA).size(), p) << "written before the flush";
    }
    EXPECT_EQ(fe.writesendcan(command(3), true), 0);

    const QByteArray after = contents(kFileA);
    ASSERT_EQ(after.size(), p + 4 * kRec);
    EXPECT_EQ(after.left(p), before);
    const std::vector<canmsg20> recs = records(after.mid(p));
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(recs[i].filepos, p + i * kRec) << "the whole field: top bits 0";
        canmsg20 want = command(i);
        want.filepos = recs[i].filepos;
        EXPECT_EQ(std::memcmp(&recs[i], &want, kRec), 0) << "stored as given, time too: " << i;
    }
    EXPECT_FALSE(openHere(can + kFileA)) << "a flush closes the file";
}

TEST_F(QzfeSendQueue, FullBufferIsWrittenOutAndTheFileStaysOpen) {
    create(kFileA);
    for (std::uint32_t i = 0; i < 127; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    EXPECT_EQ(contents(kFileA).size(), 0);
    EXPECT_EQ(fe.writesendcan(command(127), false), 0);
    EXPECT_EQ(seqs(kFileA), range(0, 128));
    EXPECT_TRUE(openHere(can + kFileA));

    EXPECT_EQ(fe.writesendcan(command(128), false), 0);
    EXPECT_EQ(fe.writesendcan(command(129), true), 0);
    EXPECT_EQ(seqs(kFileA), range(0, 130));
    EXPECT_FALSE(openHere(can + kFileA));

    for (std::uint32_t i = 130; i < 258; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    EXPECT_TRUE(openHere(can + kFileA));
    fe.shutdown();
    EXPECT_FALSE(openHere(can + kFileA));
}

// A command the writer refused is never sent later: a key or a device command replayed minutes
// after its sender was told it failed does what nobody asks for any more.
TEST_F(QzfeSendQueue, RefusedRecordsAreNeverSentLater) {
    EXPECT_EQ(fe.writesendcan(command(0), true), 5) << "no CAN-Data folder";
    QDir().mkpath(can);
    EXPECT_EQ(fe.writesendcan(command(1), true), 5) << "no queue file";
    create(QStringLiteral("QZ20CAN2026031407.CAN"));  // an hourly file is no queue file
    EXPECT_EQ(fe.writesendcan(command(2), true), 5);
    create(kFileA);
    EXPECT_EQ(fe.writesendcan(command(3), true), 0);
    EXPECT_EQ(seqs(kFileA), range(3, 4));
    EXPECT_EQ(contents(QStringLiteral("QZ20CAN2026031407.CAN")).size(), 0);
}

TEST_F(QzfeSendQueue, FailedWriteOutDropsItsWholeBatch) {
    QDir().mkpath(can);
    // A block buffered whole and flushed with its last record (the block transfer does so).
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    EXPECT_EQ(fe.writesendcan(command(3), true), 5);
    // A full buffer written out on its own.
    for (std::uint32_t i = 10; i < 137; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    EXPECT_EQ(fe.writesendcan(command(137), false), 5) << "the write out of all 128 failed";
    create(kFileA);
    for (std::uint32_t i = 200; i < 202; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    EXPECT_EQ(fe.writesendcan(command(202), true), 0);
    EXPECT_EQ(seqs(kFileA), range(200, 203));
}

TEST_F(QzfeSendQueue, WriteOutGoesToTheNewestFile) {
    create(kFileA);
    for (std::uint32_t i = 0; i < 128; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    ASSERT_TRUE(openHere(can + kFileA));
    create(kFileB);  // the engine began a new file
    for (std::uint32_t i = 128; i < 256; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    EXPECT_EQ(seqs(kFileA), range(0, 128));
    EXPECT_EQ(seqs(kFileB), range(128, 256));
    EXPECT_FALSE(openHere(can + kFileA));

    EXPECT_EQ(fe.writesendcan(command(256), true), 0);
    create(kFileC);
    EXPECT_EQ(fe.writesendcan(command(257), true), 0);
    EXPECT_EQ(seqs(kFileB).back(), 256u);
    EXPECT_EQ(seqs(kFileC), range(257, 258));
}

// Beside a year of hourly files, in a folder that changes about once an hour: the writer keeps what
// it last saw of the folder and still follows every file the engine begins or deletes.
TEST_F(QzfeSendQueue, WriterInAFolderThatChangedLongAgo) {
    for (int h = 0; h < 24; ++h) create(QString::asprintf("QZ3xCAN20260313%02d.CAN3", h));
    create(kFileA);
    const TDateTime longAgo = fromUnixTime(std::int64_t(::time(nullptr)) - 3600);
    auto age = [&] { ASSERT_TRUE(files::setModificationTime(can, longAgo)); };
    age();
    EXPECT_EQ(fe.writesendcan(command(0), true), 0);
    EXPECT_EQ(fe.writesendcan(command(1), true), 0);
    create(kFileB);
    age();
    EXPECT_EQ(fe.writesendcan(command(2), true), 0);
    // The engine starts again: every queue file goes, a new one of the first name comes.
    ASSERT_TRUE(files::deleteFile(can + kFileA));
    ASSERT_TRUE(files::deleteFile(can + kFileB));
    age();
    EXPECT_EQ(fe.writesendcan(command(3), true), 5) << "refused: not sent later";
    create(kFileA);
    age();
    EXPECT_EQ(fe.writesendcan(command(4), true), 0);
    EXPECT_EQ(seqs(kFileA), range(4, 5));
}

TEST_F(QzfeSendQueue, FileMadeAgainUnderItsNameGetsTheRecords) {
    // The engine's start deletes the queue files and may create one of the same name again.
    create(kFileA);
    for (std::uint32_t i = 0; i < 128; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    ASSERT_TRUE(files::deleteFile(can + kFileA));
    create(kFileA);
    for (std::uint32_t i = 128; i < 256; ++i) ASSERT_EQ(fe.writesendcan(command(i), false), 0);
    EXPECT_EQ(seqs(kFileA), range(128, 256));
}

TEST_F(QzfeSendQueue, UnopenableFileGives3AndDropsTheRecords) {
    create(kFileA);
    // Something that is no file holds the newest name: a socket cannot be opened for writing.
    std::optional<kavlo::testing::SocketFile> sock;
    sock.emplace(can + kFileB);
    ASSERT_TRUE(sock->ok());

    EXPECT_EQ(fe.writesendcan(command(0), true), 3);
    EXPECT_EQ(fe.writesendcan(command(1), true), 3);
    sock.reset();  // the name is gone with it
    EXPECT_EQ(fe.writesendcan(command(2), true), 0);
    EXPECT_EQ(seqs(kFileA), range(2, 3));
}

TEST_F(QzfeSendQueue, PartOfARecordLeftAtTheEndIsCut) {
    // A writer that died inside its append left a record and 8 bytes of the next.
    canmsg20 whole = command(90);
    whole.filepos = 0;
    QByteArray before(reinterpret_cast<const char*>(&whole), kRec);
    before += QByteArray(8, '\x77');
    create(kFileA, before);
    EXPECT_EQ(fe.writesendcan(command(0), true), 0);
    EXPECT_EQ(seqs(kFileA), (std::vector<std::uint32_t>{90, 0}));
}

TEST_F(QzfeSendQueue, FindModes) {
    QString path;
    const QString folder = dir.path() + QStringLiteral("CAN-Data");
    EXPECT_EQ(fe.findsendcan(4, path), 4);
    EXPECT_EQ(path, folder);

    create(kFileB);
    create(kFileA);
    create(kFileC);
    create(QStringLiteral("QZ20CAN2026031407.CAN"));
    create(QStringLiteral("ASendCAN.CAN"));
    QDir().mkpath(can + QStringLiteral("QZ20SendCAN29991231FFFF.CAN"));  // a folder, not a file

    const struct {
        int mode;
        int result;
        QString name;
    } steps[] = {
        {0, 0, kFileA}, {3, 0, kFileB}, {3, 0, kFileC}, {3, 1, kFileC}, {4, 0, kFileC},
        {0, 0, kFileA}, {1, 1, kFileA}, {2, 1, kFileA}, {5, 1, kFileA}, {-1, 1, kFileA},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(fe.findsendcan(s.mode, path), s.result) << "mode " << s.mode;
        EXPECT_EQ(path, folder + QLatin1Char('/') + s.name) << "mode " << s.mode;
    }

    // The name to go on from belongs to the thread that searched.
    int otherResult = -1;
    QString otherPath;
    std::thread([&] { otherResult = fe.findsendcan(3, otherPath); }).join();
    EXPECT_EQ(otherResult, 1);
    EXPECT_EQ(fe.findsendcan(3, path), 0);
    EXPECT_EQ(path, folder + QLatin1Char('/') + kFileB);
}

TEST(QzfeSendQueueNoInit, NoDataFolderMeansNoQueueFile) {
    // A queue file in the current folder must not be taken for one of the data folder.
    TempDir dir;
    dir.write(QStringLiteral("CAN-Data/") + kFileA, {});
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    TQZFE fe;
    QString path;
    EXPECT_EQ(fe.writesendcan(command(0), true), 5);
    EXPECT_EQ(fe.findsendcan(0, path), 4);
    QDir::setCurrent(before);
    EXPECT_EQ(dir.read(QStringLiteral("CAN-Data/") + kFileA).size(), 0);
}

// --- several programs at once ---

namespace {

struct Child {
    pid_t pid = -1;
    QString out;  // its stdout
};

Child startChild(const QStringList& args, const QString& outPath) {
    std::vector<QByteArray> bytes{QByteArray(KAVLO_QZFE_WRITER_CHILD)};
    for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    const int out =
        ::open(QFile::encodeName(outPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out);
    return {pid, outPath};
}

int waitChild(const Child& c) {
    int status = 0;
    if (c.pid <= 0 || ::waitpid(c.pid, &status, 0) != c.pid) return -1;
    if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

struct QueueEntry {
    int tag;
    std::uint32_t seq;
    int batch;
};

QueueEntry entryOf(const canmsg20& r) {
    QueueEntry e{r.data[0], 0, 0};
    std::memcpy(&e.seq, &r.data[1], 4);
    std::uint16_t b;
    std::memcpy(&b, &r.data[5], 2);
    e.batch = b;
    return e;
}

// Sequence numbers of the complete lines "<kind> <seq>" a child reported.
std::vector<long> reported(const QString& outPath, char kind) {
    QFile f(outPath);
    std::vector<long> out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QByteArray all = f.readAll();
    const QList<QByteArray> lines = all.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {  // the part after the last newline is cut
        const QByteArray& l = lines[i];
        if (l.size() > 2 && l[0] == kind && l[1] == ' ') out.push_back(l.mid(2).toLong());
    }
    return out;
}

// Every record at its own position; per tag the sequence numbers 0, 1, 2, ... in order; each batch
// in one piece. Returns the sequence numbers per tag.
std::map<int, std::vector<std::uint32_t>> checkQueueFile(const QByteArray& bytes) {
    std::map<int, std::vector<std::uint32_t>> seqs;
    EXPECT_EQ(bytes.size() % kRec, 0) << "a torn record";
    const std::vector<canmsg20> recs = records(bytes);
    std::set<std::pair<int, int>> batchesSeen;
    std::pair<int, int> current{-1, -1};
    for (std::size_t i = 0; i < recs.size(); ++i) {
        EXPECT_EQ(recs[i].filepos, i * kRec) << "record " << i;
        const QueueEntry e = entryOf(recs[i]);
        EXPECT_EQ(recs[i].zone, e.tag) << "record " << i;
        auto& mine = seqs[e.tag];
        EXPECT_EQ(e.seq, mine.size()) << "tag " << e.tag << " record " << i << ": out of order or missing";
        mine.push_back(e.seq);
        const std::pair<int, int> batch{e.tag, e.batch};
        if (batch != current) {
            EXPECT_TRUE(batchesSeen.insert(batch).second)
                << "batch " << e.batch << " of tag " << e.tag << " split at record " << i;
            current = batch;
        }
    }
    return seqs;
}

}  // namespace

TEST(QzfeSendQueueProcesses, FourProgramsAppendAtOnce) {
    TempDir dir;
    dir.write(QStringLiteral("CAN-Data/") + kFileA, {});
    dir.write(QStringLiteral("hold"), {});
    constexpr int kChildren = 4;
    constexpr int kRecords = 3000;
    std::vector<Child> children;
    for (int tag = 1; tag <= kChildren; ++tag) {
        children.push_back(startChild({QStringLiteral("queue"), dir.path(), QString::number(tag),
                                       QString::number(kRecords), QString::number(1000 + tag)},
                                      dir.file(QStringLiteral("out%1").arg(tag))));
        ASSERT_GT(children.back().pid, 0);
    }
    ASSERT_TRUE(files::deleteFile(dir.file(QStringLiteral("hold"))));
    for (const Child& c : children) EXPECT_EQ(waitChild(c), 0);

    const auto seqs = checkQueueFile(dir.read(QStringLiteral("CAN-Data/") + kFileA));
    ASSERT_EQ(seqs.size(), std::size_t(kChildren));
    for (const auto& [tag, s] : seqs) EXPECT_EQ(s.size(), std::size_t(kRecords)) << "tag " << tag;
    for (int tag = 1; tag <= kChildren; ++tag)
        EXPECT_EQ(reported(children[std::size_t(tag - 1)].out, 'Q').size(), std::size_t(kRecords));
}

TEST(QzfeSendQueueKill, KilledWritersLeaveOnlyWholeRecords) {
    TempDir dir;
    dir.write(QStringLiteral("CAN-Data/") + kFileA, {});
    std::mt19937 rng(20260314);
    std::uniform_int_distribution<int> killAfterMs(5, 120);
    std::map<int, std::vector<long>> queued, evented;
    int tag = 1;
    for (int round = 0; round < 6; ++round) {
        // Two writers at once, both killed.
        std::vector<std::pair<int, Child>> running;
        for (int k = 0; k < 2; ++k, ++tag) {
            running.emplace_back(tag, startChild({QStringLiteral("events"), dir.path(), QString::number(tag),
                                                  QStringLiteral("100000000"), QString::number(tag)},
                                                 dir.file(QStringLiteral("out%1").arg(tag))));
            ASSERT_GT(running.back().second.pid, 0);
        }
        // Each one is killed at a random moment after it has begun to write.
        for (auto& [t, c] : running) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (QFileInfo(c.out).size() == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& [t, c] : running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(rng)));
            ::kill(c.pid, SIGKILL);
        }
        for (auto& [t, c] : running) {
            EXPECT_EQ(waitChild(c), 1000 + SIGKILL) << "tag " << t << " ended before the kill";
            queued[t] = reported(c.out, 'Q');
            evented[t] = reported(c.out, 'E');
        }
    }
    // One more writer that is not killed: its first append cuts a record a killed one left torn.
    const Child last = startChild(
        {QStringLiteral("queue"), dir.path(), QString::number(tag), QStringLiteral("5"), QStringLiteral("1")},
        dir.file(QStringLiteral("outlast")));
    EXPECT_EQ(waitChild(last), 0);
    queued[tag] = reported(last.out, 'Q');
    EXPECT_EQ(queued[tag].size(), 5u);

    const auto inFile = checkQueueFile(dir.read(QStringLiteral("CAN-Data/") + kFileA));
    long total = 0;  // of the killed writers
    for (const auto& [t, seqs] : queued) {
        const auto it = inFile.find(t);
        const std::size_t there = it == inFile.end() ? 0 : it->second.size();
        // Reported means written; a batch being written at the kill may be there unreported.
        EXPECT_GE(there, seqs.size()) << "tag " << t;
        if (!seqs.empty()) {
            EXPECT_EQ(seqs.back() + 1, long(seqs.size())) << "tag " << t;
        }
        if (t != tag) total += long(seqs.size());
    }
    EXPECT_GT(total, 0) << "the killed writers never got going";

    // The events: after the start-up repair every reported event is in a month file, whole.
    TQZFE fe;
    fe.init(dir.path(), 1);
    fe.eventfilehealth();
    std::map<int, std::set<long>> events;
    const QString eventFolder = dir.path() + QStringLiteral("Event-Data/");
    const QStringList months = files::listFolder(eventFolder, QStringLiteral("QZ20Events*"));
    for (const QString& name : months) {
        QFile f(eventFolder + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (name == months.back()) {
            EXPECT_EQ(bytes.size() % 24, 0) << "torn event left in " << qPrintable(name);
        }
        for (qsizetype at = 0; at + 24 <= bytes.size(); at += 24) {
            eventdata ev;
            std::memcpy(&ev, bytes.constData() + at, 24);
            if (ev.checksum == TQZFE::calceventchecksum(ev)) events[ev.value1].insert(ev.value2);
        }
    }
    std::size_t eventsReported = 0;
    for (const auto& [t, seqs] : evented) {
        eventsReported += seqs.size();
        for (long s : seqs) EXPECT_TRUE(events[t].count(s)) << "event " << s << " of tag " << t << " lost";
    }
    EXPECT_GT(eventsReported, 0u);
}
