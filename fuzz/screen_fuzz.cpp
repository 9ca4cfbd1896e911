// The CC screen viewer's reading of a screen file: arbitrary bytes split into lines as the front
// end reads them, the change key and the coloured runs of every line. Every run has a colour of the
// table, no colour character is shown, every line's runs end with its one line feed, and the runs
// keep every other character in order.

#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzCheck.h"
#include "shared/QZ30QZFEStatus.h"
#include "tools/FCCDisp30MainScreens.h"

using namespace kavlo;
using namespace kavlo::fccdisplay;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines = fccscreenlines(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString key = changekey(lines);
    FUZZ_CHECK(lines.isEmpty() ? key.isEmpty() : lines.contains(key));
    FUZZ_CHECK(key != initialkey() || lines.contains(initialkey()));
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(QLatin1String("\r\n")));
        QString shown;
        for (const QChar c : line)
            if (!iscolourchar(c.unicode())) shown += c;
        const auto pieces = colourpieces(line);
        FUZZ_CHECK(!pieces.empty());
        QString joined;
        for (const ColourPiece& p : pieces) {
            FUZZ_CHECK(p.colour >= 0 && p.colour < int(kColours.size()));
            FUZZ_CHECK(!p.text.isEmpty());
            for (const QChar c : p.text) FUZZ_CHECK(!iscolourchar(c.unicode()));
            joined += p.text;
        }
        FUZZ_CHECK(joined == shown + QLatin1Char('\n'));
    }
    return 0;
}
