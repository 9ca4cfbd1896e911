/*
 * Turns language records into C source lines for three include files. selection() picks the texts
 * by the prefix of their English location and numbers them; languagenames() and arrayname() form
 * identifiers from language name and number. makelgstringlines() defines the byte arrays, and the
 * two table builders refer to those arrays by name, so numbering, naming and the ownarray() test
 * must stay common to all three.
 */
#include "utilities/Lang30CompileText.h"

#include <algorithm>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/Codepage.h"
#include "utilities/LangTool30File.h"

namespace kavlo::languagetool {

namespace {

constexpr int compiledlanguages = 31;  // code 31 is never compiled

struct selected {
    int nr;
    int seq;
    QString location;
    QString english;
};

enum class prefix { any, cstr, lg };

bool hasprefix(const QString& location, prefix p) {
    const bool cstr = location.startsWith(QLatin1String("CStr"));
    const bool lg = location.startsWith(QLatin1String("Lg_"));
    switch (p) {
        case prefix::any:
            return cstr || lg;
        case prefix::cstr:
            return cstr;
        case prefix::lg:
            return lg;
    }
    return false;
}

// The selected texts with output, each with its sequence number counted over all selected texts.
std::vector<selected> selection(const RecordSource& records, prefix p) {
    std::vector<selected> out;
    int seq = 0;
    // Text 0 is left out because its records hold the language names that languagenames() reads.
    for (int nr = 1; nr < textcount; ++nr) {
        const langtext en = decoderecord(records(nr, 0));
        if (!hasprefix(en.location, prefix::any)) continue;
        // Counted before the tests for empty text and wanted prefix, so a text has the same number
        // in all three files. For a CStr, an Lg_ and another CStr text the numbers are 1, 2 and 3,
        // and the CStr table uses 1 and 3.
        ++seq;
        if (codepage::fromUnicode(en.text).isEmpty()) continue;
        if (!hasprefix(en.location, p)) continue;
        out.push_back({nr, seq, en.location, en.text});
    }
    return out;
}

// The names the arrays are built from. A language without a name of its own carries the English
// one (the English fallback), and two languages of one name would define every array of theirs
// twice: a name that an earlier code already has gets the language code added.
std::vector<QString> languagenames(const RecordSource& records) {
    std::vector<QString> names;
    for (int l = 0; l < compiledlanguages; ++l) {
        QString name = decoderecord(records(0, l)).text;
        // Repeats until the name is unique: a second X at code 3 becomes X_L3, or X_L3_L3 if X_L3
        // is taken as well.
        while (std::find(names.begin(), names.end(), name) != names.end())
            name += QStringLiteral("_L") + QString::number(l);
        names.push_back(name);
    }
    return names;
}

QString arrayname(const QString& languagename, int seq) {
    TQZ3xBasic basic;
    return languagename + QLatin1Char('_') + basic.inttostr_def(seq, 4);
}

// Language l has an array of its own for the text: English always, others when they differ.
bool ownarray(const RecordSource& records, int nr, int l, const QByteArray& english) {
    // The array definitions and the tables both ask this, so for the same records a table names no
    // array that was left undefined.
    return l == 0 || codepage::fromUnicode(decoderecord(records(nr, l)).text) != english;
}

// The first three lines form one C block comment, so a title must not contain its end mark. The
// #ifndef stays open until closing() adds the #endif.
QStringList opening(const char* title, const char* guard) {
    return {QStringLiteral("/") + QString(59, QLatin1Char('*')),
            QLatin1String(title),
            QString(59, QLatin1Char('*')) + QStringLiteral("/"),
            QString(),
            QStringLiteral("#ifndef ") + QLatin1String(guard),
            QStringLiteral("  #define ") + QLatin1String(guard),
            QString()};
}

void closing(QStringList& lines) {
    lines << QString() << QString() << QStringLiteral("#endif") << QString();
}

QStringList tables(const RecordSource& records, prefix p, const char* title, const char* guard,
                   const char* head) {
    QStringList lines = opening(title, guard);
    const std::vector<QString> names = languagenames(records);
    for (const selected& s : selection(records, p)) {
        const QByteArray english = codepage::fromUnicode(s.english);
        lines << QStringLiteral("// GB = ") + commenttext(s.english);
        lines << QLatin1String(head) + s.location + QStringLiteral(" = {");
        // German first, then English, then the rest.
        std::vector<int> order{1, 0};
        for (int l = 2; l < compiledlanguages; ++l) order.push_back(l);
        // The place in the table is not quite the language code: German is entry 0 and English
        // entry 1, while codes 2 to 30 keep their own index. A 0 stands where a language has no
        // array of its own.
        for (int l : order) {
            QString line = ownarray(records, s.nr, l, english)
                               ? QStringLiteral("  ") + arrayname(names[std::size_t(l)], s.seq)
                               : QStringLiteral("  0");
            // Code 30 comes last in the order, so its entry ends the initialiser.
            line += l == compiledlanguages - 1 ? QStringLiteral("};") : QStringLiteral(",");
            lines << line;
        }
    }
    closing(lines);
    return lines;
}

}  // namespace

QString commenttext(const QString& english) {
    QString out = english;
    for (QChar& c : out)
        if (c.unicode() < 0x20) c = QLatin1Char(' ');
    for (qsizetype i = out.size() - 1; i >= 0; --i) {
        if (out[i] == QLatin1Char('\\')) {
            out[i] = QLatin1Char(' ');
        } else if (out[i] != QLatin1Char(' ')) {
            break;
        }
    }
    return out;
}

QByteArray displaybytes(const QString& text) {
    TQZ3xBasic basic;
    // The cut counts bytes, not characters; with the closing 0 an array has at most 255 elements.
    return basic.uni2utf(basic.decodeESC(basic.decodeCG2(text))).left(254);
}

QStringList makelgstringlines(const RecordSource& records) {
    QStringList lines = opening(" Stingliste", "__LGSTRING_INCLUDED__");
    const std::vector<QString> names = languagenames(records);
    for (const selected& s : selection(records, prefix::any)) {
        const QByteArray english = codepage::fromUnicode(s.english);
        lines << QStringLiteral("// GB = ") + commenttext(s.english);
        for (int l = 0; l < compiledlanguages; ++l) {
            if (!ownarray(records, s.nr, l, english)) continue;
            QString line = QStringLiteral("  char const ") + arrayname(names[std::size_t(l)], s.seq) +
                           QStringLiteral(" [] = {");
            for (const char b : displaybytes(decoderecord(records(s.nr, l)).text)) {
                // Plain char may be signed: without the cast the byte 0xC3 could be written as -61
                // instead of 195.
                line += QString::number(static_cast<unsigned char>(b));
                line += QLatin1Char(',');
            }
            line += QStringLiteral("0};");
            lines << line;
        }
    }
    closing(lines);
    return lines;
}

QStringList makelgstrulines(const RecordSource& records) {
    return tables(records, prefix::cstr, " LgStru.Inc ", "__LgStru_INCLUDED__", "  LgString const ");
}

QStringList makelocmenulines(const RecordSource& records) {
    return tables(records, prefix::lg, " LocMenu.Inc ", "__LocMenueItem_H__", "  LgString ");
}

QByteArray includefilebytes(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) {
        out += codepage::fromUnicode(l);
        out += "\r\n";
    }
    return out;
}

}  // namespace kavlo::languagetool
