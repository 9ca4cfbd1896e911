/*
 * Stateless helpers, free of widgets, for the screen viewer: file name, change key, coloured runs
 * of a line, and controller numbers to list items and back.
 */
#include "tools/FCCDisp30MainScreens.h"

#include "shared/QZ30QZFEStatus.h"

namespace kavlo::fccdisplay {

QString screenfile(const QString& dataFolder, int cc, int screen) { return fccscreenpath(dataFolder, cc, screen); }

QString changekey(const QStringList& lines) {
    if (lines.isEmpty()) return {};  // the writer never leaves a file without a line
    for (qsizetype i = lines.size() - 1; i >= 1; --i)
        if (!lines[i].isEmpty()) return lines[i];
    return lines[0];
}

std::vector<ColourPiece> colourpieces(const QString& line) {
    // Looks ahead for the leading text's colour: "ab", 0x12, "cd" gives "ab" and "cd\n", both in
    // colour 1.
    int colour = 0;
    for (const QChar c : line) {
        if (iscolourchar(c.unicode())) {
            colour = c.unicode() - 0x11;
            break;
        }
    }
    std::vector<ColourPiece> pieces;
    QString collected;
    for (const QChar c : line) {
        if (!iscolourchar(c.unicode())) {
            collected += c;
            continue;
        }
        if (!collected.isEmpty()) pieces.push_back({collected, colour});
        collected.clear();
        colour = c.unicode() - 0x11;
    }
    collected += QLatin1Char('\n');
    pieces.push_back({collected, colour});
    return pieces;
}

QString ccitem(int cc) { return QStringLiteral("CC-%1").arg(cc, 3, 10, QLatin1Char('0')); }

int ccofitem(const QString& item) {
    bool ok = false;
    const int v = item.mid(3, 3).toInt(&ok);
    // "CC-300" is out of range and gives 0, like text.
    return ok && v >= 0 && v <= 255 ? v : 0;
}

}  // namespace kavlo::fccdisplay
