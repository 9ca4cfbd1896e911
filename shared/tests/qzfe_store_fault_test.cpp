// The data files a server appends to, in a data folder that takes nothing: no write permission
// (the thread without CAP_DAC_OVERRIDE), a read-only mount, a full disk, a folder in the file's
// place. The write fails and errno names the cause, which the server's log line then gives: the
// event folder that cannot be made says so, not that the file is missing.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package/QZ3xFahrt.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"
#include "testing/TransportFileBuilder.h"
#include "testing/WriteFaults.h"

using namespace kavlo;
using kavlo::testing::FolderFault;
using kavlo::testing::TempDir;
using kavlo::testing::WithoutDacOverride;
using kavlo::testing::WriteFault;

namespace {

struct Store {
    const char* name;
    QString file;                                  // in the data folder
    std::function<int(const QString& data)> write;  // 0 written
};

TEST(StoreFaults, EachAppendSaysWhyItFailed) {
    const TDateTime now = clock::now();
    TQZFE names;
    const std::vector<Store> stores = {
        {"event file", QStringLiteral("Event-Data/") + names.eventdbname(now),
         [now](const QString& data) {
             TQZFE fe;
             fe.init(data, 1);
             eventdata ev{};
             ev.address = 0x0301;
             ev.type = 2;
             ev.time = now;
             const int r = fe.writeevent(ev);
             const int err = errno;
             fe.shutdown();
             errno = err;
             return r;
         }},
        {"transport history", QStringLiteral("JobHist20.qzw"),
         [](const QString& data) {
             TQZ3xFahrt store;
             store.setdbdir(data);
             store.init(data + QStringLiteral("JobHist20.qzw"));
             transport rec = kavlo::testing::sampleTransport(0x03000001);
             return store.writefahrt(rec);
         }},
    };
    for (const auto& c : kavlo::testing::writeFaults()) {
        for (const Store& s : stores) {
            SCOPED_TRACE(std::string(s.name) + " with " + c.name);
            kavlo::testing::EnvGuard env{"PUBLIC", "ALLUSERSPROFILE"};
            TempDir tmp;
            kavlo::testing::EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
            const QString data = tmp.mkdir(QStringLiteral("data"));
            FolderFault fault(c.fault, {data}, {}, {data + s.file});
            if (fault.noNamespace()) GTEST_SKIP() << fault.error().toStdString();
            ASSERT_TRUE(fault.ok()) << fault.error().toStdString();
            int r = 0;
            int err = 0;
            {
                WithoutDacOverride plain;
                ASSERT_TRUE(plain.error().isEmpty()) << plain.error().toStdString();
                errno = 0;
                r = s.write(data);
                err = errno;
            }
            EXPECT_NE(r, 0);
            EXPECT_EQ(err, c.err) << std::strerror(err);
        }
    }
}

}  // namespace
