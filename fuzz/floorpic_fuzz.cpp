// Arbitrary bytes as a floor picture floorpic<n>.bmp of the data folder through the front end's
// load and save: a damaged file gives no picture and leaves the caller's as it was; a picture that
// loads saves and loads again with its size.

#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/Files.h"
#include "shared/QZ30QZFE.h"

using namespace kavlo;

#define CHECK(cond)                                                                               \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "floorpic_fuzz: check failed: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace {

struct Pictures {
    QString folder;
    TQZFE fe;

    Pictures() {
        char shm[] = "/dev/shm/floorpic_fuzz_XXXXXX";
        char tmp[] = "/tmp/floorpic_fuzz_XXXXXX";
        char* tmpl = files::folderExists(QStringLiteral("/dev/shm")) ? shm : tmp;
        const char* d = ::mkdtemp(tmpl);
        CHECK(d != nullptr);
        folder = QString::fromLocal8Bit(d) + QLatin1Char('/');
        fe.init(folder, 0);
        // Pictures of absurd sizes are refused rather than allocated.
        QImageReader::setAllocationLimit(8);
        std::atexit([] {
            // Only what this target made.
            Pictures& p = pictures();
            files::deleteFile(p.folder + QStringLiteral("floorpic1.bmp"));
            files::deleteFile(p.folder + QStringLiteral("floorpic2.bmp"));
            ::rmdir(p.folder.toLocal8Bit().constData());
        });
    }

    static Pictures& pictures() {
        static Pictures* p = new Pictures;
        return *p;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Pictures& p = Pictures::pictures();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CHECK(files::writeFileAtomic(p.folder + QStringLiteral("floorpic1.bmp"), bytes));
    QImage before(3, 2, QImage::Format_RGB32);
    before.fill(Qt::red);
    QImage picture = before;
    if (!p.fe.loadfloorpic(picture, 1)) {
        CHECK(picture == before);
        return 0;
    }
    CHECK(!picture.isNull());
    CHECK(p.fe.savefloorpic(picture, 2));
    QImage again;
    CHECK(p.fe.loadfloorpic(again, 2));
    CHECK(again.size() == picture.size());
    return 0;
}
