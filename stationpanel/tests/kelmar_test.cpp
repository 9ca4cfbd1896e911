// The sample-bottle reader: the reply rules on the reader core as a table, then the window over a
// pty with a stand-in reader on the far end, the poll timer driven by the test.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>

#include "stationpanel/KelmarTagReader.h"
#include "stationpanel/StationPanel20KelmarModul.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/PtyPair.h"
#include "testing/TagReaderFrames.h"
#include "testing/TempDir.h"

using namespace kavlo::panel;
using kavlo::testing::EnvGuard;
using kavlo::testing::notagreply;
using kavlo::testing::PtyPair;
using kavlo::testing::tagreply;
using kavlo::testing::TempDir;
using kavlo::testing::waitUntil;

namespace {

// Hands the bytes over as one read from the port; the reader itself joins them with what came
// since the last poll.
TagReader::Result feed(TagReader& r, const QByteArray& bytes) {
    return r.receive(reinterpret_cast<const std::uint8_t*>(bytes.constData()), int(bytes.size()));
}

}  // namespace

TEST(TagReplies, OneReadPerCase) {
    QByteArray badxor = tagreply(0x01A2, 1);
    // Byte 11, the last of the twelve, is the checksum. Flipping one bit leaves the rest of the
    // reply intact, so nothing but the checksum can be the reason for refusal.
    badxor[11] = char(badxor[11] ^ 0x40);
    QByteArray othercmd = tagreply(0x01A2, 1);
    // Byte 2 is the command, 0D (13) in a tag reply. The checksum is computed anew afterwards, so
    // that the reply is valid and differs in its command alone.
    othercmd[2] = 14;
    othercmd = kavlo::testing::withxor(othercmd);
    // A tag reply inside a reply over 41 bytes long.
    const QByteArray toolong = tagreply(0x01A2, 1) + QByteArray(30, '\0');
    // The flags are independent. Status 2 is valid and shows its bottle number but does not count
    // as read, while status 1 and 32 do. Another command is shown without a number. The long reply
    // has 42 bytes, one more than the limit, and is not even valid.
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid, notag, show, read, toolong;
        const char* bottle;
    } cases[] = {
        {"bottle 01A2", tagreply(0x01A2, 1), true, false, true, true, false, "01A2"},
        {"status 32", tagreply(0x01A2, 32), true, false, true, true, false, "01A2"},
        {"status 2", tagreply(0x01A2, 2), true, false, true, false, false, "01A2"},
        {"no tag", notagreply(), true, true, false, false, false, ""},
        {"wrong xor", badxor, false, false, false, false, false, ""},
        {"other command", othercmd, true, false, true, false, false, ""},
        {"too long", toolong, false, false, false, false, true, ""},
        {"three bytes", QByteArray::fromHex("010102"), false, false, false, false, false, ""},
        {"nothing", QByteArray(), false, false, false, false, false, ""},
    };
    // Each case gets a new reader that has been polled once, so neither buffer nor state carries
    // over from the case before.
    for (const auto& c : cases) {
        TagReader r;
        r.poll();
        const TagReader::Result got = feed(r, c.bytes);
        EXPECT_EQ(got.valid, c.valid) << c.name;
        EXPECT_EQ(got.notag, c.notag) << c.name;
        EXPECT_EQ(got.show, c.show) << c.name;
        EXPECT_EQ(got.read, c.read) << c.name;
        EXPECT_EQ(got.toolong, c.toolong) << c.name;
        EXPECT_EQ(got.bottle, QLatin1String(c.bottle)) << c.name;
    }
}

TEST(TagReplies, SplitRepliesAndTheBufferSinceThePoll) {
    TagReader r;
    r.poll();
    const QByteArray reply = tagreply(0x01A2, 1);
    // Five of twelve bytes are not yet a reply; the other seven complete it in the buffer.
    EXPECT_FALSE(feed(r, reply.left(5)).read);
    const TagReader::Result second = feed(r, reply.mid(5));
    EXPECT_TRUE(second.read);
    EXPECT_EQ(second.number, 0x01A2);
    // An empty read still evaluates the buffer, which keeps its content until poll clears it.
    EXPECT_TRUE(feed(r, QByteArray()).read);  // acted on again until the next poll
    // poll tells whether anything arrived since the previous poll, and the window's count of
    // unanswered polls can build on that.
    EXPECT_TRUE(r.poll());
    EXPECT_FALSE(r.poll());  // nothing arrived since
    // The poll threw the first five bytes away, so the same tail that completed the reply before
    // is now a fragment.
    EXPECT_FALSE(feed(r, reply.mid(5)).read);

    // 200 bytes in one read: 64 kept, marked too long.
    r.poll();
    EXPECT_TRUE(feed(r, QByteArray(200, '\x01')).toolong);
    EXPECT_EQ(r.length(), TagReader::buffersize);
}

TEST(TagReplies, LogLinesBreakAfterTheNinthByte) {
    TagReader r;
    r.poll();
    const TagReader::Result got = feed(r, tagreply(0x01A2, 1));
    // The checksum byte in the log's own form: two upper-case hex digits and a blank.
    const QString x = QStringLiteral("%1 ").arg(std::uint8_t(tagreply(0x01A2, 1)[11]), 2, 16, QLatin1Char('0')).toUpper();
    // Nine bytes share the first line, then each further byte gets its own. The twelfth byte is
    // followed by a break too, which leaves the empty last entry, so twelve bytes make five lines.
    // Bytes 3 and 4, A2 01, show that the number comes low byte first.
    EXPECT_EQ(got.log, (QStringList{QStringLiteral("02 01 0D A2 01 00 00 00 00 "), QStringLiteral("00 "),
                                    QStringLiteral("01 "), x, QString()}));
    r.poll();
    // Four bytes never reach the break, so there is one line and no empty entry behind it.
    EXPECT_EQ(feed(r, notagreply()).log, QStringList{QStringLiteral("01 01 03 02 ")});
}

namespace {

// Notes the path instead of playing it. With works set to false it reports failure, which makes
// the window fall back on its beep.
class StubPlayer : public SoundPlayer {
public:
    bool play(const QString& path) override {
        played << path;
        return works;
    }
    QStringList played;
    bool works = true;
};

// Joins a real window to a pty. The form is declared after the pty and the temporary folder and is
// therefore destroyed before them, while its port and files still exist.
class Reader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        // Port number 1 is looked up through this variable, so it has to be set before start opens
        // the port.
        EnvGuard::set("KAVLO_COM1", pty.path());
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        data = tmp.mkdir(QStringLiteral("data"));
        auto stub = std::make_unique<StubPlayer>();
        // The pointer is taken before the move. The form owns the player from then on, and the
        // pointer stays good as long as MediaPlayer1 is not replaced.
        player = stub.get();
        form.MediaPlayer1 = std::move(stub);
        form.beep = [this] { ++beeps; };
        options.com = 1;
        options.directories.datadir = data;
    }
    void writelist(const QString& text) { tmp.write(QStringLiteral("data/kelmar_TBH_List.qzw"), text.toUtf8()); }
    QString memo() const { return form.Memo1->toPlainText(); }
    QString field(int i) const { return form.LabeledEdit[std::size_t(i)]->text(); }
    // One tick; true when the far end got the poll frame.
    bool tick() {
        // Calls the timer's handler directly, so a test decides when a poll happens and need not
        // wait for the interval.
        form.Timer1Timer();
        const QByteArray got = pty.receive(6);
        return got == QByteArray::fromHex("010208646E0D");
    }
    // Sends the reply and waits until its last byte is in the log.
    bool reply(const QByteArray& bytes) {
        const QString last = QStringLiteral("%1 ").arg(std::uint8_t(bytes.back()), 2, 16, QLatin1Char('0')).toUpper();
        // Taken before sending, since the reply may be logged at any time afterwards.
        const int before = form.loglines();
        pty.send(bytes);
        // Both conditions are needed: the byte's text may already stand in the log from an earlier
        // reply, and a new line alone may be just the first part of this one.
        const bool ok =
            waitUntil([&] { return form.loglines() > before && memo().contains(last); }, std::chrono::seconds(30));
        if (!ok) ADD_FAILURE() << "log: " << memo().toStdString();
        return ok;
    }

    EnvGuard env{"KAVLO_COM1", "PUBLIC"};
    PtyPair pty;
    TempDir tmp;
    QString data;
    paneloptions options;
    TKelmarModul form;
    StubPlayer* player = nullptr;
    int beeps = 0;
};

}  // namespace

TEST_F(Reader, PortZeroNeverPolls) {
    options.com = 0;
    form.start(options);
    EXPECT_FALSE(form.Timer1.isActive());
    EXPECT_FALSE(form.ZComm1.Connected());
    // Waits a short while for one byte that must not come.
    EXPECT_TRUE(pty.receive(1, 200).isEmpty());
}

TEST_F(Reader, Bottle01A2ShowsItsSectionAndPlaysTheSound) {
    // The neighbouring section 01A1 has a wrong value, so a lookup that takes the first or a
    // similar section is noticed. The angle brackets in the mixer name must show up as plain text.
    writelist(QStringLiteral("[bottle01A1]\r\nMISCHER_ID=wrong\r\n[bottle01A2]\r\nMISCHER_ID=Mixer <2>\r\n"
                             "CHAR_ID=C-77\r\nPROD_NAME=Limestone fine\r\nPROBE_AM=16.12.2026 10:15:00\r\n"));
    form.start(options);
    EXPECT_TRUE(form.Timer1.isActive());
    EXPECT_EQ(form.Timer1.interval(), 1000);
    // Before the first bottle all eleven fields hold 0000, which differs from the dashes for a
    // missing value.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(field(i), QStringLiteral("0000")) << i;
    ASSERT_TRUE(tick());
    ASSERT_TRUE(reply(tagreply(0x01A2, 1)));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(field(0), QStringLiteral("01A2"));
    EXPECT_EQ(field(1), QStringLiteral("Mixer <2>"));
    EXPECT_EQ(field(2), QStringLiteral("C-77"));
    // The section has no entry for this field, so it shows dashes.
    EXPECT_EQ(field(3), QStringLiteral("---"));
    EXPECT_EQ(field(8), QStringLiteral("Limestone fine"));
    EXPECT_EQ(field(10), QStringLiteral("16.12.2026 10:15:00"));
    ASSERT_FALSE(player->played.isEmpty());
    EXPECT_TRUE(player->played.front().endsWith(QStringLiteral("/sound.wav")));
    EXPECT_EQ(beeps, 0);
    // After a bottle was read the next poll comes later, at 3000 ms instead of 1000.
    EXPECT_EQ(form.Timer1.interval(), 3000);

    // A poll answered without a bottle goes back to 1000 ms.
    ASSERT_TRUE(tick());
    ASSERT_TRUE(reply(notagreply()));
    EXPECT_EQ(form.Timer1.interval(), 1000);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(memo().contains(QStringLiteral("noread!")));
}

TEST_F(Reader, Status2OnlyLogsTheNumber) {
    writelist(QStringLiteral("[bottle01A2]\r\nMISCHER_ID=M\r\n"));
    form.start(options);
    ASSERT_TRUE(tick());
    ASSERT_TRUE(reply(tagreply(0x01A2, 2)));
    EXPECT_TRUE(memo().contains(QStringLiteral("ID = 01A2")));
    EXPECT_TRUE(player->played.isEmpty());
    // The fields keep their starting value although the list has this bottle: status 2 leads to no
    // lookup, no sound and no longer interval.
    EXPECT_EQ(field(1), QStringLiteral("0000"));
    EXPECT_EQ(form.Timer1.interval(), 1000);
}

TEST_F(Reader, MissingBottleOrListGivesDashesAndStillSounds) {
    // The first round has a list without this bottle, the second has no list at all. Both fill the
    // fields with dashes, but the second alone logs the failure.
    for (const bool haslist : {true, false}) {
        if (haslist)
            writelist(QStringLiteral("[bottle0001]\r\nMISCHER_ID=M\r\n"));
        else
            QFile::remove(data + QStringLiteral("kelmar_TBH_List.qzw"));
        // Cleared in each round, so that the count of one below holds for that round by itself.
        player->played.clear();
        player->works = haslist;  // the second round: the player fails and the beep stands in
        form.start(options);
        ASSERT_TRUE(tick());
        ASSERT_TRUE(reply(tagreply(0x01A2, 32)));
        EXPECT_EQ(field(0), QStringLiteral("01A2"));
        for (int i = 1; i < 11; ++i) EXPECT_EQ(field(i), QStringLiteral("---")) << i;
        EXPECT_EQ(player->played.size(), 1);
        EXPECT_EQ(memo().contains(QStringLiteral("kelmar_read failed!")), !haslist);
    }
    // One beep over both rounds: it comes from the second, where the player fails.
    EXPECT_EQ(beeps, 1);
}

TEST_F(Reader, SplitReplyIsReadAfterTheSecondPiece) {
    writelist(QStringLiteral("[bottle01A2]\r\nMISCHER_ID=M\r\n"));
    form.start(options);
    ASSERT_TRUE(tick());
    const QByteArray r = tagreply(0x01A2, 1);
    // reply returns once these six bytes are logged, so the window has handled them before the
    // rest is sent and the two pieces cannot arrive as one read.
    ASSERT_TRUE(reply(r.left(6)));
    EXPECT_EQ(field(0), QStringLiteral("0000"));
    ASSERT_TRUE(reply(r.mid(6)));
    EXPECT_EQ(field(0), QStringLiteral("01A2"));
    EXPECT_EQ(field(1), QStringLiteral("M"));
}

TEST_F(Reader, WrongXorIsOnlyLogged) {
    form.start(options);
    ASSERT_TRUE(tick());
    QByteArray r = tagreply(0x01A2, 1);
    r[11] = char(r[11] ^ 1);
    // The wait works for a refused reply too, because the log takes the bytes whether the checksum
    // fits or not.
    ASSERT_TRUE(reply(r));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(player->played.isEmpty());
    EXPECT_EQ(form.Timer1.interval(), 1000);
}

TEST_F(Reader, SilentReaderIsClosedAfter30PollsAndReopened) {
    form.start(options);
    ASSERT_TRUE(tick());  // nothing came before the first poll either: 1
    ASSERT_TRUE(reply(notagreply()));
    for (int i = 2; i <= 30; ++i) ASSERT_TRUE(tick()) << i;  // the second poll was answered
    // The first poll counts 1, the second finds an answer and adds nothing, and polls 3 to 30 add
    // 28: 29 in all.
    EXPECT_EQ(form.unanswered(), 29u);
    // An answer in between does not reset the count.
    ASSERT_TRUE(reply(notagreply()));
    ASSERT_TRUE(tick());
    // This tick finds the answer just sent, so the count stands still instead of rising or
    // starting again.
    EXPECT_EQ(form.unanswered(), 29u);
    ASSERT_TRUE(tick());
    EXPECT_EQ(form.unanswered(), 30u);
    form.Timer1Timer();  // the 31st: the port is closed and nothing is sent
    EXPECT_FALSE(form.ZComm1.Connected());
    EXPECT_EQ(form.unanswered(), 0u);
    EXPECT_TRUE(pty.receive(1, 200).isEmpty());
    ASSERT_TRUE(tick());  // the next tick opens the port again and polls
    EXPECT_TRUE(form.ZComm1.Connected());
}

TEST_F(Reader, LogHoldsAtMost500Lines) {
    form.start(options);
    ASSERT_TRUE(tick());
    bool cleared = false;
    // A send logged as five lines reaches 500 after 100 rounds, so 130 rounds leave room to spare.
    // The loop ends at the first clearing.
    for (int i = 0; i < 130 && !cleared; ++i) {
        // Each read of four bytes gives one line, each 12-byte read five.
        const int before = form.loglines();
        ASSERT_TRUE(pty.send(QByteArray::fromHex("0A0B0C0D0E0F101112131415")));
        // Clearing can leave fewer lines than before the send, so the first condition might never
        // come true; the text at the log's start is accepted instead.
        ASSERT_TRUE(waitUntil([&] {
            return (form.loglines() > before && memo().endsWith(QStringLiteral("15 \n"))) ||
                   memo().startsWith(TKelmarModul::kLogCleared);
        }));
        ASSERT_LE(form.loglines(), 500);
        // The window's own count and the lines really in the memo are checked apart, as they could
        // drift from each other.
        ASSERT_LE(form.Memo1->document()->blockCount(), 500);
        cleared = memo().startsWith(TKelmarModul::kLogCleared);
    }
    EXPECT_TRUE(cleared);
}

TEST_F(Reader, CloseStopsPolling) {
    form.start(options);
    ASSERT_TRUE(tick());
    // The window agrees to close, and by then it has stopped the timer and closed the port.
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_FALSE(form.Timer1.isActive());
    EXPECT_FALSE(form.ZComm1.Connected());
}

TEST_F(Reader, PictureOfTheWindow) {
    writelist(QStringLiteral("[bottle01A2]\r\nMISCHER_ID=Mixer 2\r\nCHAR_ID=C-2026-0117\r\nKLR_CHAR_NR=K-88412\r\n"
                             "AUF_NR=A-5521\r\nPROD_ID=4711\r\nPROD_VERSION=3\r\nPROD_ALTERNATIVE=1\r\n"
                             "PROD_NAME=Limestone fine\r\nDATUM_AENDERUNG=15.12.2026 08:00:00\r\n"
                             "PROBE_AM=16.12.2026 10:15:00\r\n"));
    form.start(options);
    ASSERT_TRUE(tick());
    ASSERT_TRUE(reply(tagreply(0x01A2, 1)));
    EXPECT_EQ(form.size(), QSize(756, 807));
    // The picture is saved when this variable names a folder; otherwise the test ends after the
    // size check.
    const QString out = qEnvironmentVariable("KAVLO_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        EXPECT_TRUE(form.grab().save(out + QStringLiteral("/kelmar_reader.png")));
    }
}

TEST(FakeTagReader, ThePanelReadsItsBottle) {
    // The demo's stand-in reader, polled by the real timer.
    QProcess reader;
    reader.start(kavlo::testing::programDir() + QStringLiteral("kavlo_fake_tagreader"), {QStringLiteral("--interval"), QStringLiteral("1")});
    ASSERT_TRUE(reader.waitForStarted());
    ASSERT_TRUE(reader.waitForReadyRead(30000));
    const QString device = QString::fromUtf8(reader.readLine()).trimmed();
    ASSERT_TRUE(device.startsWith(QStringLiteral("/dev/"))) << device.toStdString();

    EnvGuard env{"KAVLO_COM2", "PUBLIC"};
    EnvGuard::set("KAVLO_COM2", device);
    TempDir tmp;
    EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
    const QString data = tmp.mkdir(QStringLiteral("data"));
    tmp.write(QStringLiteral("data/kelmar_TBH_List.qzw"), "[bottle01A2]\r\nMISCHER_ID=Mixer 1\r\n");
    TKelmarModul form;
    // A stub player and an empty beep keep the test silent and free of any sound device.
    form.MediaPlayer1 = std::make_unique<StubPlayer>();
    form.beep = [] {};
    paneloptions o;
    o.com = 2;
    o.directories.datadir = data;
    form.start(o);
    // No tick is called by hand here: the wait has to let events run so that Timer1 polls by
    // itself. It waits for a field from the list, which is filled only when number and lookup have
    // both worked.
    EXPECT_TRUE(waitUntil([&] { return form.LabeledEdit[1]->text() == QStringLiteral("Mixer 1"); }, std::chrono::seconds(30)))
        << form.Memo1->toPlainText().toStdString();
    EXPECT_EQ(form.LabeledEdit[0]->text(), QStringLiteral("01A2"));
    EXPECT_TRUE(form.FormCloseQuery());
    reader.terminate();
    EXPECT_TRUE(reader.waitForFinished(30000));
}
