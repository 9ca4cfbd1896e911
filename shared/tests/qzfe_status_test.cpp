// Status, display-mirror and CC screen files through the front end, on real files in a temp folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/Codepage.h"
#include "platform/Files.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;
using kavlo::testing::TzGuard;

namespace {

// The screen lines carry date and time texts of the system locale, read once per process: pin it
// before anything asks for it.
const bool kLocalePinned = [] {
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    // The variable exists for its side effect: setenv runs during static initialisation, ahead of
    // main, and SetUp asserts the value so that it counts as used. The last argument 1 overwrites
    // an LC_ALL that is already set.
    return true;
}();

// The two times are 7 minutes 9 seconds apart, so an expected line shows whether its text came
// from the pinned clock (14:00:00) or from the time passed with the message (14:07:09).
const TDateTime kNow = encodeDateTime(2024, 3, 5, 14, 0, 0);
const TDateTime kMsgTime = encodeDateTime(2024, 3, 5, 14, 7, 9);

// Tells a file rewritten in place (same inode) from one swapped by a rename. A failed stat gives
// 0, so two missing files would compare equal.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(path.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
}

// A program of its own: a front end on the data folder.
struct Program {
    // Each Program owns its own front end and file handles, so two of them in one test stand for
    // two processes working on the same folder.
    TQZFE fe;
    explicit Program(const QString& data, int mode = 0) { fe.init(data, mode); }
    ~Program() { fe.shutdown(); }
};

// Every test gets a fresh folder, a fixed clock and a running front end. The members are destroyed
// in reverse order, so the temp folder goes last, after the program that had files open in it.
class QzfeStatusBase : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    TzGuard tz{"UTC0"};
    QString data;
    // Optional so that a test can end the program and start another one on the same folder, and so
    // that TearDown can end it while the clock is still pinned.
    std::optional<Program> program;

    void SetUp() override {
        ASSERT_TRUE(kLocalePinned);
        // Environment, clock and tick are set before the front end starts, so its init already
        // runs on the pinned values. logText() reads the log below this same folder.
        EnvGuard::set("PUBLIC", dir.path());
        // path() puts the file name straight behind this text, so it has to end with a separator
        // to name the same file as bytesOf().
        data = dir.mkdir(QStringLiteral("data"));
        clock::setNow(kNow);
        // Ticks are milliseconds and stand still unless a test moves them: going from 100000 to
        // 101000 is the one second after which an open file's path is looked at again.
        clock::setTickCount(100000);
        program.emplace(data, 1);
    }
    void TearDown() override {
        // The front end shuts down first, while the pinned time still holds; only then are the
        // clock and the tick released.
        program.reset();
        clock::setNow(std::nullopt);
        clock::setTickCount(std::nullopt);
    }
    TQZFE& fe() { return program->fe; }
    QString path(const QString& name) const { return data + name; }
    QString path(const char* name) const { return path(QLatin1String(name)); }
    QByteArray bytesOf(const QString& name) const { return dir.read(QStringLiteral("data/") + name); }
    QByteArray bytesOf(const char* name) const { return bytesOf(QString(QLatin1String(name))); }
    // Writes a whole file through a rename, as another program replacing it would.
    void replaceFile(const char* name, const QByteArray& bytes) const {
        // The replacement is written in the same folder, so the rename stays within one file
        // system. It gives the path a new inode, while a handle opened earlier still refers to the
        // old file.
        const QString tmp = dir.write(QStringLiteral("data/replacement.tmp"), bytes);
        ASSERT_TRUE(files::renameFile(tmp, path(name)));
    }
};

// --- the record files, the same rules for all three kinds ---

struct StatusKind {
    using Rec = qzstatus;
    static constexpr const char* file = "QZ20Status.qzw";
    // 0x0A05 is 2565, so the index needs both of its bytes: stored low byte first it is 05 0A. At
    // 472 bytes a record it lies at offset 2565 * 472 = 1,210,680.
    static constexpr int probe = 0x0A05;
    static void setIndex(Rec& r, int i) { r.index = static_cast<std::uint16_t>(i); }
    static void setMark(Rec& r, int v) { r.status = static_cast<std::uint8_t>(v); }
    static int mark(const Rec& r) { return r.status; }
    static int read(TQZFE& fe, Rec& r) { return fe.readstatus(r); }
    static int write(TQZFE& fe, const Rec& r) { return fe.writestatus(r); }
    static int create(TQZFE& fe) { return fe.createstatusfiles(); }
};

// Same index width and probe as the kind above, but in a file of 256-byte records: the probe lies
// at 2565 * 256 = 656,640.
struct Status2Kind {
    using Rec = qzstatus2;
    static constexpr const char* file = "QZ20Status2.qzw";
    static constexpr int probe = 0x0A05;
    static void setIndex(Rec& r, int i) { r.index = static_cast<std::uint16_t>(i); }
    static void setMark(Rec& r, int v) { r.lying = static_cast<std::uint8_t>(v); }
    static int mark(const Rec& r) { return r.lying; }
    static int read(TQZFE& fe, Rec& r) { return fe.readstatus2(r); }
    static int write(TQZFE& fe, const Rec& r) { return fe.writestatus2(r); }
    // One call makes both status files, so this kind and StatusKind share it.
    static int create(TQZFE& fe) { return fe.createstatusfiles(); }
};

// The index here is a single byte, which limits the file to 256 records and the probe to a small
// value: record 5 at 194 bytes each starts at offset 970.
struct ProgKind {
    using Rec = progdata;
    static constexpr const char* file = "QZ20Prog.qzw";
    static constexpr int probe = 0x05;
    static void setIndex(Rec& r, int i) { r.zone = static_cast<std::uint8_t>(i); }
    // The mark is one 16-bit character well inside the record, so a transfer that stops early
    // would lose it.
    static void setMark(Rec& r, int v) { r.chars[63] = static_cast<char16_t>(v); }
    static int mark(const Rec& r) { return r.chars[63]; }
    static int read(TQZFE& fe, Rec& r) { return fe.readprog(r); }
    static int write(TQZFE& fe, const Rec& r) { return fe.writeprog(r); }
    static int create(TQZFE& fe) { return fe.createprogfile(); }
};

// Kind supplies the record type, file name and calls, so one test body checks the same rules for
// each file. The base depends on the template parameter, which is why the tests reach its members
// through this->.
template <class Kind>
class QzfeStatusRecords : public QzfeStatusBase {
protected:
    using Rec = typename Kind::Rec;

    // A read takes the wanted index from the record passed in. The 0xEE filling makes any byte
    // that the read leaves untouched differ from the zeros a test expects.
    static Rec ask(int index) {
        Rec r;
        std::memset(&r, 0xEE, sizeof r);
        Kind::setIndex(r, index);
        return r;
    }
    // `count` self-indexed zero records; `slot` optionally holds `rec` instead.
    static QByteArray file(int count, int slot = -1, const Rec* rec = nullptr) {
        // The size follows from count alone: file(probe) ends just before the probe's record,
        // file(probe + 1) just includes it.
        QByteArray bytes(count * static_cast<int>(sizeof(Rec)), '\0');
        for (int i = 0; i < count; ++i) {
            Rec r{};
            Kind::setIndex(r, i);
            // The given record goes in with its own index, even if that differs from i; this is
            // how a damaged file is built.
            if (i == slot && rec) r = *rec;
            std::memcpy(bytes.data() + i * sizeof(Rec), &r, sizeof r);
        }
        return bytes;
    }
    void put(const QByteArray& bytes) {
        dir.write(QStringLiteral("data/") + QLatin1String(Kind::file), bytes);
    }
};

using Kinds = ::testing::Types<StatusKind, Status2Kind, ProgKind>;
// Runs each TYPED_TEST below three times, once per kind.
TYPED_TEST_SUITE(QzfeStatusRecords, Kinds);

TYPED_TEST(QzfeStatusRecords, CreatedRecordIsZeroButItsIndex) {
    using Kind = TypeParam;
    ASSERT_EQ(Kind::create(this->fe()), 0);
    auto r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(this->fe(), r), 0);
    auto expected = decltype(r){};
    Kind::setIndex(expected, Kind::probe);
    // Compares the whole record, not just the fields, so a leftover 0xEE from ask() fails the
    // test.
    EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0);
}

TYPED_TEST(QzfeStatusRecords, RecordHoldingAnotherIndexOrMissingIsRefused) {
    using Kind = TypeParam;
    auto damaged = typename TypeParam::Rec{};
    Kind::setIndex(damaged, Kind::probe);
    // The record of probe at probe's neighbour's place: a damaged file.
    this->put(this->file(Kind::probe + 2, Kind::probe + 1, &damaged));
    // For ProgKind the file has records 0 to 6 and place 6 holds index 5. Asking for 6 finds a 5
    // there and is refused with 5 instead of handing out another zone's data.
    auto r = this->ask(Kind::probe + 1);
    EXPECT_EQ(Kind::read(this->fe(), r), 5);
    // The check is made per record: the intact one next to the damaged place is still readable.
    r = this->ask(Kind::probe);
    EXPECT_EQ(Kind::read(this->fe(), r), 0);
    // Past the end of a short file.
    r = this->ask(Kind::probe + 2);
    EXPECT_EQ(Kind::read(this->fe(), r), 5);
}

TYPED_TEST(QzfeStatusRecords, MissingFileIsRetriedOnTheNextCall) {
    using Kind = TypeParam;
    // 3 means that the file could not be opened, unlike 5, where it is open but has no valid
    // record for the index.
    auto r = this->ask(Kind::probe);
    EXPECT_EQ(Kind::read(this->fe(), r), 3);
    EXPECT_EQ(Kind::write(this->fe(), r), 3);
    EXPECT_FALSE(QFile::exists(this->path(Kind::file)));  // neither operation creates it

    // The tick has not moved since the failed calls, so the success below shows that a missing
    // file is tried again on each call and not only after a second.
    this->put(this->file(Kind::probe + 1));
    r = this->ask(Kind::probe);
    Kind::setMark(r, 42);
    EXPECT_EQ(Kind::write(this->fe(), r), 0);
    r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(this->fe(), r), 0);
    EXPECT_EQ(Kind::mark(r), 42);
}

TYPED_TEST(QzfeStatusRecords, WriteIsSeenByAnotherProgramAtOnce) {
    using Kind = TypeParam;
    ASSERT_EQ(Kind::create(this->fe()), 0);
    Program viewer(this->data);
    auto r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(viewer.fe, r), 0);  // the viewer's handle is open from here on
    EXPECT_EQ(Kind::mark(r), 0);

    // Two rounds with the tick standing still: the second value would not show up if the viewer
    // kept the record from its first read instead of reading the file again.
    for (int value : {7, 9}) {
        auto w = this->ask(Kind::probe);
        // Clears the 0xEE filling together with the index, so the index has to be set once more
        // afterwards.
        std::memset(&w, 0, sizeof w);
        Kind::setIndex(w, Kind::probe);
        Kind::setMark(w, value);
        ASSERT_EQ(Kind::write(this->fe(), w), 0);
        r = this->ask(Kind::probe);
        ASSERT_EQ(Kind::read(viewer.fe, r), 0);
        EXPECT_EQ(Kind::mark(r), value);
        EXPECT_EQ(std::memcmp(&r, &w, sizeof r), 0);
    }
    // The record landed at index * size, nowhere else.
    const QByteArray bytes = this->bytesOf(Kind::file);
    typename Kind::Rec raw;
    // Reads the file's bytes without the front end, so an offset error made alike in reading and
    // writing cannot hide.
    std::memcpy(&raw, bytes.constData() + Kind::probe * sizeof raw, sizeof raw);
    EXPECT_EQ(Kind::mark(raw), 9);
}

TYPED_TEST(QzfeStatusRecords, RecreateInPlaceIsSeenByAnOpenReader) {
    using Kind = TypeParam;
    ASSERT_EQ(Kind::create(this->fe()), 0);
    // Taken before the second create, to prove later that the file was rewritten and not replaced.
    const ino_t before = inodeOf(this->path(Kind::file));
    auto w = typename Kind::Rec{};
    Kind::setIndex(w, Kind::probe);
    Kind::setMark(w, 5);
    ASSERT_EQ(Kind::write(this->fe(), w), 0);

    Program viewer(this->data);
    auto r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(viewer.fe, r), 0);
    ASSERT_EQ(Kind::mark(r), 5);

    // The tick stands still: the viewer does not look at the path again, it keeps its handle.
    ASSERT_EQ(Kind::create(this->fe()), 0);
    // Were the file replaced by a new one, the viewer's handle would stay on the old one and still
    // deliver the mark 5 within this tick. Creating must therefore keep the inode.
    EXPECT_EQ(inodeOf(this->path(Kind::file)), before);
    r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(viewer.fe, r), 0);
    EXPECT_EQ(Kind::mark(r), 0);
}

TYPED_TEST(QzfeStatusRecords, ReaderFollowsAReplacedFile) {
    using Kind = TypeParam;
    this->put(this->file(Kind::probe + 1));
    Program viewer(this->data);
    auto r = this->ask(Kind::probe);
    // This read opens the viewer's handle on the first file; without it there would be no old file
    // to hold on to after the replacement.
    ASSERT_EQ(Kind::read(viewer.fe, r), 0);

    auto marked = typename Kind::Rec{};
    Kind::setIndex(marked, Kind::probe);
    Kind::setMark(marked, 3);
    this->replaceFile(Kind::file, this->file(Kind::probe + 1, Kind::probe, &marked));
    // Within the second the old file is still read...
    r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(viewer.fe, r), 0);
    EXPECT_EQ(Kind::mark(r), 0);
    // ...after it the new one.
    clock::setTickCount(101000);
    r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(viewer.fe, r), 0);
    EXPECT_EQ(Kind::mark(r), 3);

    // Deleted: 3 until it is back.
    ASSERT_TRUE(files::deleteFile(this->path(Kind::file)));
    // An open handle would go on serving a deleted file, so the deletion too is noticed only by
    // the next check of the path, another 1000 ms later.
    clock::setTickCount(102000);
    r = this->ask(Kind::probe);
    EXPECT_EQ(Kind::read(viewer.fe, r), 3);
    this->put(this->file(Kind::probe + 1, Kind::probe, &marked));
    // No tick has passed since the 3: with no file open, the next call tries the path at once.
    r = this->ask(Kind::probe);
    ASSERT_EQ(Kind::read(viewer.fe, r), 0);
    EXPECT_EQ(Kind::mark(r), 3);
}

TYPED_TEST(QzfeStatusRecords, ShortReadLooksForAReplacedFileAtOnce) {
    using Kind = TypeParam;
    this->put(this->file(Kind::probe));  // the probe's record is missing
    Program viewer(this->data);
    auto r = this->ask(Kind::probe);
    // The file ends where the probe's record would begin, so the read comes up short. The 5 stands
    // because the path still leads to the same file.
    ASSERT_EQ(Kind::read(viewer.fe, r), 5);
    this->replaceFile(Kind::file, this->file(Kind::probe + 1));
    r = this->ask(Kind::probe);
    EXPECT_EQ(Kind::read(viewer.fe, r), 0);  // same tick: the short read made it look
}

TYPED_TEST(QzfeStatusRecords, WriterFollowsAReplacedFile) {
    using Kind = TypeParam;
    this->put(this->file(Kind::probe + 1));
    auto w = typename Kind::Rec{};
    Kind::setIndex(w, Kind::probe);
    // Opens the writer's handle on the first file, which the rename then takes off the path.
    ASSERT_EQ(Kind::write(this->fe(), w), 0);
    this->replaceFile(Kind::file, this->file(Kind::probe + 1));
    clock::setTickCount(101000);
    Kind::setMark(w, 8);
    ASSERT_EQ(Kind::write(this->fe(), w), 0);
    // A write through the old handle would also have returned 0, but the mark would have gone into
    // the file no longer on the path. Only the bytes under the name tell, and the unchanged size
    // shows that nothing was appended.
    const QByteArray bytes = this->bytesOf(Kind::file);
    ASSERT_EQ(bytes.size(), (Kind::probe + 1) * static_cast<int>(sizeof w));
    typename Kind::Rec raw;
    std::memcpy(&raw, bytes.constData() + Kind::probe * sizeof raw, sizeof raw);
    EXPECT_EQ(Kind::mark(raw), 8);
}

// --- creating the files ---

using QzfeStatusCreate = QzfeStatusBase;

TEST_F(QzfeStatusCreate, FilesHaveTheirSizesAndEveryRecordItsIndex) {
    // Larger files with other content before: cut to size, every record rewritten.
    dir.write(QStringLiteral("data/QZ20Status.qzw"), QByteArray(31000000, '\x5A'));
    // Both old files are longer than the new ones: 31,000,000 against 472 * 65536 = 30,932,992
    // bytes, and 60,000 against 194 * 256 = 49,664. Without the cut, a tail of 0x5A would remain.
    dir.write(QStringLiteral("data/QZ20Prog.qzw"), QByteArray(60000, '\x5A'));
    ASSERT_EQ(fe().createstatusfiles(), 0);
    ASSERT_EQ(fe().createprogfile(), 0);

    struct Case {
        const char* name;
        qsizetype recordSize;
        qsizetype records;
        int indexBytes;
    };
    const Case cases[] = {
        {"QZ20Status.qzw", 472, 65536, 2},
        {"QZ20Status2.qzw", 256, 65536, 2},
        {"QZ20Prog.qzw", 194, 256, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = bytesOf(c.name);
        ASSERT_EQ(bytes.size(), c.recordSize * c.records);
        bool allSound = true;
        // The loop ends at the first bad record, so a broken file gives one message and not
        // 65,536.
        for (qsizetype i = 0; i < c.records && allSound; ++i) {
            const char* rec = bytes.constData() + i * c.recordSize;
            // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended where
            // char is signed. With the second byte shifted up by 8, 05 0A becomes 0x0A05.
            unsigned index = static_cast<unsigned char>(rec[0]);
            if (c.indexBytes == 2) index |= static_cast<unsigned>(static_cast<unsigned char>(rec[1])) << 8;
            allSound = index == static_cast<unsigned>(i);
            for (qsizetype k = c.indexBytes; k < c.recordSize && allSound; ++k) allSound = rec[k] == 0;
            EXPECT_TRUE(allSound) << "record " << i;
        }
    }
    EXPECT_EQ(bytesOf("QZ20Status.qzw").size(), 30932992);
    EXPECT_EQ(bytesOf("QZ20Status2.qzw").size(), 16777216);
}

// A folder under the file's name blocks the write whatever rights the test runs with, which
// removing write permission would not do for root.
TEST_F(QzfeStatusCreate, FileThatCannotBeWrittenGivesThree) {
    struct Case {
        const char* blocked;
        const char* untouched;  // must not exist afterwards
    };
    // The order of creation shows here: if the first file fails, the second is not begun. If the
    // second fails, the call still returns 3 although the first file could be written.
    const Case cases[] = {
        {"QZ20Status.qzw", "QZ20Status2.qzw"},
        {"QZ20Status2.qzw", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        QFile::remove(path("QZ20Status.qzw"));
        QFile::remove(path("QZ20Status2.qzw"));
        ASSERT_TRUE(QDir().mkpath(path(c.blocked)));
        EXPECT_EQ(fe().createstatusfiles(), 3);
        if (c.untouched) {
            EXPECT_FALSE(QFile::exists(path(c.untouched)));
        }
        // Frees the name again, as the next case needs this file to be creatable.
        QDir(path(c.blocked)).removeRecursively();
    }
    ASSERT_TRUE(QDir().mkpath(path("QZ20Prog.qzw")));
    EXPECT_EQ(fe().createprogfile(), 3);
}

TEST_F(QzfeStatusCreate, WithoutDataFolderNothingIsCreated) {
    // Never had init called, so it has no folder to put in front of the file names.
    TQZFE uninitialised;
    EXPECT_EQ(uninitialised.createstatusfiles(), 3);
    EXPECT_EQ(uninitialised.createprogfile(), 3);
    qzstatus r{};
    EXPECT_EQ(uninitialised.readstatus(r), 3);
    EXPECT_EQ(uninitialised.writestatus(r), 3);
    // A bare file name would end up in the current folder, so that is where to look for a stray
    // file.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("QZ20Status.qzw"))));
}

// --- CC screen texts ---

class QzfeStatusScreens : public QzfeStatusBase {
protected:
    // The start of a line as the front end writes it: the time, a blank, a hyphen and a blank.
    // Without an argument it is the time of the message.
    static QString t(TDateTime time = kMsgTime) { return datetimetostr(time) + QStringLiteral(" - "); }
    // A colour is stored as one control character in front of its text: colour 0 is 0x11, colour 3
    // is 0x14.
    static QString c(int colour) { return QString(QChar(static_cast<char16_t>(17 + colour))); }
    static QByteArray cp(const QString& text) { return codepage::fromUnicode(text); }
    // The CC number is padded to three digits, the screen is not: CC 1, screen 0 gives
    // FCCScreen_A_CC001-0.qzw.
    static QString screenName(int cc, int screen) {
        return QStringLiteral("FCCScreen_A_CC%1-%2.qzw").arg(cc, 3, 10, QLatin1Char('0')).arg(screen);
    }
    // The lines as the file holds them.
    static QByteArray fileOf(const QStringList& lines) {
        // The last line gets its CR LF too, so an empty last line shows up as a bare CR LF at the
        // end.
        QByteArray b;
        for (const QString& l : lines) b += cp(l) + "\r\n";
        return b;
    }
    // The log name carries year and month, here those of the pinned clock.
    QString logText() const {
        return QString::fromUtf8(
            dir.read(QStringLiteral("Kavlo/Kavlo3x/Kavlo-Logfiles/FCC-Display-2024-03.log")));
    }
};

TEST_F(QzfeStatusScreens, TimeTextIsTheMessageDateAndTime) {
    fe().addfccscreentext(1, 0, QStringLiteral("AB"), kMsgTime, 1);
    fe().savefccscreens();
    // The expected text is spelled out, not built with t(), so it also checks the German date
    // form. The literal is split after \x12 because A and B are hex digits and would be read as
    // part of the escape.
    const QByteArray bytes = bytesOf(screenName(1, 0));
    EXPECT_TRUE(
        bytes.endsWith("\r\n05.03.24 14:07:09 - \x12"
                       "AB\r\n"))
        << bytes.toStdString();
}

TEST_F(QzfeStatusScreens, TextsMakeLinesOnTheScreen) {
    struct Add {
        QString text;
        int colour;
    };
    struct Case {
        const char* what;
        // None and empty are different cases: without a file the screen begins with a "File not
        // found" line, with an empty one it begins with the clock's time alone.
        std::optional<QByteArray> file;  // the screen file before; nullopt: none
        std::vector<Add> adds;
        QStringList lines;  // the lines afterwards
    };
    const QString now = datetimetostr(kNow) + QStringLiteral(" - File not found -> new file");
    const QChar lf(0x0A);
    // "old" CR LF CR LF is two lines, the last one empty, so a text there begins with the message
    // time. "old" CR LF is one line, and the text is added to it without a time. A line both begun
    // and ended by line feeds within one text has only its colour character, as Y in "X LF Y LF".
    const Case cases[] = {
        {"AB on an empty last line",
         QByteArray("old\r\n\r\n"),
         {{QStringLiteral("AB"), 1}},
         {QStringLiteral("old"), t() + c(1) + QStringLiteral("AB")}},
        {"a further text extends the line",
         QByteArray("old\r\n\r\n"),
         {{QStringLiteral("AB"), 1}, {QStringLiteral("C"), 0}},
         {QStringLiteral("old"), t() + c(1) + QStringLiteral("AB") + c(0) + QStringLiteral("C")}},
        {"X LF Y",
         QByteArray("old\r\n\r\n"),
         {{QStringLiteral("X") + lf + QStringLiteral("Y"), 0}},
         {QStringLiteral("old"), t() + c(0) + QStringLiteral("X"), t() + c(0) + QStringLiteral("Y")}},
        {"X LF Y LF",
         QByteArray("old\r\n\r\n"),
         {{QStringLiteral("X") + lf + QStringLiteral("Y") + lf, 0}},
         {QStringLiteral("old"), t() + c(0) + QStringLiteral("X"), c(0) + QStringLiteral("Y"), QString()}},
        {"a lone LF",
         QByteArray("old\r\n\r\n"),
         {{QString(lf), 2}},
         {QStringLiteral("old"), t() + c(2), QString()}},
        {"an empty text on an empty line",
         QByteArray("old\r\n\r\n"),
         {{QString(), 2}},
         {QStringLiteral("old"), t()}},
        {"no file", std::nullopt, {{QStringLiteral("A"), 0}}, {now, t() + c(0) + QStringLiteral("A")}},
        {"an empty file",
         QByteArray(""),
         {{QStringLiteral("A"), 3}},
         {timetostr(kNow) + QStringLiteral(" - ") + c(3) + QStringLiteral("A")}},
        {"a last line with CR LF goes on",
         QByteArray("old\r\n"),
         {{QStringLiteral("A"), 0}},
         {QStringLiteral("old") + c(0) + QStringLiteral("A")}},
        {"a last line without CR LF goes on",
         QByteArray("a\r\nold"),
         {{QStringLiteral("A"), 0}},
         {QStringLiteral("a"), QStringLiteral("old") + c(0) + QStringLiteral("A")}},
        {"a line ending in CR",
         QByteArray("x\r\r\n\r\n"),
         {{QStringLiteral("A"), 0}},
         {QStringLiteral("x\r"), t() + c(0) + QStringLiteral("A")}},
        {"a lone LF in the file is no line break",
         QByteArray("x\ny\r\n\r\n"),
         {{QStringLiteral("A"), 0}},
         {QStringLiteral("x\ny"), t() + c(0) + QStringLiteral("A")}},
        {"message bytes through the code page",
         QByteArray("old\r\n\r\n"),
         {{QString(QChar(0x80)) + QChar(0xFF9F) + QChar(0xE9) + QChar(0x0141), 0}},
         // 0x80 and its sign-extended form are the euro sign; U+0141 is taken by its low byte 0x41
         {QStringLiteral("old"), t() + c(0) + QStringLiteral("\u20AC\u0178\u00E9A")}},
    };
    int cc = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case uses a CC of its own, so no lines held from the case before get into the
        // comparison.
        ++cc;
        // The file must be in place before the first text for this CC, since the screen's existing
        // lines are taken from it.
        if (k.file) dir.write(QStringLiteral("data/") + (screenName(cc, 2)), *k.file);
        for (const Add& a : k.adds) fe().addfccscreentext(cc, 2, a.text, kMsgTime, a.colour);
        fe().savefccscreens();
        EXPECT_EQ(bytesOf(screenName(cc, 2)), fileOf(k.lines));
        // Only the screen written to has a file.
        for (int s : {0, 1, 3}) EXPECT_FALSE(QFile::exists(path(screenName(cc, s))));
    }
}

TEST_F(QzfeStatusScreens, AThousandLinesAtMost) {
    QStringList lines;
    for (int i = 0; i < 1000; ++i) lines << QStringLiteral("L%1").arg(i);
    struct Case {
        const char* what;
        QString text;
        QString first;  // the oldest line kept
        QStringList tail;
    };
    const QChar lf(0x0A);
    // The third case ends L999 and makes 1,500 further lines, 2,500 in all. The last 1,000 are
    // kept: 999 lines with just the colour character and the one with Z, so none of the L lines is
    // left.
    const Case cases[] = {
        {"a text on the last line drops nothing",
         QStringLiteral("A"),
         QStringLiteral("L0"),
         {QStringLiteral("L999") + c(0) + QStringLiteral("A")}},
        {"a new line drops the oldest",
         lf + QStringLiteral("Z"),
         QStringLiteral("L1"),
         {QStringLiteral("L999") + c(0), t() + c(0) + QStringLiteral("Z")}},
        // a line feed ends even an empty line with the colour character
        {"many new lines at once",
         QString(1500, lf) + QStringLiteral("Z"),
         c(0),
         {c(0), t() + c(0) + QStringLiteral("Z")}},
    };
    int cc = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ++cc;
        dir.write(QStringLiteral("data/") + (screenName(cc, 0)), fileOf(lines));
        fe().addfccscreentext(cc, 0, k.text, kMsgTime, 0);
        fe().savefccscreens();
        // Splitting at LF leaves the CR on each piece and an empty piece after the last LF, hence
        // 1,001 pieces for 1,000 lines.
        const QList<QByteArray> got = bytesOf(screenName(cc, 0)).split('\n');
        ASSERT_EQ(got.size(), 1001);  // 1,000 lines, each ending with CR LF
        EXPECT_EQ(got.front(), cp(k.first) + "\r");
        // Counts back from that empty piece: with two tail lines, i = 0 is piece 1001 - 1 - 2 + 0
        // = 998 and i = 1 is piece 999, the last line.
        for (qsizetype i = 0; i < k.tail.size(); ++i)
            EXPECT_EQ(got[got.size() - 1 - k.tail.size() + i], cp(k.tail[i]) + "\r");
    }
}

TEST_F(QzfeStatusScreens, ScreenOutsideZeroToThreeChangesNothing) {
    fe().addfccscreentext(9, 0, QStringLiteral("A"), kMsgTime, 0);
    fe().savefccscreens();
    // The valid text is saved and its file taken away, so if a refused call marked this screen as
    // changed, the next save would bring the file back.
    ASSERT_TRUE(QFile::remove(path(screenName(9, 0))));
    for (int screen : {4, 5, 255, -1}) fe().addfccscreentext(9, screen, QStringLiteral("B"), kMsgTime, 0);
    for (int cc : {256, -1}) fe().addfccscreentext(cc, 0, QStringLiteral("B"), kMsgTime, 0);
    fe().savefccscreens();
    // No mark: CC 9's screen 0 was not written again.
    EXPECT_FALSE(QFile::exists(path(screenName(9, 0))));
    // Also catches a number out of range that was wrapped or clamped to some other CC or screen.
    EXPECT_TRUE(files::listFolder(data, QStringLiteral("FCCScreen*")).isEmpty());
}

TEST_F(QzfeStatusScreens, SavedScreensComeBackInTheNextProgram) {
    // Every byte but LF, as the controller sends them, in all four colours; one of them sign-extended.
    QString text;
    // From 0x80 up, values divisible by 3 get the high byte 0xFF: 0x81 (129) goes in as 0xFF81,
    // 0x80 (128) as it is. Both have to end up in the file as their single low byte.
    for (int b = 0x01; b <= 0xFF; ++b)
        if (b != 0x0A) text += QChar(static_cast<char16_t>(b >= 0x80 && b % 3 == 0 ? 0xFF00 | b : b));
    // None of these texts holds a line feed, so all four stay on one line, which gets its time
    // once, at the front.
    for (int colour = 0; colour < 4; ++colour) fe().addfccscreentext(200, 3, text, kMsgTime, colour);
    fe().addfccscreentext(200, 3, QStringLiteral("end") + QChar(0x0A), kMsgTime, 1);
    fe().savefccscreens();
    const QByteArray first = bytesOf(screenName(200, 3));

    QByteArray raw;
    // The expected bytes are put together without the code page, so the comparison shows that each
    // byte survives the way to Unicode and back.
    for (int b = 0x01; b <= 0xFF; ++b)
        if (b != 0x0A) raw += static_cast<char>(b);
    const QByteArray expected = cp(datetimetostr(kNow) + QStringLiteral(" - File not found -> new file")) +
                                "\r\n" + cp(t()) + "\x11" + raw + "\x12" + raw + "\x13" + raw + "\x14" + raw +
                                "\x12"
                                "end\r\n\r\n";
    ASSERT_EQ(first, expected);

    // A new start goes on from the file's last line, and changes nothing before it.
    program.reset();
    // The first program has ended by now, so the new one can know the screen only from the file.
    program.emplace(data, 1);
    fe().addfccscreentext(200, 3, QStringLiteral("next"), kMsgTime + 1.0, 2);
    fe().savefccscreens();
    // chopped(2) takes off the CR LF of the empty last line. The new text fills that line, with
    // its own time one day later, as 1.0 in a TDateTime is a day.
    EXPECT_EQ(bytesOf(screenName(200, 3)), first.chopped(2) + cp(t(kMsgTime + 1.0)) +
                                               "\x13"
                                               "next\r\n");
}

TEST_F(QzfeStatusScreens, FailedSaveIsLoggedAndRetriedAtTheNextSave) {
    // A folder where CC 5's screen 0 file belongs: that file cannot be written.
    ASSERT_TRUE(QDir().mkpath(path(screenName(5, 0))));
    // CC 3, 5 and 7 lie before, at and behind the blocked file, which shows the order of saving
    // and where it stops.
    fe().addfccscreentext(3, 1, QStringLiteral("three"), kMsgTime, 0);
    fe().addfccscreentext(5, 0, QStringLiteral("five"), kMsgTime, 0);
    fe().addfccscreentext(5, 2, QStringLiteral("five b"), kMsgTime, 0);
    fe().addfccscreentext(7, 0, QStringLiteral("seven"), kMsgTime, 0);
    fe().savefccscreens();
    EXPECT_TRUE(QFile::exists(path(screenName(3, 1))));
    EXPECT_FALSE(QFile::exists(path(screenName(7, 0))));  // the save stopped at CC 5
    EXPECT_EQ(logText().count(QStringLiteral("Write FCC-Display failed!")), 1);

    // Without any new text the next save writes CC 5 and 7, and not CC 3 again.
    ASSERT_TRUE(QDir(path(screenName(5, 0))).removeRecursively());
    // CC 3 was saved the first time; with its file gone, a needless second write would be visible.
    ASSERT_TRUE(QFile::remove(path(screenName(3, 1))));
    fe().savefccscreens();
    EXPECT_TRUE(bytesOf(screenName(5, 0))
                    .endsWith(cp(t()) + "\x11"
                                        "five\r\n"));
    EXPECT_TRUE(bytesOf(screenName(5, 2))
                    .endsWith(cp(t()) + "\x11"
                                        "five b\r\n"));
    EXPECT_TRUE(bytesOf(screenName(7, 0))
                    .endsWith(cp(t()) + "\x11"
                                        "seven\r\n"));
    EXPECT_FALSE(QFile::exists(path(screenName(3, 1))));
    // Still one entry: the successful retry logs no further failure.
    EXPECT_EQ(logText().count(QStringLiteral("Write FCC-Display failed!")), 1);

    // Saved: the marks are gone.
    ASSERT_TRUE(QFile::remove(path(screenName(7, 0))));
    fe().savefccscreens();
    EXPECT_FALSE(QFile::exists(path(screenName(7, 0))));
}

}  // namespace
