/*
 * Tests drive a TQZFE object against real files in a temporary folder. The setup-file tests write
 * an ini text or start with none, open it, read and change records through the object, save, and
 * then judge the result through the object again, through a separate IniFile or by raw bytes. An
 * open object is needed before readers see the file or writers have an effect; changes are saved
 * by updatesetupfile, and another opensetupfile shows what really reached the disk. The last
 * groups leave the setup file alone: edit-link files pass one binary record between two objects,
 * and floor pictures are stored as BMP files.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/RecordFile.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

using namespace kavlo;
using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

namespace {

// Decodes as UTF-8, so literals with umlauts, dashes or symbols keep their characters whatever the
// system's code page is.
QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The input must have bare line feeds: text that already had CR LF would end up with CR CR LF, and
// the byte comparisons with saved files would fail.
QByteArray crlf(const char* text) {
    QByteArray b(text);
    b.replace("\n", "\r\n");
    return b;
}

// A small installation as the setup editor leaves it: root, one CC, a zone, a station, a diverter, a
// building node, two users, the header sections and keys of other programs.
const char* const kInstallation = R"([Program]
Version=3.0.12
Station=1

[DeviceIndex]
Typ=1
Dev0001=DevCC00Z000S000
Dev0002=DevCC01Z000S000
Dev0003=DevCC01Z003D254
Dev0004=DevCC01Z003S012
Dev0005=DevCC01Z003W002
Dev0006=DevCC00Z000S001
Dev0007=End
Dev0008=DevCC01Z009S001

[DevCC00Z000S000]
typ=3
cc=0

[DevCC01Z000S000]
typ=3
cc=1
zone000=3
zone001=9
digits=4
menulang=1
statlang=2
statbycc=12
Remark=north wing

[DevCC01Z003D254]
typ=4
cc=1
zone=3
segnr=0
rootdev=130
blowertyp=1
blowerdev=140
blowernachlzeit=30
lumpdest=0x00001201
MCanz=2
fahrroutine=1
exist3d=1
pos3dx=200
pos3dy=-40
pos3dz=10

[DevCC01Z003S012]
fadr=0
cc=1
devnr=780
typ=30
cctyp=2
devbefore=2
dir=1
traffic=3
meter=25
sendcmd0=1
kurzwahl0=0x00001203
kurzwahl3=0x1234
umldest=0xFFFFFFFF
sendfast=0
motpar00=5
motpar01=16
version=0x00042601
exist3d=True
useName=1
pos3dx=120
gfxname=__hex__00530074006100740069006F006E
Installer=ACME 2019
; checked on site

[DevCC01Z003W002]
cc=1
devnr=898
typ=12
devbefore=130
homepos=1
dist=35

[DevCC00Z000S001]
cc=0
devnr=1
typ=0
exist3d=1
useBMP=1

[user1]
usrnr=1
dest=0x00001201
dev=780
name=__hex__004D00FC006C006C00650072
email=lab@hospital.example
sendemail=1
aktiv=True
valid=1
exists=1

[user2]
usrnr=2
name=Pharmacy
valid=0
exists=1

[Others]
Lang=1

)";

// GoogleTest builds a new fixture for each test, so no setup file, open handle or changed index
// carries over from one test to the next.
class SetupFile : public ::testing::Test {
protected:
    // PUBLIC is pointed at the temporary folder before init, so the ini folder, which holds the
    // edit-link files, lies below it as well and goes away with it.
    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        fe.init(dir.path(), 1);
    }

    QString setupPath() const { return dir.file(S("QZ2XSystemSetup.qzw")); }
    // Writes past fe, straight to the disk. An fe that already has the setup file open needs
    // another opensetupfile to see the new bytes.
    void writeSetup(const QByteArray& bytes) { dir.write(S("QZ2XSystemSetup.qzw"), bytes); }
    // The file as another program sees it.
    IniFile onDisk() const { return IniFile(setupPath()); }

    // The order of the members matters: C++ destroys them in reverse, so fe goes first, while the
    // folder and the environment it was set up with still exist.
    TempDir dir;
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    TQZFE fe;
};

// A byte pattern with every field different from its default.
template <typename T>
T patterned(unsigned seed) {
    T r;
    auto* b = reinterpret_cast<unsigned char*>(&r);
    // Since 37 is odd, the byte values do not repeat within 256 bytes: seed 11 gives 11, 48, 85
    // and so on, so two swapped fields show up in a comparison. Flags get values other than 0 and
    // 1 this way, and tests must set them by hand where a writer stores only 0 or 1.
    for (size_t i = 0; i < sizeof r; ++i) b[i] = static_cast<unsigned char>(i * 37 + seed);
    return r;
}

// The label text; copied out first, the record's fields need not be aligned.
QString gfxName(const gfxdata& g) {
    // One unit more than the 32 of the field, so a name that fills the field without a zero still
    // ends. It must stay larger than the field, or the copy below overruns it.
    char16_t name[33] = {};
    std::memcpy(name, g.gfxname, sizeof g.gfxname);
    return QString::fromUtf16(name);
}

// Compares the whole memory of both records, spare bytes included. An expected record therefore
// needs its spare and unstored fields set to what the reader leaves there, or the check fails on
// them.
template <typename T>
::testing::AssertionResult sameBytes(const T& a, const T& b) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof a; ++i)
        if (x[i] != y[i])
            return ::testing::AssertionFailure()
                   << "first difference at byte " << i << ": " << int(x[i]) << " vs " << int(y[i]);
    return ::testing::AssertionSuccess();
}

}  // namespace

// --- the file, the index and the section names ---

TEST_F(SetupFile, MissingFileGivesAnEmptyList) {
    ASSERT_TRUE(fe.opensetupfile());
    EXPECT_EQ(fe.readdeviceindex(1), S("End"));
    // Entries count from 1, so an empty list has its end at 1, and a list of n entries has it at n
    // + 1.
    EXPECT_EQ(fe.deviceindexend(), 1);
    EXPECT_EQ(fe.readindextyp(), 1);
    EXPECT_TRUE(fe.devicelist().isEmpty());
    EXPECT_FALSE(files::fileExists(setupPath()));  // opening makes no file
}

// The file on disk is complete and has devnr 780 for this station, yet without an opened object
// the reader returns its default. The write in between is dropped, and the final byte comparison
// proves that the refused save left the file as it was.
TEST_F(SetupFile, WithoutAnObjectReadersGiveDefaultsAndNothingIsSaved) {
    writeSetup(crlf(kInstallation));
    EXPECT_FALSE(fe.setupfileopen());
    EXPECT_EQ(fe.readdeviceindex(1), S("End"));
    // The plus makes an int copy of the field. EXPECT_EQ takes its arguments by reference, which
    // does not work for a packed field, and a one-byte number would be printed as a character.
    EXPECT_EQ(+fe.readdevice(S("DevCC01Z003S012")).devnr, 65535);
    fe.writeindextyp();
    EXPECT_FALSE(fe.updatesetupfile());
    EXPECT_EQ(dir.read(S("QZ2XSystemSetup.qzw")), crlf(kInstallation));
}

TEST_F(SetupFile, UnreadableFileLeavesNoObject) {
    ASSERT_TRUE(files::makeFolder(setupPath()));  // a folder where the file should be
    // A missing file opens as an empty object, but a path that exists and cannot be read fails. No
    // object is left, so the save afterwards fails too instead of putting an empty setup in its
    // place.
    EXPECT_FALSE(fe.opensetupfile());
    EXPECT_FALSE(fe.setupfileopen());
    EXPECT_FALSE(fe.updatesetupfile());
}

TEST_F(SetupFile, IndexWalkStopsAtTheFirstEndOrGap) {
    writeSetup(crlf(R"([DeviceIndex]
Dev0001=DevCC01Z000S000
Dev0002=DevCC01Z003D254
Dev0004=DevCC01Z003S012
Dev0005=End
)"));
    ASSERT_TRUE(fe.opensetupfile());
    EXPECT_EQ(fe.deviceindexend(), 3);  // entry 3 missing counts as End
    EXPECT_EQ(fe.readdeviceindex(3), S("End"));
    EXPECT_EQ(fe.readdeviceindex(4), S("DevCC01Z003S012"));
    // Numbers below 1 also read as End, so a walk that starts wrongly stops at once.
    EXPECT_EQ(fe.readdeviceindex(0), S("End"));
    EXPECT_EQ(fe.readdeviceindex(-7), S("End"));
    EXPECT_FALSE(fe.indeviceindex(S("DevCC01Z003S012")));  // only after the end
    EXPECT_TRUE(fe.indeviceindex(S("DevCC01Z003D254")));
    EXPECT_FALSE(fe.indeviceindex(S("devcc01z003d254")));  // exact comparison
    // The search counts the end marker itself as a match, although devicelist leaves it out. A
    // caller asking whether a name is a real device has to rule out End first.
    EXPECT_TRUE(fe.indeviceindex(S("End")));
    EXPECT_EQ(fe.devicelist(), (QStringList{S("DevCC01Z000S000"), S("DevCC01Z003D254")}));
}

TEST_F(SetupFile, WritingAShorterListMovesTheEndMarker) {
    writeSetup(crlf(kInstallation));
    ASSERT_TRUE(fe.opensetupfile());
    ASSERT_EQ(fe.deviceindexend(), 7);
    // Writing entry n also puts End on entry n + 1. Here Dev0002 loses its device to the marker,
    // while 3 to 6 keep their old text beyond the new end. A list must therefore be written in
    // ascending order: writing 1 after 2 would wipe out 2.
    fe.writedeviceindex(S("DevCC05Z000S000"), 1);
    EXPECT_EQ(fe.readdeviceindex(1), S("DevCC05Z000S000"));
    EXPECT_EQ(fe.readdeviceindex(2), S("End"));
    EXPECT_EQ(fe.readdeviceindex(3), S("DevCC01Z003D254"));  // left, unread
    EXPECT_EQ(fe.readdeviceindex(6), S("DevCC00Z000S001"));
    EXPECT_EQ(fe.deviceindexend(), 2);
    fe.writedeviceindex(S("X"), 0);  // no entry 0
    EXPECT_EQ(fe.readdeviceindex(1), S("DevCC05Z000S000"));
}

TEST_F(SetupFile, ListNumbersFrom10000HaveFiveDigits) {
    ASSERT_TRUE(fe.opensetupfile());
    fe.writeindextyp();
    // This write puts End on number 10000; the next one replaces that with B and moves End to
    // 10001. The numbers are padded to four digits and simply grow to five. The entries are read
    // by key because the list has no entry 1, so a walk would stop at once.
    fe.writedeviceindex(S("A"), 9999);
    fe.writedeviceindex(S("B"), 10000);
    ASSERT_TRUE(fe.updatesetupfile());
    const IniFile ini = onDisk();
    EXPECT_EQ(ini.readString(S("DeviceIndex"), S("Dev9999")), S("A"));
    EXPECT_EQ(ini.readString(S("DeviceIndex"), S("Dev10000")), S("B"));
    EXPECT_EQ(ini.readString(S("DeviceIndex"), S("Dev10001")), S("End"));
    EXPECT_EQ(ini.readString(S("DeviceIndex"), S("Typ")), S("1"));
}

// devicelist drops repeated names and stops at the given maximum, and reports both through its
// pointers. In the last case entries 4, 8, 12, 16 and 20 of 20 name the first section again, which
// leaves 15 names and 5 repeats.
TEST_F(SetupFile, DeviceListWithRepeatsAndTooManyEntries) {
    struct Case {
        const char* what;
        int entries;      // Dev0001.. entries, then End
        int repeatEvery;  // every k-th entry names the first section again (0: none)
        int expectSize;
        bool expectMore;
        int expectRepeats;
    } cases[] = {
        {"short list", 5, 0, 5, false, 0},
        {"exactly 1023", 1023, 0, 1023, false, 0},
        {"1100 entries", 1100, 0, 1023, true, 0},
        {"repeats", 20, 4, 15, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray text = "[DeviceIndex]\r\n";
        for (int n = 1; n <= c.entries; ++n) {
            // The first operand keeps a zero repeatEvery away from the modulo, which would divide
            // by zero.
            const bool repeat = c.repeatEvery && n % c.repeatEvery == 0;
            // The repeat differs in letter case: it still names the same section.
            const QByteArray name = repeat ? "devcc01z000s0" : "DevCC01Z000S" + QByteArray::number(n - 1);
            text += "Dev" + QByteArray::number(n).rightJustified(4, '0') + "=" + name + "\r\n";
        }
        text += "Dev" + QByteArray::number(c.entries + 1).rightJustified(4, '0') + "=End\r\n";
        writeSetup(text);
        ASSERT_TRUE(fe.opensetupfile());
        // Both results start with a value the case does not expect, so a call that leaves them
        // unset fails the checks.
        bool more = !c.expectMore;
        int repeats = -1;
        const QStringList list = fe.devicelist(1023, &more, &repeats);
        EXPECT_EQ(list.size(), c.expectSize);
        EXPECT_EQ(more, c.expectMore);
        EXPECT_EQ(repeats, c.expectRepeats);
        // The end position belongs to the stored index, not to the returned list: it counts
        // repeats and entries past the maximum, so 1100 entries give 1101 although the list has
        // 1023 names.
        EXPECT_EQ(fe.deviceindexend(), c.entries + 1);
    }
}

// The last number picks the letter: 0 to 127 give S with the number itself, 128 to 249 give W with
// 128 taken off, and from 250 on D with the full number. So 130 becomes W002, 249 becomes W121 and
// 250 stays D250. The cases sit on both sides of each border. The CC number has at least two
// digits and grows to three from 100.
TEST_F(SetupFile, SectionNames) {
    const struct {
        int cc, zone, n;
        const char* name;
    } cases[] = {
        {1, 3, 5, "DevCC01Z003S005"},   {1, 3, 130, "DevCC01Z003W002"},  {12, 100, 250, "DevCC12Z100D250"},
        {1, 0, 0, "DevCC01Z000S000"},   {100, 0, 0, "DevCC100Z000S000"}, {255, 255, 255, "DevCC255Z255D255"},
        {1, 3, 127, "DevCC01Z003S127"}, {1, 3, 128, "DevCC01Z003W000"},  {1, 3, 249, "DevCC01Z003W121"},
        {1, 3, 254, "DevCC01Z003D254"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fe.devsectionname(std::uint8_t(c.cc), std::uint8_t(c.zone), std::uint8_t(c.n)), S(c.name));
}

// --- value forms ---

TEST_F(SetupFile, TolerantFlagRead) {
    // The section is written as f and read as F further down, so the lookup must ignore letter
    // case.
    writeSetup(crlf(R"([f]
one=1
two=2
hex=0x10
True=True
t=t
False=False
f=f
zero=0
zeros=00
minus=-1
x=x
empty=
)"));
    ASSERT_TRUE(fe.opensetupfile());
    const struct {
        const char* key;
        int expect;  // 1 true, 0 false, -1 the default
    } cases[] = {{"one", 1},   {"two", 1},    {"hex", 1},     {"True", 1},  {"t", 1},
                 {"False", 0}, {"f", 0},      {"zero", 0},    {"zeros", 0}, {"minus", -1},
                 {"x", -1},    {"empty", -1}, {"missing", -1}};
    // Each key is read with both defaults. With a single one, a value that falls back to the
    // default could not be told from a value that really means true or false.
    for (const auto& c : cases)
        for (bool def : {false, true})
            EXPECT_EQ(fe.readbool(S("F"), S(c.key), def), c.expect < 0 ? def : c.expect == 1)
                << c.key << " default " << def;
}

TEST_F(SetupFile, StrictAndTolerantFlagsDiffer) {
    writeSetup(crlf(R"([DevCC01Z001S001]
fadr=True
[DevCC01Z001S002]
fadr=1
[user3]
usrnr=3
aktiv=True
[user4]
usrnr=4
aktiv=x
)"));
    ASSERT_TRUE(fe.opensetupfile());
    // The device reader takes fadr as a number only, so the word True counts as 0. The user reader
    // accepts the word for aktiv, and falls back to its default 0 for x.
    EXPECT_EQ(+fe.readdevice(S("DevCC01Z001S001")).fadr, 0);
    EXPECT_EQ(+fe.readdevice(S("DevCC01Z001S002")).fadr, 1);
    user u3 = fe.defaultuser(3), u4 = fe.defaultuser(4);
    ASSERT_TRUE(fe.readuser(u3));
    ASSERT_TRUE(fe.readuser(u4));
    EXPECT_EQ(+u3.aktiv, 1);
    EXPECT_EQ(+u4.aktiv, 0);
}

// --- device sections ---

TEST_F(SetupFile, DeviceValueForms) {
    writeSetup(crlf(R"([DevCC01Z003S030]
typ=30
[DevCC01Z003S044]
typ=300
[DevCC01Z003S005]
devnr=0x0305
kurzwahl0=0x1234
meter=70000
sendfast=x
recfast=0
version=0xFFFFFFFF
)"));
    ASSERT_TRUE(fe.opensetupfile());

    // A section with nothing but typ must equal the record of a missing section in every byte
    // except typ, so the defaults do not depend on whether the section exists.
    qzdevice only = fe.readdevice(S("DevCC01Z003S030"));
    EXPECT_EQ(+only.typ, 30);
    qzdevice defaults = fe.readdevice(S("NoSuchSection"));
    EXPECT_EQ(+defaults.typ, 255);
    defaults.typ = 30;
    EXPECT_TRUE(sameBytes(only, defaults));

    // The record keeps one byte of the type, 300 - 256 = 44, while readdevicetyp returns the full
    // 300. They also differ for a missing section: 255 in the record, 0 from readdevicetyp. Code
    // that picks a reader by type has to know which of the two it is looking at.
    EXPECT_EQ(+fe.readdevice(S("DevCC01Z003S044")).typ, 44);  // low 8 bits
    EXPECT_EQ(fe.readdevicetyp(S("DevCC01Z003S044")), 300);
    EXPECT_EQ(fe.readdevicetyp(S("NoSuchSection")), 0);

    const qzdevice d = fe.readdevice(S("DevCC01Z003S005"));
    // Hex and decimal are both accepted: 0x0305 is 3 * 256 + 5 = 773, and 0x1234 below is 4660.
    EXPECT_EQ(+d.devnr, 773);
    EXPECT_EQ(+d.kurzwahl[0], 4660);
    // Too large a number keeps its low 16 bits, 70000 - 65536 = 4464, and is not limited to the
    // maximum.
    EXPECT_EQ(+d.meter, 70000 & 0xFFFF);
    EXPECT_EQ(+d.sendfast, 1);  // not a number: read with -1
    EXPECT_EQ(+d.recfast, 0);
    EXPECT_EQ(+d.version, 0xFFFFFFFFu);
}

// The defaults are not uniform. Many fields read as all bits set, which shows as 255, 65535 or -1
// depending on width and sign, but meter starts at 10, both fast flags at 1 and fadr at 0. A
// record filled with 0xFF is therefore no substitute for a default one.
TEST_F(SetupFile, MissingDeviceSectionReadsItsDefaults) {
    ASSERT_TRUE(fe.opensetupfile());
    const qzdevice d = fe.readdevice(S("DevCC01Z003S012"));
    EXPECT_EQ(+d.devnr, 65535);
    EXPECT_EQ(+d.typ, 255);
    EXPECT_EQ(+d.meter, 10);
    EXPECT_EQ(+d.sendfast, 1);
    EXPECT_EQ(+d.recfast, 1);
    EXPECT_EQ(+d.fadr, 0);
    EXPECT_EQ(+d.kurzwahl[9], -1);
    EXPECT_EQ(+d.defkurzwahl, -1);
    EXPECT_EQ(+d.umldest, -1);
    EXPECT_EQ(+d.version, 0xFFFFFFFFu);
    EXPECT_EQ(+d.inuse, 255);
    EXPECT_EQ(+d.entry, -1);
    EXPECT_EQ(+d.motpar[7][3], 255);
}

TEST_F(SetupFile, QuickDialAndMotorKeysAreRewrittenOnlyWhenChanged) {
    writeSetup(crlf(R"([DevCC01Z003S012]
cc=1
devnr=780
kurzwahl3=0x1234
motpar21=511
)"));
    ASSERT_TRUE(fe.opensetupfile());
    qzdevice d = fe.readdevice(S("DevCC01Z003S012"));
    ASSERT_EQ(+d.kurzwahl[3], 4660);
    // The two digits of the key are the two array indexes, and 511 keeps its low 8 bits, 255. That
    // is also the value of a missing key, so this entry looks empty in the record although the
    // file has text for it.
    ASSERT_EQ(+d.motpar[2][1], 255);
    // The section name comes from the record, not from the name it was read by: 780 = 3 * 256 +
    // 12, so zone 3 and station 12 in CC 1.
    EXPECT_EQ(fe.writedevice(d), S("DevCC01Z003S012"));
    ASSERT_TRUE(fe.updatesetupfile());

    const QByteArray bytes = dir.read(S("QZ2XSystemSetup.qzw"));
    // The short hex form and the 511 survive because the values match what was read. Writing them
    // anew would give 0x00001234 and 255, and the 511 would be lost.
    EXPECT_TRUE(bytes.contains("\r\nkurzwahl3=0x1234\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nmotpar21=511\r\n"));
    const IniFile ini = onDisk();
    EXPECT_FALSE(ini.valueExists(S("DevCC01Z003S012"), S("kurzwahl0")));  // -1 and missing stay missing
    EXPECT_FALSE(ini.valueExists(S("DevCC01Z003S012"), S("motpar00")));

    d.kurzwahl[3] = 0x1201;
    // Only -1 stands for no entry. Another negative number is a value like any other and is stored
    // as its 32-bit pattern.
    d.kurzwahl[4] = -2;
    d.motpar[2][1] = 7;
    ASSERT_TRUE(fe.opensetupfile());
    fe.writedevice(d);
    ASSERT_TRUE(fe.updatesetupfile());
    const IniFile after = onDisk();
    EXPECT_EQ(after.readString(S("DevCC01Z003S012"), S("kurzwahl3")), S("0x00001201"));
    EXPECT_EQ(after.readString(S("DevCC01Z003S012"), S("kurzwahl4")), S("0xFFFFFFFE"));
    EXPECT_EQ(after.readString(S("DevCC01Z003S012"), S("motpar21")), S("7"));
}

TEST_F(SetupFile, NewDeviceSectionKeyOrderAndForms) {
    ASSERT_TRUE(fe.opensetupfile());
    // No section has this name, so the reader serves as the source of a record with all defaults,
    // to be filled in from there.
    qzdevice d = fe.readdevice(S("none"));
    d.cc = 1;
    // Zone 3 in the high byte and 130 in the low byte; 130 is 128 + 2, hence W002 in the name
    // below.
    d.devnr = 3 * 256 + 130;
    d.typ = 12;
    // A value other than 0 and 1, to show that the writer stores flags as 1 for anything set. The
    // 9 in sendfast serves the same purpose.
    d.fadr = 7;
    d.umldest = 0x1201;
    d.defkurzwahl = -1;
    d.version = 0x042601;
    d.sendfast = 9;
    const QString name = fe.writedevice(d);
    EXPECT_EQ(name, S("DevCC01Z003W002"));
    ASSERT_TRUE(fe.updatesetupfile());
    const IniFile ini = onDisk();
    const QStringList keys = ini.keys(name);
    const QStringList head{S("fadr"),      S("cc"),       S("devnr"),   S("typ"),     S("cctyp"),
                           S("devbefore"), S("dir"),      S("homepos"), S("traffic"), S("equiped"),
                           S("oben"),      S("dist"),     S("meter"),   S("rectyp"),  S("sendcmd0"),
                           S("dial0"),     S("RSBdelay0")};
    // The position of the keys in a new section is part of the format kept here: these 17 come
    // first, in this order, and version comes last.
    EXPECT_EQ(keys.mid(0, head.size()), head);
    EXPECT_EQ(keys.last(), S("version"));
    EXPECT_EQ(ini.readString(name, S("fadr")), S("1"));
    EXPECT_EQ(ini.readString(name, S("umldest")), S("0x00001201"));
    // The hex form is not used for each 32-bit field: defkurzwahl is stored in decimal, umldest
    // and version with eight hex digits.
    EXPECT_EQ(ini.readString(name, S("defkurzwahl")), S("-1"));
    EXPECT_EQ(ini.readString(name, S("version")), S("0x00042601"));
    EXPECT_EQ(ini.readString(name, S("sendfast")), S("1"));
    // Ordinary fields are written even at their default, here 65535. Only the quick-dial and motor
    // entries are left out while they are unset.
    EXPECT_EQ(ini.readString(name, S("dist")), S("65535"));
    EXPECT_FALSE(ini.valueExists(name, S("kurzwahl0")));
    // These two fields exist in memory only, so a record that is saved and read again loses them.
    EXPECT_FALSE(ini.valueExists(name, S("inuse")));
    EXPECT_FALSE(ini.valueExists(name, S("entry")));
}

TEST_F(SetupFile, DeviceRoundTripKeepsEveryStoredField) {
    ASSERT_TRUE(fe.opensetupfile());
    qzdevice d = patterned<qzdevice>(11);
    // The writer turns flags into 0 or 1, so the pattern's values for these three could not come
    // back as they are.
    d.fadr = 1;
    d.sendfast = 0;
    d.recfast = 1;
    const QString name = fe.writedevice(d);
    ASSERT_TRUE(fe.updatesetupfile());
    ASSERT_TRUE(fe.opensetupfile());
    qzdevice expect = d;
    expect.inuse = 255;  // not stored
    expect.entry = -1;
    // The reader leaves the spare bytes at 0xFF whatever the written record had in them.
    std::memset(expect.spare154, 0xFF, sizeof expect.spare154);
    EXPECT_TRUE(sameBytes(fe.readdevice(name), expect));
}

// --- CC sections ---

TEST_F(SetupFile, CcDefaultsRoundTripAndStationByCc) {
    writeSetup(crlf("[DevCC01Z000S000]\ntyp=3\n[DevCC02Z000S000]\ntyp=3\ncc=2\nstatbycc=12\n"));
    ASSERT_TRUE(fe.opensetupfile());
    // This section has no cc key, and the number is not taken from the section name: the field
    // reads as 255, as the memset below expects.
    const ccdata empty = fe.readcc(S("DevCC01Z000S000"));
    ccdata expect;
    std::memset(&expect, 0xFF, sizeof expect);
    expect.typ = 3;
    expect.digits = 6;
    expect.statlang = expect.powermax = expect.alarmrs = expect.feuerrs = 0;
    EXPECT_TRUE(sameBytes(empty, expect));

    // CC 2 updates a section that exists and already has a statbycc, 3 makes a new section, and
    // 100 and 254 make names with three digits.
    for (int cc : {2, 3, 100, 254}) {
        SCOPED_TRACE(cc);
        ccdata c = patterned<ccdata>(unsigned(cc));
        c.cc = std::uint8_t(cc);
        // A value found nowhere in the file. If the writer stored it, it would come back below in
        // place of 12 or 255.
        c.statbycc = 99;
        fe.writecc(c);
        ASSERT_TRUE(fe.updatesetupfile());
        ASSERT_TRUE(fe.opensetupfile());
        const QString name = fe.devsectionname(c.cc, 0, 0);
        ccdata back = fe.readcc(name);
        // The writer stores type 3 for a CC whatever the record says, so the patterned typ is not
        // expected back.
        c.typ = 3;
        c.statbycc = cc == 2 ? 12 : 255;  // never written: the file's value or the default
        c.spare38 = 255;
        EXPECT_TRUE(sameBytes(back, c));
        const QStringList keys = onDisk().keys(name);
        ASSERT_TRUE(keys.contains(S("zone000")));
        // The sixteen zone keys stand together in ascending order, with no other key between them:
        // a distance of 15 from the first to the last.
        EXPECT_EQ(keys.indexOf(S("zone015")) - keys.indexOf(S("zone000")), 15);
        EXPECT_EQ(keys.contains(S("statbycc")), cc == 2);
    }
    EXPECT_TRUE(onDisk().sectionExists(S("DevCC100Z000S000")));
}

// --- zone sections ---

TEST_F(SetupFile, ZoneSecondBlowerKeys) {
    writeSetup(crlf("[DevCC01Z004D254]\nlumpdest=0x123\n"));
    ASSERT_TRUE(fe.opensetupfile());
    EXPECT_EQ(+fe.readzone(S("DevCC01Z004D254")).lumpdest, 291);
    // The section has no typ key. The zone reader supplies 4, where the device reader would give
    // 255.
    EXPECT_EQ(+fe.readzone(S("DevCC01Z004D254")).typ, 4);

    const QStringList second{S("blowertyp1"), S("blowerdev1"),       S("blowerGU1"),     S("blowercap1"),
                             S("phasenwd1"),  S("speed1"),           S("blowerMZ1"),     S("blowermotnr1"),
                             S("frequenz1"),  S("blowernachlzeit1"), S("blowerauszeit1")};
    qzZone z = patterned<qzZone>(5);
    z.cc = 1;
    z.zone = 3;
    // 255 in blowertyp1 means that there is no second blower. The other second-blower fields still
    // have pattern values, so the checks show that this one field decides whether the whole group
    // of keys is written.
    z.blowertyp1 = 255;
    fe.writezone(z);
    ASSERT_TRUE(fe.updatesetupfile());
    const QString name = S("DevCC01Z003D254");
    for (const QString& k : second) EXPECT_FALSE(onDisk().valueExists(name, k)) << qPrintable(k);
    ASSERT_TRUE(fe.opensetupfile());
    qzZone back = fe.readzone(name);
    EXPECT_EQ(+back.blowerdev1, 255);
    EXPECT_EQ(+back.speed1, 255);
    EXPECT_EQ(+back.blowernachlzeit1, 65535);
    EXPECT_EQ(+back.blowerauszeit1, 65535);

    // With a second blower every field comes back.
    z.blowertyp1 = 2;
    fe.writezone(z);
    ASSERT_TRUE(fe.updatesetupfile());
    ASSERT_TRUE(fe.opensetupfile());
    qzZone expect = z;
    // As with a CC, the type is fixed by the kind of section: a zone reads back as 4 whatever was
    // in the record.
    expect.typ = 4;
    std::memset(expect.spare74, 0xFF, sizeof expect.spare74);
    EXPECT_TRUE(sameBytes(fe.readzone(name), expect));

    // Removing it again does not let the old keys bring it back.
    z.blowertyp1 = 255;
    fe.writezone(z);
    ASSERT_TRUE(fe.updatesetupfile());
    ASSERT_TRUE(fe.opensetupfile());
    back = fe.readzone(name);
    EXPECT_EQ(+back.blowertyp1, 255);
    // Only the reading is checked here, not whether the keys have left the file: with blowertyp1
    // at 255 the rest of the group must read as its defaults.
    EXPECT_EQ(+back.blowerdev1, 255);
    EXPECT_EQ(+back.blowernachlzeit1, 65535);
}

// --- users ---

TEST_F(SetupFile, UserSectionNumberMustMatch) {
    writeSetup(crlf("[user7]\nusrnr=8\nname=Ward 7\n"));
    ASSERT_TRUE(fe.opensetupfile());
    user u = fe.defaultuser(7);
    u.name = S("kept");
    // On a mismatch the reader still stores the number it found, 8, but leaves the other fields as
    // the caller had them. After a false result usrnr no longer tells which user was asked for.
    EXPECT_FALSE(fe.readuser(u));
    EXPECT_EQ(+u.usrnr, 8);
    EXPECT_EQ(+u.valid, 0);
    EXPECT_EQ(u.name, S("kept"));

    user missing = fe.defaultuser(9);
    EXPECT_FALSE(fe.readuser(missing));
    // A missing section has no number to find, so usrnr becomes 65535 and cannot match the 9 that
    // was asked for.
    EXPECT_EQ(+missing.usrnr, 65535);
}

// No file is opened here: the default record does not depend on one. Only usrnr comes from the
// argument.
TEST_F(SetupFile, DefaultUser) {
    const user u = fe.defaultuser(42);
    EXPECT_EQ(+u.usrnr, 42);
    EXPECT_EQ(+u.dest, -1);
    EXPECT_EQ(+u.dev, 65535);
    EXPECT_EQ(+u.access, 65535);
    EXPECT_EQ(+u.mzdev, 65535);
    EXPECT_EQ(+u.mzstopdev, 65535);
    EXPECT_EQ(+u.umlziel, -1);
    EXPECT_EQ(u.aktiv + u.valid + u.sendemail + u.pager, 0);
    EXPECT_EQ(+u.cc, 255);
    EXPECT_EQ(+u.destprio, 255);
    EXPECT_TRUE(u.name.isEmpty() && u.email.isEmpty() && u.pagernr.isEmpty());
    EXPECT_FALSE(u.emailcut || u.phonecut || u.commentcut);
}

// Phone and email are read up to 30 characters and the comment up to 40, with a flag for each text
// that was longer. A cut address would send mail to the wrong place, so mailallowed refuses it
// even though valid and sendemail are set, just as it refuses an empty one.
TEST_F(SetupFile, UserTextCutsAndTheNoMailMark) {
    const QString phoneLong = S("+49 30 1234567-1234567890123456789012");
    const QString mail30 = S("ward.seven@hospital.example.de");
    const QString mail35 = S("ward.seven.north@hospital.example.de");
    const QString comment50 = S("Ärztliche Leitung – Hausapotheke, Zugang über Flur B");
    // The cases rest on these lengths: an address of exactly 30 characters must not count as cut.
    // The checks stop the test if someone edits the texts.
    ASSERT_EQ(mail30.size(), 30);
    ASSERT_GT(mail35.size(), 30);
    ASSERT_GT(comment50.size(), 40);
    ASSERT_TRUE(fe.opensetupfile());
    const struct {
        std::uint16_t n;
        QString phone, email, comment;
        bool phonecut, emailcut, commentcut, mail;
    } cases[] = {
        {1, S("030 1234"), mail30, S("short"), false, false, false, true},
        {2, phoneLong, mail35, comment50, true, true, true, false},
        {3, S(""), S(""), S(""), false, false, false, false},
    };
    for (const auto& c : cases) {
        user u = fe.defaultuser(c.n);
        u.valid = 1;
        u.sendemail = 1;
        u.phone = c.phone;
        u.email = c.email;
        u.comment = c.comment;
        fe.writeuser(u);
    }
    ASSERT_TRUE(fe.updatesetupfile());
    // Text with characters outside plain ASCII is stored as hex digits after a marker, so the file
    // itself stays plain. Raw checks on such a text see the marker, not the words.
    EXPECT_TRUE(onDisk().readString(S("user2"), S("comment")).startsWith(S("__hex__")));
    ASSERT_TRUE(fe.opensetupfile());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        user u = fe.defaultuser(c.n);
        ASSERT_TRUE(fe.readuser(u));
        EXPECT_EQ(u.phone, c.phone.left(30));
        EXPECT_EQ(u.email, c.email.left(30));
        EXPECT_EQ(u.comment, c.comment.left(40));
        EXPECT_EQ(+u.phonecut, c.phonecut);
        EXPECT_EQ(+u.emailcut, c.emailcut);
        EXPECT_EQ(+u.commentcut, c.commentcut);
        EXPECT_EQ(u.mailallowed(), c.mail);
    }

    // Saving a cut user again keeps the whole texts in the file; a changed text is written.
    user u2 = fe.defaultuser(2);
    ASSERT_TRUE(fe.readuser(u2));
    // The record has only the first 30 characters of the address and the phone number. Written out
    // as they are, they would shorten the file's texts for good.
    fe.writeuser(u2);
    ASSERT_TRUE(fe.updatesetupfile());
    EXPECT_EQ(onDisk().readString(S("user2"), S("email")), mail35);
    EXPECT_EQ(onDisk().readString(S("user2"), S("phone")), phoneLong);
    ASSERT_TRUE(fe.opensetupfile());
    user again = fe.defaultuser(2);
    ASSERT_TRUE(fe.readuser(again));
    EXPECT_EQ(again.comment, comment50.left(40));
    EXPECT_TRUE(again.commentcut);
    // emailcut is still set from the reading, but the new text no longer matches the start of the
    // stored one, so it must win. The phone number beside it is untouched and keeps its full
    // length.
    again.email = S("pharmacy@hospital.example");
    fe.writeuser(again);
    ASSERT_TRUE(fe.updatesetupfile());
    EXPECT_EQ(onDisk().readString(S("user2"), S("email")), S("pharmacy@hospital.example"));
    EXPECT_EQ(onDisk().readString(S("user2"), S("phone")), phoneLong);
}

// A default user has valid at 0. Number 6 has no section, so writing it makes none; number 5 has
// one, so it is marked invalid there, with exists kept at 1, and is not deleted.
TEST_F(SetupFile, InvalidUserWritesOnlyOverAnExistingSection) {
    writeSetup(crlf("[user5]\nusrnr=5\nvalid=1\nexists=1\n"));
    ASSERT_TRUE(fe.opensetupfile());
    user never = fe.defaultuser(6);
    fe.writeuser(never);
    user gone = fe.defaultuser(5);
    gone.name = S("Station 5");
    fe.writeuser(gone);
    ASSERT_TRUE(fe.updatesetupfile());
    const IniFile ini = onDisk();
    EXPECT_FALSE(ini.sectionExists(S("user6")));
    EXPECT_EQ(ini.readString(S("user5"), S("valid")), S("0"));
    EXPECT_EQ(ini.readString(S("user5"), S("exists")), S("1"));
    // The write fills in the whole set of keys, 26, although the section began with three.
    EXPECT_EQ(ini.keys(S("user5")).size(), 26);
}

TEST_F(SetupFile, UserRoundTrip) {
    ASSERT_TRUE(fe.opensetupfile());
    user u;
    u.usrnr = 1023;
    u.dest = 0x00120304;
    u.dev = 3 * 256 + 12;
    u.cc = 1;
    u.name = S("Zentrallabor Ω ✓");
    u.phone = S("0301234");
    u.email = S("lab@example.org");
    u.comment = S("Kühlkette; 2 – 8 °C");
    u.access = 4711;
    u.group = 3;
    u.mz = 4;
    u.mzdev = 781;
    u.umlgrund = 4;
    u.umlziel = -1;
    u.destgroup = 2;
    u.aktiv = 1;
    u.valid = 1;
    u.destspeed = 1;
    u.destprio = 5;
    u.secrec = 2;
    u.mzstop = 9;
    u.mzstopdev = 782;
    u.sendemail = 1;
    u.pager = 1;
    u.pagernr = S("55123");
    fe.writeuser(u);
    ASSERT_TRUE(fe.updatesetupfile());
    const IniFile ini = onDisk();
    EXPECT_EQ(ini.keys(S("user1023")).first(), S("usrnr"));
    EXPECT_EQ(ini.readString(S("user1023"), S("dest")), S("0x00120304"));
    // Unlike defkurzwahl in a device, a -1 in this field is stored as a hex pattern and must read
    // back as -1.
    EXPECT_EQ(ini.readString(S("user1023"), S("umlziel")), S("0xFFFFFFFF"));
    EXPECT_TRUE(ini.readString(S("user1023"), S("name")).startsWith(S("__hex__")));
    ASSERT_TRUE(fe.opensetupfile());
    user back = fe.defaultuser(1023);
    ASSERT_TRUE(fe.readuser(back));
    EXPECT_EQ(back.name, u.name);
    EXPECT_EQ(back.comment, u.comment);
    EXPECT_EQ(back.pagernr, u.pagernr);
    EXPECT_EQ(back.email, u.email);
    EXPECT_EQ(back.phone, u.phone);
    // Puts the number fields into one tuple of copies, so one comparison covers them. A new number
    // field in user has to be added here too, or the round trip does not check it.
    const auto numbers = [](const user& x) {
        return std::make_tuple(x.usrnr, x.dest, x.dev, x.cc, x.access, x.group, x.mz, x.mzdev, x.umlgrund,
                               x.umlziel, x.destgroup, x.aktiv, x.valid, x.destspeed, x.destprio, x.secrec,
                               x.mzstop, x.mzstopdev, x.sendemail, x.pager);
    };
    EXPECT_EQ(numbers(back), numbers(u));
}

// --- 3D keys ---

TEST_F(SetupFile, GfxDefaultsRoundTripAndLongNames) {
    ASSERT_TRUE(fe.opensetupfile());
    const gfxdata none = fe.readgfx(S("DevCC01Z003S012"));
    gfxdata expect;
    // 3D fields default to zero, not to 0xFF as in the other records; the three positions start at
    // 10 and tagposx at -5.
    std::memset(&expect, 0, sizeof expect);
    expect.pos3dx = expect.pos3dy = expect.pos3dz = 10;
    expect.tagposx = -5;
    EXPECT_TRUE(sameBytes(none, expect));

    gfxdata g = patterned<gfxdata>(3);
    g.exist3d = 0;  // every write marks the node placed
    g.useBMP = 1;
    g.useName = 0;
    const QString name = S("Röntgen ✓ Süd 12345678901234567890123456");  // more than 31 units
    std::memset(g.gfxname, 0, sizeof g.gfxname);
    // Only 31 of the 32 units are filled. The last stays zero from the memset, so the name has its
    // end and can come back byte for byte.
    std::memcpy(g.gfxname, name.utf16(), 31 * sizeof(char16_t));
    fe.writegfx(S("DevCC01Z003S012"), g);
    ASSERT_TRUE(fe.updatesetupfile());
    ASSERT_TRUE(fe.opensetupfile());
    gfxdata want = g;
    want.exist3d = 1;
    EXPECT_TRUE(sameBytes(fe.readgfx(S("DevCC01Z003S012")), want));

    // A name with no terminating zero (from an edit-link file) is taken up to the field's end,
    // and a stored name longer than the field is cut so the zero fits.
    for (char16_t& c : g.gfxname) c = u'x';
    fe.writegfx(S("DevCC01Z003S013"), g);
    const gfxdata cut = fe.readgfx(S("DevCC01Z003S013"));
    EXPECT_EQ(gfxName(cut), QString(31, u'x'));
    EXPECT_EQ(+cut.gfxname[31], 0);

    // Units that a byte-order mark reading would drop or swap are name units like any other.
    for (const char16_t first : {char16_t(0xFEFF), char16_t(0xFFFE)}) {
        std::memset(g.gfxname, 0, sizeof g.gfxname);
        // The unit 0x4100 is the letter A, 0x0041, with its bytes swapped. If the first unit were
        // taken as a byte-order mark, it would vanish or the two would trade places, and the
        // comparison would fail.
        const char16_t units[] = {first, u'A', 0x4100, u'Z'};
        std::memcpy(g.gfxname, units, sizeof units);
        fe.writegfx(S("DevCC01Z003S014"), g);
        want = g;
        want.exist3d = 1;
        EXPECT_TRUE(sameBytes(fe.readgfx(S("DevCC01Z003S014")), want)) << int(first);
    }
}

// --- the whole file ---

TEST_F(SetupFile, RealisticFileReadsAndRoundTrips) {
    writeSetup(crlf(kInstallation));
    ASSERT_TRUE(fe.opensetupfile());

    // An unchanged object saves to the same bytes.
    ASSERT_TRUE(fe.updatesetupfile());
    EXPECT_EQ(dir.read(S("QZ2XSystemSetup.qzw")), crlf(kInstallation));

    // Every node through its reader.
    struct Node {
        QString name;
        int typ;
        qzdevice dev;
        ccdata cc;
        qzZone zone;
        gfxdata gfx;
    };
    const auto readAll = [&] {
        std::vector<Node> nodes;
        for (const QString& name : fe.devicelist()) {
            // The empty braces give the records that this node does not use a fixed content, so
            // the later comparison can run over all four without looking at the type.
            Node n{name, fe.readdevicetyp(name), {}, {}, {}, {}};
            if (n.typ == 3)
                n.cc = fe.readcc(name);
            else if (n.typ == 4)
                n.zone = fe.readzone(name);
            else
                n.dev = fe.readdevice(name);
            // CC sections have no 3D keys here, so they are neither read nor, further down,
            // written.
            if (n.typ != 3) n.gfx = fe.readgfx(name);
            nodes.push_back(n);
        }
        return nodes;
    };
    const std::vector<Node> first = readAll();
    // Six nodes of eight index entries: the walk ends at Dev0007, and Dev0008 behind it is never
    // read.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(+first[1].cc.zone[1], 9);
    EXPECT_EQ(+first[1].cc.digits, 4);
    EXPECT_EQ(+first[1].cc.statbycc, 12);
    EXPECT_EQ(+first[2].zone.lumpdest, 0x1201);
    EXPECT_EQ(+first[2].gfx.pos3dy, -40);
    EXPECT_EQ(+first[3].dev.devnr, 780);
    EXPECT_EQ(+first[3].dev.kurzwahl[3], 0x1234);
    EXPECT_EQ(+first[3].dev.motpar[0][1], 16);
    EXPECT_EQ(+first[3].dev.sendfast, 0);
    EXPECT_EQ(+first[3].dev.version, 0x042601u);
    EXPECT_EQ(+first[3].gfx.exist3d, 1);  // "True"
    // The file has four hex digits for each character after the marker: 0053 is S, 0074 is t. In
    // the same way 004D and 00FC begin the name Müller below.
    EXPECT_EQ(gfxName(first[3].gfx), S("Station"));
    EXPECT_EQ(+first[4].dev.homepos, 1);
    // Type 0 is neither a CC nor a zone, so the building node goes through the device reader. Note
    // that a typ of 0 written in the file differs from a missing one, which reads as 255.
    EXPECT_EQ(+first[5].typ, 0);
    EXPECT_EQ(+first[5].gfx.useBMP, 1);
    user u1 = fe.defaultuser(1), u2 = fe.defaultuser(2);
    ASSERT_TRUE(fe.readuser(u1));
    ASSERT_TRUE(fe.readuser(u2));
    EXPECT_EQ(u1.name, S("Müller"));
    EXPECT_EQ(+u1.aktiv, 1);
    EXPECT_TRUE(u1.mailallowed());
    EXPECT_EQ(u2.name, S("Pharmacy"));  // plain text reads as itself
    EXPECT_EQ(+u2.valid, 0);

    // The editor's save: index, every node and user written back, then saved and read again.
    fe.writeindextyp();
    // Written in ascending order, because each call moves the End marker. The sixth puts it back
    // on Dev0007, where it was, so Dev0008 is not touched and can be checked below.
    int k = 1;
    for (const Node& n : first) {
        fe.writedeviceindex(n.name, k++);
        if (n.typ == 3)
            fe.writecc(n.cc);
        else if (n.typ == 4)
            fe.writezone(n.zone);
        else
            fe.writedevice(n.dev);
        // The 3D writer gets the section name from the caller, while the writers above work it out
        // from the numbers in the record. Both must name the same section.
        if (n.typ != 3) fe.writegfx(n.name, n.gfx);
    }
    fe.writeuser(u1);
    fe.writeuser(u2);
    ASSERT_TRUE(fe.updatesetupfile());
    ASSERT_TRUE(fe.opensetupfile());
    const std::vector<Node> second = readAll();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(qPrintable(first[i].name));
        EXPECT_EQ(second[i].name, first[i].name);
        EXPECT_TRUE(sameBytes(second[i].dev, first[i].dev));
        EXPECT_TRUE(sameBytes(second[i].cc, first[i].cc));
        EXPECT_TRUE(sameBytes(second[i].zone, first[i].zone));
        gfxdata placed = first[i].gfx;
        if (first[i].typ != 3) placed.exist3d = 1;  // every write places the node
        EXPECT_TRUE(sameBytes(second[i].gfx, placed));
    }
    user r1 = fe.defaultuser(1);
    ASSERT_TRUE(fe.readuser(r1));
    EXPECT_EQ(r1.name, u1.name);
    EXPECT_EQ(r1.email, u1.email);

    // What the writers do not own is still there, unchanged.
    const QByteArray bytes = dir.read(S("QZ2XSystemSetup.qzw"));
    // These lines cover foreign sections, unknown keys, a comment line, a number in its old short
    // form, a key the CC writer skips and an index entry behind the end. Each is compared with its
    // line breaks, so a changed or joined line fails too.
    for (const char* line :
         {"[Program]\r\nVersion=3.0.12\r\nStation=1\r\n\r\n", "\r\nRemark=north wing\r\n",
          "\r\nInstaller=ACME 2019\r\n", "\r\n; checked on site\r\n", "\r\nkurzwahl3=0x1234\r\n",
          "\r\nstatbycc=12\r\n", "[Others]\r\nLang=1\r\n", "\r\nDev0008=DevCC01Z009S001\r\n"})
        EXPECT_TRUE(bytes.contains(line)) << line;
}

// A save must put a new file in place of the old one and not write into it. The reader opened
// before the save goes on reading the complete old content, never a mix of both, and can ask
// replaced() whether it is time to open again.
TEST_F(SetupFile, SaveReplacesTheFileWholeUnderAReader) {
    writeSetup(crlf(kInstallation));
    const QByteArray old = crlf(kInstallation);
    RecordFile reader;
    ASSERT_TRUE(reader.open(setupPath(), RecordFile::Mode::Read));

    ASSERT_TRUE(fe.opensetupfile());
    for (int i = 1; i <= 300; ++i) {
        qzdevice d = fe.readdevice(S("none"));
        d.cc = 2;
        // From 256 on the number runs into the next zone: 256 gives zone 1, station 0. So the 300
        // devices get 300 different sections.
        d.devnr = std::uint16_t(i);
        // writedevice returns the section name it has made, and the index stores just that name,
        // so the two cannot disagree.
        fe.writedeviceindex(fe.writedevice(d), i);
    }
    ASSERT_TRUE(fe.updatesetupfile());

    // The buffer is 100 bytes longer than the old file, so a read that reached into a longer new
    // file would return a larger count.
    QByteArray seen(old.size() + 100, '\0');
    EXPECT_EQ(reader.readAt(0, seen.data(), seen.size()), old.size());
    seen.truncate(old.size());
    EXPECT_EQ(seen, old);
    EXPECT_TRUE(reader.replaced());

    // The setup file must be the only file in the folder: anything the save used on the way must
    // be gone.
    EXPECT_EQ(files::listFolder(dir.path(), S("*"), {}), QStringList{S("QZ2XSystemSetup.qzw")});
    ASSERT_TRUE(fe.opensetupfile());
    EXPECT_EQ(fe.deviceindexend(), 301);
}

// --- edit-link files ---

TEST_F(SetupFile, EditLinkFirstWriteMakesTheFile) {
    // A second object stands for the other program. It has its own handle, so what it reads has
    // really gone through the file.
    TQZFE view;
    view.init(dir.path(), 1);
    const QString path0 = fe.iniFolder() + S("gfxedit0.qzw");
    ASSERT_FALSE(fe.iniFolder().isEmpty());

    std::uint16_t address = 1;
    gfxdata got;
    std::uint8_t wp = 0;
    EXPECT_EQ(view.readgfxedit(0, address, got, wp), 5);  // no file

    gfxdata g = patterned<gfxdata>(21);
    // The first write only makes an empty file and returns 3; the record is not stored. The caller
    // has to write again, and until then a reader gets 2 for a file that is too short.
    EXPECT_EQ(fe.writegfxedit(g, 3 * 256 + 254, 0, 4), 3);
    EXPECT_EQ(files::fileSize(path0).value_or(-1), 0);
    EXPECT_EQ(view.readgfxedit(0, address, got, wp), 2);
    EXPECT_EQ(fe.writegfxedit(g, 3 * 256 + 254, 0, 4), 0);
    // Two bytes for the address, 420 for the record and one for wp: 423 in total.
    EXPECT_EQ(files::fileSize(path0).value_or(-1), 423);
    EXPECT_EQ(view.readgfxedit(0, address, got, wp), 0);
    EXPECT_EQ(address, 3 * 256 + 254);
    EXPECT_EQ(wp, 4);
    EXPECT_TRUE(sameBytes(got, g));

    const QByteArray bytes = dir.read(path0.mid(dir.path().size()));
    // The address is stored low byte first: 3 * 256 + 254 gives the bytes 254 and 3.
    EXPECT_EQ(std::uint8_t(bytes[0]), 254);
    EXPECT_EQ(std::uint8_t(bytes[1]), 3);
    EXPECT_EQ(std::memcmp(bytes.constData() + 2, &g, 420), 0);
    EXPECT_EQ(std::uint8_t(bytes[422]), 4);

    // The handle stays on gfxedit0 whatever the number says, until shutdown.
    g.pos3dx = 777;
    EXPECT_EQ(fe.writegfxedit(g, 5, 1, 0), 0);
    EXPECT_FALSE(files::fileExists(fe.iniFolder() + S("gfxedit1.qzw")));
    EXPECT_EQ(view.readgfxedit(1, address, got, wp), 0);  // the view's read handle is on gfxedit0 too
    EXPECT_EQ(+got.pos3dx, 777);
    fe.shutdown();
    // After shutdown the number counts again. File 1 does not exist yet, so this write makes it
    // and returns 3, as the first write did for file 0.
    EXPECT_EQ(fe.writegfxedit(g, 5, 1, 0), 3);
    EXPECT_TRUE(files::fileExists(fe.iniFolder() + S("gfxedit1.qzw")));
}

TEST_F(SetupFile, EditLinkKeepsLaterBytesAndFollowsARecreatedFile) {
    const QString folder = fe.iniFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString rel = folder.mid(dir.path().size()) + S("gfxedit1.qzw");
    // The file exists and is longer than one record, so the very first write succeeds with 0. It
    // replaces the first 423 bytes in place and must leave the other 77 alone.
    dir.write(rel, QByteArray(500, '\xAB'));
    TQZFE view;
    view.init(dir.path(), 1);
    gfxdata g = patterned<gfxdata>(9);
    EXPECT_EQ(view.writegfxedit(g, 0x0102, 1, 7), 0);
    QByteArray bytes = dir.read(rel);
    ASSERT_EQ(bytes.size(), 500);
    EXPECT_EQ(bytes.mid(423), QByteArray(77, '\xAB'));

    std::uint16_t address = 0;
    gfxdata got;
    std::uint8_t wp = 0;
    // This read gives fe an open handle before the file is deleted, so the steps below also test
    // that the reading side lets go of the old file.
    ASSERT_EQ(fe.readgfxedit(1, address, got, wp), 0);

    // Someone deletes the file: both sides meet again in the new one.
    ASSERT_TRUE(files::deleteFile(dir.file(rel)));
    // The writer must notice that its handle belongs to a deleted file. It makes a new one and
    // returns 3, the reader finds that one still empty and returns 2, and only the second write
    // brings the record across.
    EXPECT_EQ(view.writegfxedit(g, 0x0203, 1, 1), 3);
    EXPECT_EQ(fe.readgfxedit(1, address, got, wp), 2);
    EXPECT_EQ(view.writegfxedit(g, 0x0203, 1, 1), 0);
    EXPECT_EQ(fe.readgfxedit(1, address, got, wp), 0);
    EXPECT_EQ(address, 0x0203);
}

// With no ini folder the path would be the bare file name, and the write would land in the current
// directory. The object must refuse instead, which the last check confirms.
TEST_F(SetupFile, EditLinkWithoutIniFolderTouchesNoRelativePath) {
    EnvGuard::set("PUBLIC", dir.file(S("missing")));
    EnvGuard::set("ALLUSERSPROFILE", dir.file(S("missing")));
    TQZFE lost;
    lost.init(dir.path(), 1);
    ASSERT_TRUE(lost.iniFolder().isEmpty());
    gfxdata g{};
    std::uint16_t address = 0;
    std::uint8_t wp = 0;
    EXPECT_EQ(lost.writegfxedit(g, 1, 0, 0), 3);
    // The 3 does not turn into 0 on the second try, as it does after a file was made. A caller
    // that repeats the write until it succeeds needs a limit.
    EXPECT_EQ(lost.writegfxedit(g, 1, 0, 0), 3);
    EXPECT_EQ(lost.readgfxedit(0, address, g, wp), 5);
    EXPECT_FALSE(files::fileExists(S("gfxedit0.qzw")));
}

// --- floor pictures ---

TEST_F(SetupFile, FloorPictureSaveAndLoad) {
    QImage img(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x * 30, y * 50, 200));
    EXPECT_TRUE(fe.savefloorpic(img, 5));
    EXPECT_TRUE(dir.read(S("floorpic5.bmp")).startsWith("BM"));

    QImage back;
    ASSERT_TRUE(fe.loadfloorpic(back, 5));
    EXPECT_EQ(back.size(), img.size());
    // The two corners have different colours, (180, 200, 200) and (0, 0, 200). A picture loaded
    // upside down or mirrored would fail, which matters because BMP files usually store the bottom
    // row first.
    EXPECT_EQ(back.pixel(6, 4), img.pixel(6, 4));
    EXPECT_EQ(back.pixel(0, 0), img.pixel(0, 0));

    // A failed load must leave the caller's picture as it was, so it has a size of its own that
    // the last check can recognise.
    QImage untouched(1, 1, QImage::Format_RGB32);
    EXPECT_FALSE(fe.loadfloorpic(untouched, 6));  // missing
    // The right first two letters are not enough: the content has to decode as a picture.
    dir.write(S("floorpic7.bmp"), "BM not a picture");
    EXPECT_FALSE(fe.loadfloorpic(untouched, 7));
    EXPECT_EQ(untouched.size(), QSize(1, 1));
    // An empty picture is refused, and no file, not even an empty one, may be left for a later
    // load to find.
    EXPECT_FALSE(fe.savefloorpic(QImage(), 8));
    EXPECT_FALSE(files::fileExists(dir.file(S("floorpic8.bmp"))));
}
