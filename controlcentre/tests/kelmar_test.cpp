/*
 * Drives the mixer and bottle module through ini files on disk and checks what it leaves there. A
 * test usually writes the settings and sample data into a temp installation, lets loadmixers read
 * the settings, then reports bottles with writebottle and sample requests with writeprobe. The
 * results are read back from two files, the bottle list in the data folder and the request file in
 * the ini folder, and from the status text of Edit1Text. PUBLIC leads the module to its ini
 * folder, so it has to be set before the module touches a file.
 */
#include "controlcentre/QZ30KelmarModul.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <atomic>
#include <initializer_list>
#include <thread>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

// A bottle's section in the list holds these eight plus MISCHER_ID and PROBE_AM, which makes the
// 10 keys the tests count.
const QString kSampleKeys[8] = {
    QStringLiteral("CHAR_ID"),      QStringLiteral("KLR_CHAR_NR"),  QStringLiteral("AUF_NR"),
    QStringLiteral("PROD_ID"),      QStringLiteral("PROD_VERSION"), QStringLiteral("PROD_ALTERNATIVE"),
    QStringLiteral("PROD_NAME"),    QStringLiteral("DATUM_AENDERUNG"),
};

// QString cannot be streamed into a std::ostream, so text for GoogleTest's messages goes through
// std::string.
std::string str(const QString& s) { return s.toStdString(); }

// A fresh installation per test: PUBLIC (and so the ini folder) and a data folder in a temp folder.
class Kelmar : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        unsetenv("ALLUSERSPROFILE");
        // The paths are later joined by plain concatenation (ini + "kelmar_out.qzw"), so the
        // folder strings must end in a separator.
        ini = tmp.mkdir(QStringLiteral("public/Kavlo/Kavlo3x"));
        data = tmp.mkdir(QStringLiteral("data"));
    }

    // The argument is appended below the [modul0] header and so lands in that section: pass
    // complete "key=value" lines with their line ends and no header.
    void settings(const QByteArray& modul0) {
        tmp.write(QStringLiteral("public/Kavlo/Kavlo3x/QZ3X.ini"), "[Others]\r\nexists=1\r\n\r\n[modul0]\r\nmodul0=1\r\n" + modul0);
    }
    // Sample data of a mixer as KelmarIF writes it: every key "<mixer>-<key>".
    void sampledata(const QStringList& mixers) {
        IniFile out;
        out.setPath(ini + QStringLiteral("kelmar_out.qzw"));
        for (const QString& m : mixers)
            for (const QString& k : kSampleKeys) out.writeString(m, k, m + QLatin1Char('-') + k);
        // A fatal assertion in a helper leaves only the helper; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(out.save());
    }
    // Every call reads the file anew. A kept copy shows the state at the time of the call, so a
    // test that writes more bottles has to call it again.
    IniFile list() const { return IniFile(data + QStringLiteral("kelmar_TBH_List.qzw")); }
    IniFile request() const { return IniFile(ini + QStringLiteral("kelmar_in.qzw")); }

    TempDir tmp;
    // Constructed with the fixture, thus before SetUp changes the two variables, and destroyed
    // before tmp because members go in reverse order.
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
    QString ini, data;
    const TDateTime t1 = encodeDateTime(2024, 5, 6, 7, 8, 9);
    const TDateTime t2 = encodeDateTime(2024, 5, 6, 11, 12, 13);
};

TEST_F(Kelmar, BottlesOfMixerStationsGoIntoTheList) {
    // The second device is given in hexadecimal: 0x28 has to match the low byte of address 0x0128
    // below.
    settings("mischeranz=2\r\nmischer0=M1\r\nmischerdev0=17\r\nmischer1=M2\r\nmischerdev1=0x28\r\n");
    // M2 gets no sample data on purpose; its bottle must still be listed, with the eight keys
    // present but empty.
    sampledata({QStringLiteral("M1")});
    TKelmarModul k;
    k.loadmixers(data);
    ASSERT_TRUE(k.enabled());

    struct Case {
        std::uint16_t address, bottle;
        const char* mixer;  // nullptr: no section
    };
    // The low byte of the address selects the mixer and the high byte is ignored: 0x0311 and
    // 0x0711 both end in 0x11 = 17, so both belong to M1, while 0x0312 gives 18, which no mixer
    // has.
    const Case cases[] = {
        {0x0311, 0x00AF, "M1"},     // device 17 of zone 3
        {0x0312, 0x00B0, nullptr},  // no mixer
        {0x0711, 0x1C2D, "M1"},     // only the device byte counts
        {0x0128, 0xFFFF, "M2"},     // a mixer KelmarIF has no data for
        {0x0300, 0x0001, nullptr},
    };
    for (const Case& c : cases) k.writebottle(c.address, c.bottle, t1);

    const IniFile l = list();
    ASSERT_EQ(l.loadStatus(), IniFile::LoadStatus::Loaded);
    // Comparing the whole list also proves that 00B0 and 0001 left no section. The order counts
    // too; here the order of writing and ascending bottle numbers coincide.
    EXPECT_EQ(l.sections(), (QStringList{QStringLiteral("bottle00AF"), QStringLiteral("bottle1C2D"),
                                         QStringLiteral("bottleFFFF")}));
    for (const Case& c : cases) {
        // The section name is "bottle" and the number as four uppercase hex digits, so 0x00AF
        // becomes bottle00AF.
        const QString section = TKelmarModul::bottlesection(c.bottle);
        SCOPED_TRACE(str(section));
        if (c.mixer == nullptr) continue;
        const QString mixer = QString::fromLatin1(c.mixer);
        EXPECT_EQ(l.keys(section).size(), 10);
        EXPECT_EQ(l.readString(section, QStringLiteral("MISCHER_ID")), mixer);
        EXPECT_EQ(l.readString(section, QStringLiteral("PROBE_AM")), datetimetostr(t1));
        for (const QString& key : kSampleKeys) {
            const QString expected = mixer == QLatin1String("M1") ? mixer + QLatin1Char('-') + key : QString();
            // The default "missing" tells an absent key from an empty one; for M2 only an existing
            // key with an empty value passes.
            EXPECT_EQ(l.readString(section, key, QStringLiteral("missing")), expected) << str(key);
        }
    }
    // A mixer without sample data does not count as a failure, so the status stays empty.
    EXPECT_EQ(k.Edit1Text(), QString());
}

TEST_F(Kelmar, MixerSettingsFollowTheSettingsDialog) {
    struct Case {
        const char* name;
        QByteArray modul0;
        std::vector<TKelmarModul::mixer> mixers;
    };
    // A missing device key gives 255 and a missing name "---". Device 273 is 256 + 17, so 8 bits
    // keep 17. A negative count acts like no mixers and leaves the module disabled.
    const std::vector<Case> cases = {
        {"missing device key: no device", "mischeranz=1\r\nmischer0=M0\r\n", {{QStringLiteral("M0"), 255}}},
        {"missing name", "mischeranz=1\r\nmischerdev0=9\r\n", {{QStringLiteral("---"), 9}}},
        {"device in 8 bits", "mischeranz=1\r\nmischer0=A\r\nmischerdev0=273\r\n", {{QStringLiteral("A"), 17}}},
        {"negative count", "mischeranz=-3\r\nmischer0=A\r\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings(c.modul0);
        TKelmarModul k;
        k.loadmixers(data);
        const auto got = k.mixers();
        // Must be fatal: the loop indexes the expected mixers by the size of the actual ones.
        ASSERT_EQ(got.size(), c.mixers.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.mixers[i].name);
            EXPECT_EQ(got[i].device, c.mixers[i].device);
        }
        EXPECT_EQ(k.enabled(), !c.mixers.empty());
    }

    // More than 32 mixers: the first 32 count.
    QByteArray many = "mischeranz=40\r\n";
    for (int i = 0; i < 40; ++i) many += "mischer" + QByteArray::number(i) + "=N" + QByteArray::number(i) + "\r\n";
    settings(many);
    TKelmarModul k;
    k.loadmixers(data);
    ASSERT_EQ(k.mixers().size(), 32u);
    // N31 shows that the surplus is cut from the end; keeping the last 32 would end in N39.
    EXPECT_EQ(k.mixers().back().name, QStringLiteral("N31"));
}

TEST_F(Kelmar, AMixerWithoutDeviceNeverTakesDeviceZeroTraffic) {
    settings("mischeranz=2\r\nmischer0=M0\r\nmischer1=M1\r\nmischerdev1=5\r\n");
    sampledata({QStringLiteral("M0"), QStringLiteral("M1")});
    TKelmarModul k;
    k.loadmixers(data);
    // M0 has no device key and so carries 255. The low bytes here are 0x00 and 0xFF: neither zero
    // nor a match with that 255 may assign a bottle to M0.
    for (std::uint16_t address : std::initializer_list<std::uint16_t>{0x0000, 0x0100, 0x0300, 0x03FF, 0xFFFF}) k.writebottle(address, address, t1);
    EXPECT_TRUE(list().sections().isEmpty());
    // Low byte 5 is M1's device. Without this bottle the empty list above could also come from a
    // module that writes nothing.
    k.writebottle(0x0205, 0x0042, t1);
    EXPECT_EQ(list().readString(QStringLiteral("bottle0042"), QStringLiteral("MISCHER_ID")), QStringLiteral("M1"));
}

TEST_F(Kelmar, SettingsFileNameIsCaseSensitive) {
    // Only QZ3X.ini is the settings file; a file spelt otherwise is someone else's.
    tmp.write(QStringLiteral("public/Kavlo/Kavlo3x/QZ3x.ini"), "[modul0]\r\nmischeranz=0\r\n");
    // Both spellings now lie side by side, which needs a case-sensitive file system. Reading the
    // wrong one would give a count of 0.
    settings("mischeranz=1\r\nmischer0=M1\r\nmischerdev0=17\r\n");
    TKelmarModul k;
    k.loadmixers(data);
    EXPECT_TRUE(k.enabled());
    ASSERT_EQ(k.mixers().size(), 1u);

    // With only the other spelling left, the settings count as absent: that reports zero mixers,
    // not the read failure an unreadable file gives.
    QFile::remove(ini + QStringLiteral("QZ3X.ini"));
    tmp.write(QStringLiteral("public/Kavlo/Kavlo3x/QZ3x.ini"), "[modul0]\r\nmischeranz=1\r\nmischer0=M1\r\n");
    TKelmarModul other;
    other.loadmixers(data);
    EXPECT_FALSE(other.enabled());
    EXPECT_EQ(other.Edit1Text(), QStringLiteral("Mischeranzahl = 0!"));
}

TEST_F(Kelmar, WithoutMixersOnlyRequestsAreWritten) {
    // The count decides: mixer 0 is fully described, yet a count of 0 disables the module.
    settings("mischeranz=0\r\nmischer0=M1\r\nmischerdev0=17\r\n");
    sampledata({QStringLiteral("M1")});
    TKelmarModul k;
    k.loadmixers(data);
    EXPECT_FALSE(k.enabled());
    EXPECT_EQ(k.Edit1Text(), QStringLiteral("Mischeranzahl = 0!"));
    k.writebottle(0x0311, 0x00AF, t1);
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("kelmar_TBH_List.qzw")));
    k.writeprobe(0x00AF, t1);
    EXPECT_EQ(request().readString(QStringLiteral("probe"), QStringLiteral("bottle")), QStringLiteral("00AF"));
}

TEST_F(Kelmar, EachRequestReplacesTheLast) {
    TKelmarModul k;  // requests need no mixers
    k.writeprobe(0x0AF0, t1);
    // Bottle and time both differ from the first request, so a leftover of either would show.
    k.writeprobe(0x1234, t2);
    const IniFile r = request();
    ASSERT_EQ(r.loadStatus(), IniFile::LoadStatus::Loaded);
    EXPECT_EQ(r.sections(), QStringList{QStringLiteral("probe")});
    EXPECT_EQ(r.keys(QStringLiteral("probe")),
              (QStringList{QStringLiteral("bottle"), QStringLiteral("time"), QStringLiteral("send")}));
    EXPECT_EQ(r.readString(QStringLiteral("probe"), QStringLiteral("bottle")), QStringLiteral("1234"));
    EXPECT_EQ(r.readString(QStringLiteral("probe"), QStringLiteral("time")), datetimetostr(t2));
    EXPECT_TRUE(r.readBool(QStringLiteral("probe"), QStringLiteral("send"), false));
}

TEST_F(Kelmar, SampleDataIsReadAfreshForEveryBottle) {
    settings("mischeranz=1\r\nmischer0=M1\r\nmischerdev0=17\r\n");
    sampledata({QStringLiteral("M1")});
    TKelmarModul k;
    k.loadmixers(data);
    // A bottle of no mixer first, then KelmarIF changes the sample data.
    k.writebottle(0x0312, 0x0001, t1);
    // The status of the sample data has changed since loadmixers and since the first writebottle,
    // so a copy kept from either would still give "M1-AUF_NR" instead of 4711.
    IniFile out(ini + QStringLiteral("kelmar_out.qzw"));
    out.writeString(QStringLiteral("M1"), QStringLiteral("AUF_NR"), QStringLiteral("4711"));
    ASSERT_TRUE(out.save());
    k.writebottle(0x0311, 0x0002, t1);
    out.writeString(QStringLiteral("M1"), QStringLiteral("AUF_NR"), QStringLiteral("4712"));
    ASSERT_TRUE(out.save());
    k.writebottle(0x0311, 0x0003, t2);

    const IniFile l = list();
    // The earlier bottle keeps 4711: new sample data applies to later bottles and does not rewrite
    // listed ones.
    EXPECT_EQ(l.readString(QStringLiteral("bottle0002"), QStringLiteral("AUF_NR")), QStringLiteral("4711"));
    EXPECT_EQ(l.readString(QStringLiteral("bottle0003"), QStringLiteral("AUF_NR")), QStringLiteral("4712"));
    EXPECT_EQ(l.readString(QStringLiteral("bottle0003"), QStringLiteral("PROBE_AM")), datetimetostr(t2));
}

TEST_F(Kelmar, FailuresShowInTheStatusText) {
    struct Case {
        const char* blocked;  // made a folder, so it cannot be read as a file
        const char* text;
    };
    const Case cases[] = {
        {"public/Kavlo/Kavlo3x/QZ3X.ini", "Kelmar read setup failed!"},
        {"public/Kavlo/Kavlo3x/kelmar_out.qzw", "kelmar_out failed!"},
        {"data/kelmar_TBH_List.qzw", "kelmar_TBH_List failed!"},
        {"public/Kavlo/Kavlo3x/kelmar_in.qzw", "kelmar_in failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        // A separate installation per case keeps one case's blocking folder out of the next.
        TempDir own;
        EnvGuard::set("PUBLIC", own.mkdir(QStringLiteral("public")));
        const QString d = own.mkdir(QStringLiteral("data"));
        // The settings are left out when their own path is the blocked one, since a folder has to
        // take that name.
        if (QString::fromLatin1(c.blocked) != QLatin1String("public/Kavlo/Kavlo3x/QZ3X.ini"))
            own.write(QStringLiteral("public/Kavlo/Kavlo3x/QZ3X.ini"), "[modul0]\r\nmischeranz=1\r\nmischer0=M1\r\nmischerdev0=17\r\n");
        own.mkdir(QString::fromLatin1(c.blocked));

        TKelmarModul k;
        k.loadmixers(d);
        k.writebottle(0x0311, 0x00AF, t1);
        k.writeprobe(0x00AF, t1);
        // The text is read after all three calls, so an earlier failure must outlast a later
        // success: with the list blocked, writeprobe still works but must not clear the message.
        EXPECT_EQ(k.Edit1Text(), QString::fromLatin1(c.text));
        // The blocked file is never replaced.
        EXPECT_TRUE(QFileInfo(own.file(QString::fromLatin1(c.blocked))).isDir());
    }
}

TEST_F(Kelmar, BottlesAndRequestsFromTwoThreadsKeepBothFilesWhole) {
    settings("mischeranz=2\r\nmischer0=M1\r\nmischerdev0=17\r\nmischer1=M2\r\nmischerdev1=18\r\n");
    sampledata({QStringLiteral("M1"), QStringLiteral("M2")});
    TKelmarModul k;
    k.loadmixers(data);
    constexpr int kRounds = 200;

    std::atomic<bool> done{false};
    std::atomic<int> badlists{0};
    // A reader as the station panel is: every list it finds holds whole sections.
    std::thread reader([&] {
        while (!done.load()) {
            const IniFile l = list();
            // Only an unreadable list counts as bad; before the first bottle is written there may
            // be no list at all.
            if (l.loadStatus() == IniFile::LoadStatus::Unreadable) ++badlists;
            for (const QString& s : l.sections())
                if (l.keys(s).size() != 10 || l.readString(s, QStringLiteral("MISCHER_ID")).isEmpty()) ++badlists;
            (void)k.Edit1Text();
        }
    });
    // The low bytes run through 17, 18 and 19, that is M1, M2 and no mixer. TDateTime counts days,
    // so i / 86400.0 puts the bottles one second apart.
    std::thread scan([&] {
        for (int i = 0; i < kRounds; ++i)
            k.writebottle(std::uint16_t(0x0300 | (17 + i % 3)), std::uint16_t(i), t1 + i / 86400.0);
    });
    for (int i = 0; i < kRounds; ++i) {
        k.writeprobe(std::uint16_t(0x8000 + i), t2);
        const IniFile r = request();
        // This thread is the only one writing requests, so each must be readable at once under its
        // own number, such as 800A for i = 10.
        ASSERT_EQ(r.readString(QStringLiteral("probe"), QStringLiteral("bottle")),
                  QStringLiteral("%1").arg(0x8000 + i, 4, 16, QLatin1Char('0')).toUpper());
    }
    // The order matters: the reader keeps checking until the last bottle is written, and badlists
    // is final only once the reader has been joined.
    scan.join();
    done = true;
    reader.join();

    EXPECT_EQ(badlists.load(), 0);
    const IniFile l = list();
    int written = 0;
    for (int i = 0; i < kRounds; ++i) {
        const QString s = TKelmarModul::bottlesection(std::uint16_t(i));
        const bool mixer = i % 3 != 2;  // device 19 is no mixer
        EXPECT_EQ(l.sectionExists(s), mixer) << i;
        if (mixer) {
            ++written;
            EXPECT_EQ(l.readString(s, QStringLiteral("MISCHER_ID")), i % 3 == 0 ? QStringLiteral("M1") : QStringLiteral("M2"));
            EXPECT_EQ(l.readString(s, QStringLiteral("PROBE_AM")), datetimetostr(t1 + i / 86400.0));
        }
    }
    // No section beyond the expected ones: of 200 rounds 66 fall on device 19, which leaves 134.
    EXPECT_EQ(l.sections().size(), written);
    EXPECT_EQ(request().sections(), QStringList{QStringLiteral("probe")});
    // No temporary files are left beside them.
    EXPECT_EQ(QDir(data).entryList(QDir::Files), QStringList{QStringLiteral("kelmar_TBH_List.qzw")});
    EXPECT_EQ(k.Edit1Text(), QString());
}

}  // namespace
}  // namespace kavlo
