// The exports' own head test and chain count, read through the front end, and the UTF-8 form of
// their CSV fields.

#include <gtest/gtest.h>

#include "history/Hist30Export.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"

namespace kavlo::history {
namespace {

using testing::EnvGuard;
using testing::TempDir;

transport leg(std::uint32_t tan, std::uint16_t flags, std::int16_t result, double end) {
    transport r = testing::sampleTransport(tan);
    r.flags = flags;
    r.result = result;
    r.lasttime = end;
    return r;
}

TEST(ExportHeadTest, DiffersFromThePageWhereItShould) {
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    EnvGuard::set("PUBLIC", dir.path());
    testing::TransportFileBuilder b;
    const std::uint16_t C = fahrtflag::Closed;
    b.add(leg(0x01000999, C, 0, 1));
    const std::size_t equal = b.size();
    b.add(leg(0x01000001, C, -1, 10));
    b.add(leg(0x01000001, C, -1, 10));  // the next leg ends at the same time
    const std::size_t nextopen = b.size();
    b.add(leg(0x01000002, C, -1, 20));
    b.add(leg(0x01000002, 0, -1, 19));  // an open next leg without a next of its own
    const std::size_t later = b.size();
    b.add(leg(0x01000003, C, -1, 30));
    b.add(leg(0x01000003, C, -1, 31));
    const std::size_t broken = b.size();
    transport& br = b.add(leg(0x01000004, C, -1, 40), false);
    br.prev = br.offset;
    br.next = 5000 * 108;
    // Links that name another transport's record (appended again after a cut tail): no leg of it.
    const std::size_t othernext = b.size();
    b.add(leg(0x01000005, C, -1, 50), false);
    b.add(leg(0x01000006, C, -1, 60), false);  // ends later and has a next of its own
    b[othernext].next = b[othernext + 1].offset;
    b[othernext + 1].next = b[othernext].offset;
    const std::size_t otherprev = b.size();
    b.add(leg(0x01000007, 0, -1, 80), false);  // open, ends later
    b.add(leg(0x01000008, C, -1, 70), false);
    b[otherprev + 1].prev = b[otherprev].offset;
    ASSERT_TRUE(b.write(dir.file(QStringLiteral("JobHist20.qzw"))));
    TQZFE fe;
    fe.init(dir.path(), 1);
    struct Case {
        const char* name;
        std::size_t index;
        bool extractall;
        std::int32_t tan;
        int expected;
    } cases[] = {
        {"equal end times are exported", equal, false, 0, 2},
        {"an open next leg does not matter", nextopen, false, 0, 2},
        {"a later next leg skips", later, false, 0, 1},
        {"a next link that cannot be read", broken, false, 0, 4},
        {"a next link to another transport's record", othernext, false, 0, 2},
        {"a previous link to another transport's record", otherprev + 1, false, 0, 2},
        {"extract all", later, true, 0, 2},
        {"the export TAN", later, false, 0x01000003, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exportishead(b[c.index], c.extractall, c.tan, fe), c.expected);
    }
    transport t = b[later];
    exportcountlinked(t, fe);
    EXPECT_EQ(t.count, 2);
    fe.shutdown();
}

TEST(ExportCsvText, SurrogatePairsAreOneSequence) {
    struct Case {
        QString text;
        QByteArray utf8;
    } cases[] = {
        {QStringLiteral("a;b"), QByteArray("a;b")},
        {QString::fromUcs4(U"\U0001F600", 1), QByteArray("\xF0\x9F\x98\x80")},
        {QString(QChar(0xD800)), QByteArray("\xED\xA0\x80")},  // a lone surrogate by itself
        {QStringLiteral("\u00E4\u20AC"), QByteArray("\xC3\xA4\xE2\x82\xAC")},
    };
    for (const Case& c : cases) EXPECT_EQ(csvutf8(c.text), c.utf8);
}

// A field goes behind what the line already holds: plain, quoted, or with other characters after
// a plain start.
TEST(ExportCsvText, FieldsAfterTheLineSoFar) {
    struct Case {
        QString text;
        std::string field;
    } cases[] = {
        {QString(), ""},
        {QStringLiteral("Z3 S17"), "Z3 S17"},
        {QStringLiteral("Station Z\u00FCrich"), "Station Z\xC3\xBCrich"},
        {QStringLiteral("Lab ") + QString::fromUcs4(U"\U0001FA78", 1), "Lab \xF0\x9F\xA9\xB8"},
        {QStringLiteral("a;b"), "\"a;b\""},
        {QStringLiteral("say \"hi\""), "\"say \"\"hi\"\"\""},
        {QStringLiteral("two\r\nlines"), "\"two\r\nlines\""},
        {QStringLiteral("\u00E4;\u00F6"), "\"\xC3\xA4;\xC3\xB6\""},
    };
    for (const Case& c : cases) {
        std::string line = "12;Z1;";
        appendcsvfield(line, c.text, u';');
        EXPECT_EQ(line, "12;Z1;" + c.field) << c.text.toStdString();
    }
}

}  // namespace
}  // namespace kavlo::history
