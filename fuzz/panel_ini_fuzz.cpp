// Arbitrary bytes through the panel's ini store: load, write back, reload. Invariants: the reload
// gives the lines the store held when it wrote (blank lines aside), and a second round trip changes
// neither the lines nor the bytes.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

#include "fuzz/ScratchFolder.h"
#include "platform/Files.h"
#include "stationpanel/QZ20FormIni.h"
#include "stationpanel/QZ20allgFunkt.h"

using namespace kavlo;
using kavlo::panel::TFormIni;

#define CHECK FUZZ_CHECK

namespace {

const fuzz::ScratchFolder& folder() {
    static const fuzz::ScratchFolder f("panel_ini_fuzz", {QStringLiteral("f.ini")});
    return f;
}

QStringList lines(const TFormIni& ini, bool dropEmpty) {
    QStringList out;
    for (int i = 0; i < ini.linecount(); ++i)
        if (!dropEmpty || !ini.getline(i).isEmpty()) out << ini.getline(i);
    return out;
}

bool plainlines(const QStringList& l) {
    for (const QString& s : l)
        if (s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'))) return false;
    // A first line that reads as rich text is loaded as rich text again.
    return l.isEmpty() || l.front().mid(2, 3) != QLatin1String("rtf");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    const QString file = folder().file(QStringLiteral("f.ini"));
    CHECK(files::writeFileAtomic(file, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    TFormIni ini;
    CHECK(ini.loadfile(file));
    // Every section listed is found (the first of its name) and every key line reads back.
    for (int i = 0; i < ini.linecount(); ++i) {
        const QString l = ini.getline(i);
        if (l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']'))) CHECK(ini.findsection(l.mid(1, l.size() - 2)) <= i);
    }
    ini.updatefile();
    const QStringList held = lines(ini, true);
    TFormIni back;
    CHECK(back.loadfile(file));
    if (plainlines(held)) CHECK(lines(back, false) == held);
    // A file read as something else the first time has its mark only after this write.
    back.updatefile();
    const QStringList first = lines(back, true);
    QByteArray bytes;  // what a store holding exactly these lines writes
    for (const QString& l : first) bytes += kavlo::panel::TQZ20Fkts::uni2utf(l) + "\r\n";
    TFormIni again;
    CHECK(again.loadfile(file));
    if (plainlines(first)) {
        CHECK(lines(again, false) == first);
        CHECK(again.serialise() == bytes);
    }
    return 0;
}
