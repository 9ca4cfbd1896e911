/*
 * Keeps an options file as a list of text lines and reads and writes key=value entries in its
 * sections. loadfile() splits the bytes into lines and indexes the headers; lookups find a header
 * through that index and scan on to the next one. Writes change only the lines in memory until
 * updatefile() replaces the file. A marker entry tells the store's own format from other text,
 * which goes through a decoder for byte order marks, code page and RTF. Code that changes the
 * lines must keep the section index in step.
 */
#include "stationpanel/QZ20FormIni.h"

#include <QFile>
#include <cerrno>

#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"
#include "platform/IniFile.h"
#include "stationpanel/QZ20allgFunkt.h"

namespace kavlo::panel {

TFormIni* FormIni = nullptr;

// Umlauts and Chinese characters come back equal only if the file was decoded with the right
// encoding, which is what loadfile() tests with this value.
const QString TFormIni::kTestString = QStringLiteral("TestString-äöüß-中国");

namespace {

const QString kFormatCheck = QStringLiteral("FormatCheck");
const QString kTestKey = QStringLiteral("TestString");

bool readall(const QString& path, QByteArray& out) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0 && !files::folderExists(path.left(slash + 1))) {
        // loadfile() looks at errno after a failure: a missing folder has to count as "no file
        // yet", not as a file that could not be read, or updatefile() would refuse to write.
        errno = ENOENT;
        return false;
    }
    // Bounded as every ini file: a giant one is no options file and is read as none.
    std::optional<QByteArray> bytes = files::readBoundedFile(path, files::kMaxIniFileBytes);
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

bool isblankorbom(QChar c) {
    return c == QLatin1Char(' ') || c.unicode() == 0xFEFF;
}

}  // namespace

void TFormIni::clearlines() {
    m_lines.clear();
    m_sections.clear();
    m_first.clear();
}

// Headers and keys are recognised at position 0, so leading blanks and a byte order mark must go;
// a line of nothing else is kept as it is.
void TFormIni::addline(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && isblankorbom(text.at(i))) ++i;
    m_lines.push_back(i < text.size() ? text.mid(i) : text);
}

void TFormIni::insertline(int pos, const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' ')) ++i;
    const QString t = i < text.size() ? text.mid(i) : text;
    // A position past the end appends, as happens when a new key goes under a header that is the
    // last line.
    if (pos < 0 || pos >= linecount()) {
        m_lines.push_back(t);
        return;
    }
    m_lines.insert(m_lines.begin() + pos, t);
}

QString TFormIni::getline(int i) const {
    return i >= 0 && i < linecount() ? m_lines[size_t(i)] : QString();
}

void TFormIni::setline(int i, const QString& text) {
    if (i >= 0 && i < linecount()) m_lines[size_t(i)] = text;
}

// m_first maps a header text to its place in m_sections, not to a line number, so shiftsections()
// can move lines without touching it.
void TFormIni::indexsections() {
    m_sections.clear();
    m_first.clear();
    for (int i = 0; i < linecount(); ++i) {
        const QString& l = m_lines[size_t(i)];
        if (!l.startsWith(QLatin1Char('['))) continue;
        // The first section of a header text wins.
        if (!m_first.contains(l)) m_first.insert(l, int(m_sections.size()));
        m_sections.push_back({i, l});
    }
}

// `from` is where a line was just inserted: after an insert at 4 the header at 7 moves to 8, while
// the one at 3 stays.
void TFormIni::shiftsections(int from) {
    for (Section& s : m_sections)
        if (s.line >= from) ++s.line;
}

int TFormIni::findsection(const QString& name) const {
    if (m_lines.empty() || m_sections.empty()) return -1;
    // The whole line must match, case included: "[Main] " with a trailing blank is not the section
    // Main.
    const auto it = m_first.constFind(QLatin1Char('[') + name + QLatin1Char(']'));
    return it == m_first.constEnd() ? -1 : m_sections[size_t(*it)].line;
}

int TFormIni::findkey(const QString& key, int first) const {
    if (m_lines.empty()) return -1;
    const QString prefix = key + QLatin1Char('=');
    for (int i = first < 0 ? 0 : first; i < linecount(); ++i) {
        const QString& l = m_lines[size_t(i)];
        // The "=" in the prefix keeps "Top" from matching "TopMost=1". This test comes before the
        // header test, so a key that itself opens with "[" can still be found.
        if (l.startsWith(prefix)) return i;
        if (l.startsWith(QLatin1Char('['))) return -1;
    }
    return -1;
}

// On false `value` is left untouched; on true it is everything after the first "=" that ends the
// key, blanks included.
bool TFormIni::readvalue(const QString& section, const QString& key, QString& value) const {
    const int h = findsection(section);
    if (h < 0) return false;
    const int k = findkey(key, h + 1);
    if (k < 0) return false;
    value = m_lines[size_t(k)].mid(key.size() + 1);
    return true;
}

void TFormIni::writevalue(const QString& section, const QString& key, const QString& value) {
    const QString line = key + QLatin1Char('=') + value;
    const int h = findsection(section);
    if (h < 0) {
        addline(QLatin1Char('[') + section + QLatin1Char(']'));
        addline(line);
        indexsections();
        return;
    }
    const int k = findkey(key, h + 1);
    if (k >= 0) {
        setline(k, line);
        return;
    }
    // A new key goes directly under its header, so it cannot land in the next section.
    insertline(h + 1, line);
    // A key line that opens with "[" reads as a header: only then does the table change shape.
    if (getline(h + 1).startsWith(QLatin1Char('[')))
        indexsections();
    else
        shiftsections(h + 1);
}

// Each group of four hex digits after the 7-character prefix is one UTF-16 unit: "__hex__00E4"
// gives "ä". A shorter last group counts too, a group with a wrong digit gives "?", and the bare
// prefix gives an empty string.
QString TFormIni::hex2uni(const QString& text) {
    const QLatin1String prefix("__hex__");
    if (!text.startsWith(prefix)) return text;
    if (text.size() < 8) return QString();
    QString out;
    for (qsizetype i = 7; i < text.size(); i += 4) {
        // "0x" + group as a number: bare hexadecimal digits only.
        char16_t v = 0;
        bool ok = true;
        for (qsizetype k = i; k < i + 4 && k < text.size(); ++k) {
            const char16_t c = text.at(k).unicode();
            const int d = c >= u'0' && c <= u'9' ? c - u'0'
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                  : -1;
            if (d < 0) ok = false;
            v = char16_t(v << 4 | (d & 15));
        }
        out += ok ? QChar(v) : QLatin1Char('?');
    }
    return out;
}

QString TFormIni::readstring(const QString& section, const QString& key, const QString& def) {
    QString v;
    // The default takes the same path as a stored value, so a default in the hex form is decoded
    // too.
    return hex2uni(readvalue(section, key, v) ? v : def);
}

std::int32_t TFormIni::readinteger(const QString& section, const QString& key, std::int32_t def) {
    QString v;
    int out = 0;
    // A missing entry and one that is no number both give the default.
    if (!readvalue(section, key, v) || !IniFile::parseInteger(v, out)) return def;
    return out;
}

std::int32_t TFormIni::readhex(const QString& section, const QString& key, std::int32_t def) {
    return readinteger(section, key, def);
}

bool TFormIni::istrue(const QString& v) {
    return v == QLatin1String("true") || v == QLatin1String("True") || v == QLatin1String("TRUE") ||
           v == QLatin1String("1") || v == QLatin1String("-1");
}

// The default serves only a missing entry: a present value that istrue() does not list, such as
// "yes", reads as false.
bool TFormIni::readbool(const QString& section, const QString& key, bool def) {
    QString v;
    return readvalue(section, key, v) ? istrue(v) : def;
}

QHash<QString, QString> TFormIni::sectionvalues(const QString& section) const {
    QHash<QString, QString> out;
    const int h = findsection(section);
    if (h < 0) return out;
    for (int i = h + 1; i < linecount(); ++i) {
        const QString& l = m_lines[size_t(i)];
        if (l.startsWith(QLatin1Char('['))) break;
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString key = l.left(eq);
        // The first of several equal keys wins, as in findkey(). Values stay raw here, without the
        // hex decoding of readstring().
        if (!out.contains(key)) out.insert(key, l.mid(eq + 1));
    }
    return out;
}

void TFormIni::writestring(const QString& section, const QString& key, const QString& value) {
    writevalue(section, key, value);
}

void TFormIni::writeinteger(const QString& section, const QString& key, std::int32_t value) {
    writevalue(section, key, QString::number(value));
}

void TFormIni::writehex(const QString& section, const QString& key, std::int32_t value) {
    writevalue(section, key,
               QLatin1String("0x") + QString::number(std::uint32_t(value), 16).toUpper().rightJustified(8, u'0'));
}

void TFormIni::writebool(const QString& section, const QString& key, bool value) {
    writevalue(section, key, value ? QStringLiteral("True") : QStringLiteral("False"));
}

bool TFormIni::loadfile(const QString& path) {
    m_current = path;
    clearlines();
    QByteArray bytes;
    m_unreadable = false;
    if (!readall(path, bytes)) {
        // Remembers that a file may exist but could not be read; updatefile() then does not write,
        // so its content is not replaced by a nearly empty list.
        m_unreadable = !path.isEmpty() && errno != ENOENT && errno != ENOTDIR;
        return false;
    }
    const char* p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    // Running to i == n treats the end of the data as a line end, so a last line without one is
    // kept. The empty piece between CR and LF is skipped, and blank lines with it.
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && p[i] != '\r' && p[i] != '\n') continue;
        if (i > start) addline(TQZ20Fkts::utf2uni(bytes.mid(start, i - start)));
        start = i + 1;
    }
    // In "{\rtf1" the letters "rtf" stand at positions 2 to 4.
    if (getline(0).mid(2, 3) == QLatin1String("rtf")) return loadastext(path);
    indexsections();
    if (readstring(kFormatCheck, kTestKey, QStringLiteral("fail")) == kTestString) return true;
    // Not written by this store: read again the way the platform's text loader does.
    return loadastext(path);
}

QStringList TFormIni::decodetextlines(const QByteArray& bytes) {
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool le = bytes.at(0) == '\xFF';
        // An odd byte at the end is ignored: 7 bytes give (7 - 2) / 2 = 2 units.
        const qsizetype units = (bytes.size() - 2) / 2;
        text.resize(units);
        for (qsizetype i = 0; i < units; ++i) {
            const auto a = std::uint8_t(bytes.at(2 + 2 * i)), b = std::uint8_t(bytes.at(3 + 2 * i));
            text[i] = QChar(char16_t(le ? a | b << 8 : b | a << 8));
        }
    } else if (bytes.mid(2, 3) == "rtf") {
        return rtftolines(bytes);
    } else {
        text = codepage::toUnicode(bytes);
    }
    // RTF can also stand behind a byte order mark, where the raw bytes did not show it, so the
    // decoded text is tested again.
    if (text.mid(2, 3) == QLatin1String("rtf")) return rtftolines(text.toLatin1());
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) continue;
        lines.append(text.mid(start, i - start));
        // CR LF counts as one line end; without this step each such pair would add an empty line.
        if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
        start = i + 1;
    }
    if (start < n) lines.append(text.mid(start));
    return lines;
}

QStringList TFormIni::rtftolines(const QByteArray& rtf) {
    // Groups, control words and the few symbols that carry text; destinations that hold no text of
    // the document (font and colour tables, pictures, "\*" groups) are skipped whole.
    QStringList lines;
    QString cur;
    struct Group {
        bool skip;
        int uc;
    };
    // The bottom entry is never popped, so stack.back() stays valid even with surplus closing
    // braces.
    std::vector<Group> stack{{false, 1}};
    int pendingSkip = 0;  // fallback characters after a \u
    const qsizetype n = rtf.size();
    const char* p = rtf.constData();
    auto put = [&](QChar c) {
        if (stack.back().skip) return;
        if (pendingSkip > 0) {
            --pendingSkip;
            return;
        }
        cur += c;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '{') {
            // A group inherits its parent's state and changes only its own copy; the closing brace
            // brings the parent's state back.
            stack.push_back(stack.back());
            continue;
        }
        if (c == '}') {
            if (stack.size() > 1) stack.pop_back();
            continue;
        }
        if (c == '\r' || c == '\n') continue;
        if (c != '\\') {
            put(QChar(codepage::byteToUnicode(std::uint8_t(c))));
            continue;
        }
        if (++i >= n) break;
        const char d = p[i];
        if (d == '\\' || d == '{' || d == '}') {
            put(QLatin1Char(d));
            continue;
        }
        if (d == '*') {
            stack.back().skip = true;
            continue;
        }
        if (d == '\'') {
            if (i + 2 < n) {
                bool ok = false;
                const int v = QByteArray(p + i + 1, 2).toInt(&ok, 16);
                // Leaves i on the second hex digit, and the loop's ++i steps past it.
                i += 2;
                if (ok) put(QChar(codepage::byteToUnicode(std::uint8_t(v))));
            }
            continue;
        }
        if (d == '\r' || d == '\n') {  // "\" before a line end is a paragraph
            if (!stack.back().skip) {
                lines.append(cur);
                cur.clear();
            }
            continue;
        }
        if (!((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z'))) {
            if (d == '~') put(QChar(0xA0));
            continue;
        }
        qsizetype j = i;
        while (j < n && ((p[j] >= 'a' && p[j] <= 'z') || (p[j] >= 'A' && p[j] <= 'Z'))) ++j;
        const QByteArray word(p + i, j - i);
        bool hasArg = false;
        long arg = 0;
        bool neg = false;
        if (j < n && p[j] == '-') {
            neg = true;
            ++j;
        }
        // The bound stops arg at seven digits at most, so it cannot overflow.
        while (j < n && p[j] >= '0' && p[j] <= '9' && arg < 1000000) {
            arg = arg * 10 + (p[j] - '0');
            hasArg = true;
            ++j;
        }
        if (neg) arg = -arg;
        if (j < n && p[j] == ' ') ++j;
        // One blank after a control word belongs to the word and is no text. The loop's ++i then
        // lands on j.
        i = j - 1;
        if (word == "par" || word == "line") {
            if (!stack.back().skip) {
                lines.append(cur);
                cur.clear();
            }
        } else if (word == "tab") {
            put(QLatin1Char('\t'));
        } else if (word == "u" && hasArg) {
            if (!stack.back().skip) {
                cur += QChar(char16_t(arg < 0 ? arg + 65536 : arg));
                pendingSkip = stack.back().uc;
            }
        } else if (word == "uc" && hasArg) {
            stack.back().uc = int(arg < 0 ? 0 : arg);
        } else if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info" ||
                   word == "pict" || word == "object" || word == "header" || word == "footer" ||
                   word == "listtable" || word == "listoverridetable" || word == "generator") {
            stack.back().skip = true;
        }
    }
    if (!cur.isEmpty()) lines.append(cur);
    return lines;
}

bool TFormIni::loadastext(const QString& path) {
    // Drops the lines of the first attempt; if the second read fails, the store stays empty.
    clearlines();
    QByteArray bytes;
    if (!readall(path, bytes)) return false;
    for (const QString& l : decodetextlines(bytes)) addline(l);
    indexsections();
    return true;
}

QByteArray TFormIni::serialise() const {
    QByteArray out;
    for (const QString& l : m_lines) {
        out += TQZ20Fkts::uni2utf(l);
        out += "\r\n";
    }
    return out;
}

void TFormIni::updatefile() {
    // The marker goes in before serialising, so that the next loadfile() can recognise the format.
    writestring(kFormatCheck, kTestKey, kTestString);
    // A crash in the middle must not lose the file: replace it whole.
    if (!m_current.isEmpty() && !m_unreadable) files::writeFileAtomic(m_current, serialise());
}

void TFormIni::saveformpos(const FormPlacement& form) {
    // Loading first keeps the other entries of the default file and makes it the target of
    // updatefile(). Changes in memory that were not yet written are lost.
    loadfile(m_default);
    writebool(form.name, QStringLiteral("IniExists"), true);
    writeinteger(form.name, QStringLiteral("Top"), form.top);
    writeinteger(form.name, QStringLiteral("Left"), form.left);
    writeinteger(form.name, QStringLiteral("Width"), form.width);
    writeinteger(form.name, QStringLiteral("Height"), form.height);
    writeinteger(form.name, QStringLiteral("State"), form.state);
    writeinteger(form.name, QStringLiteral("MonitorCount"), form.monitorCount);
    writeinteger(form.name, QStringLiteral("MonitorNum"), form.monitorNum);
    updatefile();
}

}  // namespace kavlo::panel
