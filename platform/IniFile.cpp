/*
 * Keeps an ini file in memory as ordered sections of ordered lines, with two hash tables beside
 * them for lookup. Loading turns the bytes into text, in UTF-8 or the code page, and parse()
 * splits it into lines and indexes them; saving runs the other way through serialise() and
 * toBytes() to an atomic write. Reads and writes go through the section table first and then the
 * key table, which holds a line number per section and key. Code that removes or reorders lines
 * must therefore take the section out of the key table before and put it back after.
 */
#include "platform/IniFile.h"

#include "platform/Codepage.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QHash>
#include <QHashSeed>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <vector>

namespace kavlo {

namespace {

// Besides space this takes in tab, NUL and the other control characters, CR and LF among them.
inline bool isBlank(char16_t c) {
    return c <= u' ';
}

// Returns a view into the caller's text, valid only as long as that text is. Text of nothing but
// blanks gives an empty view, since the second loop stops at b.
QStringView trimmed(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b].unicode())) ++b;
    while (e > b && isBlank(s[e - 1].unicode())) --e;
    return s.sliced(b, e - b);
}

// Case folding for names: ASCII and Latin-1 by hand (the common case), the rest of the code page's
// letters (Š, Œ, Ž, Ÿ) and anything else through Qt's simple lower-case mapping.
inline char16_t fold(char16_t c) {
    // The unsigned subtraction tests both ends at once: a character below 'A' wraps to a huge
    // number and fails "< 26".
    if (c < 0x80) return char16_t(unsigned(c - u'A') < 26u ? c + 32 : c);
    // U+00C0 to U+00DE are the Latin-1 capitals, 32 below their small letters, except U+00D7, the
    // multiplication sign, which has no case.
    if (c < 0x100) return char16_t(c >= 0xC0 && c <= 0xDE && c != 0xD7 ? c + 32 : c);
    // Ÿ (U+0178) becomes U+00FF here. A result that needs more than one UTF-16 unit is refused, so
    // folding never changes a name's length; foldEqual and foldHash rely on that.
    const char32_t l = QChar::toLower(char32_t(c));
    return l <= 0xFFFF ? char16_t(l) : c;
}

// Hash of the folded name, without a per-table seed: it is computed once per name and kept with it,
// so growing a table does not fold every name again.
size_t foldHash(QStringView s) {
    char16_t buf[64];
    size_t h = QHashSeed::globalSeed();
    // Folds in pieces of 64 units on the stack to avoid an allocation, each piece's hash seeding
    // the next. A name of 100 units is hashed as 64 and then 36. Names that foldEqual accepts have
    // the same folded units and length, hence the same pieces and the same hash.
    for (qsizetype at = 0; at < s.size(); at += 64) {
        const qsizetype n = std::min<qsizetype>(64, s.size() - at);
        const QChar* p = s.data() + at;
        for (qsizetype i = 0; i < n; ++i) buf[i] = fold(p[i].unicode());
        h = qHashBits(buf, size_t(n) * sizeof(char16_t), h);
    }
    return h;
}

// Units that are already equal skip the folding, so names in the same spelling compare quickly.
bool foldEqual(const QString& a, const QString& b) {
    const qsizetype n = a.size();
    if (n != b.size()) return false;
    const auto* pa = reinterpret_cast<const char16_t*>(a.utf16());
    const auto* pb = reinterpret_cast<const char16_t*>(b.utf16());
    for (qsizetype i = 0; i < n; ++i)
        if (pa[i] != pb[i] && fold(pa[i]) != fold(pb[i])) return false;
    return true;
}

// An empty name is allowed, because "[]" reads back as a section with an empty name. A blank at
// either end is not, since parse() would trim it off and find another name.
bool validSectionName(const QString& s) {
    if (!s.isEmpty() && (isBlank(s.front().unicode()) || isBlank(s.back().unicode()))) return false;
    return !s.contains(u'\r') && !s.contains(u'\n');
}

bool validKey(const QString& k) {
    if (k.isEmpty() || isBlank(k.front().unicode()) || isBlank(k.back().unicode())) return false;
    // A leading ";" would read back as a comment, and a leading "[" could read back as a section
    // header.
    if (k.front() == u';' || k.front() == u'[') return false;
    for (QChar c : k)
        if (c == u'=' || c == u'\r' || c == u'\n') return false;
    return true;
}

// Each CR and LF becomes one blank, so "a\r\nb" is stored as "a  b" with two. Without this a value
// could add lines of its own to the file. The trim comes after, so that line ends at the edges go
// too.
QString cleanValue(const QString& v) {
    QString s = v;
    for (QChar& c : s)
        if (c == u'\r' || c == u'\n') c = u' ';
    const QStringView t = trimmed(s);
    return t.size() == s.size() ? s : t.toString();
}

}  // namespace

// The lines are the contents and the two tables only point into them. What is written to disk
// comes from the lines alone.
struct IniFile::Data {
    struct Line {
        QString key;   // empty for a kept line that is not key=value
        QString text;  // the value, or the whole kept line
    };
    struct Section {
        QString name;
        std::vector<Line> lines;
    };
    // A name compared and hashed without regard to letter case.
    struct Name {
        QString s;
        size_t hash;
        // The hash is worked out once here, and equality looks at it first, so most unequal names
        // are told apart without folding.
        explicit Name(const QString& name) : s(name), hash(foldHash(name)) {}
        friend bool operator==(const Name& a, const Name& b) {
            return a.hash == b.hash && foldEqual(a.s, b.s);
        }
        friend size_t qHash(const Name& n, size_t seed) { return n.hash ^ seed; }
    };
    struct KeyRef {
        // Part of the key, so the same key name in two sections makes two entries. It is compared
        // by address and never followed.
        const Section* section;
        QString key;
        size_t hash;
        KeyRef(const Section* sec, const QString& k) : KeyRef(sec, k, foldHash(k)) {}
        // `keyHash` is the plain foldHash of the key; the section's address is mixed in here. The
        // multiplication spreads the few varying bits of an address over the whole word.
        KeyRef(const Section* sec, const QString& k, size_t keyHash)
            : section(sec),
              key(k),
              hash(keyHash ^ (reinterpret_cast<uintptr_t>(sec) * 0x9E3779B97F4A7C15ULL)) {}
        friend bool operator==(const KeyRef& a, const KeyRef& b) {
            return a.hash == b.hash && a.section == b.section && foldEqual(a.key, b.key);
        }
        friend size_t qHash(const KeyRef& r, size_t seed) { return r.hash ^ seed; }
    };
    // Key names met while loading: most sections repeat the same keys, so each spelling is stored
    // and hashed once.
    struct Interned {
        QString key;
        size_t hash;
    };

    std::vector<Line> preamble;  // kept lines before the first section
    // Held by pointer so that a Section keeps its address while the vector grows or shrinks; both
    // tables store that address.
    std::vector<std::unique_ptr<Section>> sections;
    QHash<Name, Section*> sectionIndex;
    // The "plus one" keeps 0 free to mean "no such key", which is what a missing entry or a
    // freshly made slot gives.
    QHash<KeyRef, qsizetype> keyIndex;  // line index of the first occurrence, plus one

    QString path;
    int newFileMode = -1;
    bool utf8 = false;
    LoadStatus status = LoadStatus::Missing;

    // Drops the contents only; path, mode, text form and status stay for the caller to set.
    void clear() {
        preamble.clear();
        sections.clear();
        sectionIndex.clear();
        keyIndex.clear();
    }

    Section* find(const QString& name) const { return sectionIndex.value(Name(name), nullptr); }

    Section* findOrAdd(const QString& name) {
        // A new slot in the table starts as null, which tells a new section from a known one with
        // a single lookup. The section keeps the spelling it was first given.
        Section*& s = sectionIndex[Name(name)];
        if (!s) {
            sections.push_back(std::make_unique<Section>());
            s = sections.back().get();
            s->name = name;
        }
        return s;
    }

    // Accepts a null section, so callers can pass the result of find() straight in. The pointer is
    // good only until the section's lines change.
    const Line* findLine(const Section* s, const QString& key) const {
        if (!s) return nullptr;
        const qsizetype i = keyIndex.value(KeyRef(s, key), 0);
        return i ? &s->lines[size_t(i - 1)] : nullptr;
    }

    // Appends a line; a key is indexed when it is the section's first of that name.
    void addLine(Section* s, QString key, QString text) {
        const size_t h = key.isEmpty() ? 0 : foldHash(key);
        addLine(s, std::move(key), std::move(text), h);
    }
    void addLine(Section* s, QString key, QString text, size_t keyHash) {
        s->lines.push_back(Line{std::move(key), std::move(text)});
        const Line& l = s->lines.back();
        if (!l.key.isEmpty()) {
            qsizetype& slot = keyIndex[KeyRef(s, l.key, keyHash)];
            // A slot already filled is left alone, so the first of several equal keys stays the
            // one that is read and written. For "a=1" and then "A=2" the slot keeps 1.
            if (!slot) slot = qsizetype(s->lines.size());
        }
    }

    // Finds the entries through the lines' own keys, so it has to run before lines are removed. A
    // duplicate key asks for an entry that is already gone, which does nothing.
    void unindex(const Section* s) {
        for (const Line& l : s->lines)
            if (!l.key.isEmpty()) keyIndex.remove(KeyRef(s, l.key));
    }

    // Expects unindex() to have run: a slot still filled would keep its old line number.
    void reindex(const Section* s) {
        for (size_t i = 0; i < s->lines.size(); ++i) {
            const Line& l = s->lines[i];
            if (l.key.isEmpty()) continue;
            qsizetype& slot = keyIndex[KeyRef(s, l.key)];
            if (!slot) slot = qsizetype(i + 1);
        }
    }

    void parse(QStringView text) {
        clear();
        const qsizetype n = text.size();
        const QChar* p = text.data();
        // Keyed by views and therefore by exact spelling: "Name" and "name" are stored apart here,
        // though they share a folded hash.
        QHash<QStringView, Interned> interned;
        Section* cur = nullptr;
        qsizetype pos = 0;
        while (pos < n) {
            qsizetype end = pos;
            while (end < n && p[end] != u'\n' && p[end] != u'\r') ++end;
            const QStringView line = trimmed(text.sliced(pos, end - pos));
            pos = end < n && p[end] == u'\r' && end + 1 < n && p[end + 1] == u'\n' ? end + 2 : end + 1;
            if (line.isEmpty()) continue;

            if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
                // A header seen before returns its earlier section, so the lines that follow are
                // added to that one.
                cur = findOrAdd(trimmed(line.sliced(1, line.size() - 2)).toString());
                continue;
            }
            qsizetype eq = -1;
            QStringView key;
            if (line.front() != u';') {
                eq = line.indexOf(u'=');
                // An "=" at the very start leaves the key empty, and the line is then kept whole.
                // Only the first "=" splits: " Name = a=b " gives the key "Name" and the value
                // "a=b".
                if (eq > 0) key = trimmed(line.first(eq));
            }
            // Without a section there is nothing to index the key under, so even a key=value line
            // goes to the preamble as plain text.
            if (key.isEmpty() || !cur) {
                (cur ? cur->lines : preamble).push_back(Line{QString(), line.toString()});
                continue;
            }
            // `text` outlives the parse, so views into it can key the table.
            auto it = interned.find(key);
            if (it == interned.end()) {
                QString copy = key.toString();
                const size_t h = foldHash(copy);
                it = interned.insert(key, Interned{std::move(copy), h});
            }
            addLine(cur, it->key, trimmed(line.sliced(eq + 1)).toString(), it->hash);
        }
    }

    QString serialise() const {
        qsizetype size = 0;
        for (const Line& l : preamble) size += l.text.size() + 2;
        for (const auto& s : sections) {
            // Six is "[", "]" and two line ends; a key line below adds three for "=" and its line
            // end. The sum only sizes the reserve and does not limit the text.
            size += s->name.size() + 6;
            for (const Line& l : s->lines) size += l.key.size() + l.text.size() + 3;
        }
        QString out;
        out.reserve(size + 4);
        const auto crlf = QLatin1StringView("\r\n");
        for (const Line& l : preamble) out.append(l.text).append(crlf);
        for (const auto& s : sections) {
            out.append(u'[').append(s->name).append(u']').append(crlf);
            for (const Line& l : s->lines) {
                // A kept line has an empty key and is written without "=", just as it was read.
                if (!l.key.isEmpty()) out.append(l.key).append(u'=');
                out.append(l.text).append(crlf);
            }
            out.append(crlf);
        }
        return out;
    }
};

IniFile::IniFile() : d(std::make_unique<Data>()) {}

IniFile::IniFile(const QString& path) : IniFile() {
    load(path);
}

IniFile::~IniFile() = default;

IniFile::IniFile(IniFile&& other) : d(std::move(other.d)) {
    // The moved-from object gets fresh empty data, because every method follows `d` without
    // testing it.
    other.d = std::make_unique<Data>();
}

IniFile& IniFile::operator=(IniFile&& other) {
    if (this != &other) {
        d = std::move(other.d);
        other.d = std::make_unique<Data>();
    }
    return *this;
}

IniFile::LoadStatus IniFile::load(const QString& path) {
    d->clear();
    // The new path is set before reading, so a later save() goes there even when the file was
    // missing.
    d->path = path;
    d->utf8 = false;
    // A giant file is Unreadable too: no ini file of ours is that large, and reading it whole would
    // hold the program for minutes and gigabytes.
    const std::optional<QByteArray> bytes = files::readBoundedFile(path, files::kMaxIniFileBytes);
    if (!bytes) {
        // Relies on errno as the failed read left it, so no other call may come between the two.
        d->status = errno == ENOENT || errno == ENOTDIR ? LoadStatus::Missing : LoadStatus::Unreadable;
        return d->status;
    }
    loadFromBytes(*bytes);
    d->status = LoadStatus::Loaded;
    return d->status;
}

IniFile::LoadStatus IniFile::loadStatus() const {
    return d->status;
}

// Does not touch the status, so save() goes on judging by the last load() or setPath().
void IniFile::loadFromBytes(QByteArrayView bytes) {
    d->utf8 = bytes.startsWith(QByteArrayView("\xEF\xBB\xBF", 3));
    if (d->utf8) {
        // QString::fromUtf8 would also drop a second mark, which then would not survive a rewrite.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(bytes.sliced(3));
        d->parse(text);
    } else
        d->parse(codepage::toUnicode(bytes));
}

QByteArray IniFile::toBytes() const {
    const QString text = d->serialise();
    // The mark is put back by hand because serialise() gives text without one.
    if (d->utf8) return QByteArray("\xEF\xBB\xBF", 3) + text.toUtf8();
    QByteArray out = codepage::fromUnicode(text);
    // A Windows-1252 text must not begin with the bytes of a UTF-8 mark, or the next load would take
    // the file for UTF-8; an empty first line keeps it apart (and is itself kept on every rewrite).
    if (out.startsWith("\xEF\xBB\xBF")) out.prepend("\r\n");
    return out;
}

const QString& IniFile::path() const {
    return d->path;
}
void IniFile::setPath(const QString& path) {
    d->path = path;
    // Also lifts the refusal that an Unreadable load put on save(), as the new target is another
    // file.
    d->status = LoadStatus::Missing;
}
void IniFile::setNewFileMode(int mode) {
    d->newFileMode = mode;
}
bool IniFile::isUtf8() const {
    return d->utf8;
}
// Matters for toBytes() only; the next load sets it again from the file's own mark.
void IniFile::setUtf8(bool utf8) {
    d->utf8 = utf8;
}

bool IniFile::save() {
    // Never replace a file whose contents were not seen.
    if (d->path.isEmpty() || d->status == LoadStatus::Unreadable) return false;
    return files::writeFileAtomic(d->path, toBytes(), d->newFileMode);
}

bool IniFile::saveAs(const QString& path) const {
    if (path.isEmpty()) return false;
    return files::writeFileAtomic(path, toBytes(), d->newFileMode);
}

QStringList IniFile::sections() const {
    QStringList out;
    out.reserve(qsizetype(d->sections.size()));
    for (const auto& s : d->sections) out.append(s->name);
    return out;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList out;
    const Data::Section* s = d->find(section);
    if (!s) return out;
    for (size_t i = 0; i < s->lines.size(); ++i) {
        const Data::Line& l = s->lines[i];
        // A key counts only on the line that its table entry points to, which leaves out later
        // duplicates. With "a=1", a comment and "A=2", the entry is 1, so the third line is
        // skipped.
        if (!l.key.isEmpty() && d->keyIndex.value(Data::KeyRef(s, l.key), 0) == qsizetype(i + 1))
            out.append(l.key);
    }
    return out;
}

bool IniFile::sectionExists(const QString& section) const {
    return d->find(section) != nullptr;
}

bool IniFile::valueExists(const QString& section, const QString& key) const {
    return d->findLine(d->find(section), key) != nullptr;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const Data::Line* l = d->findLine(d->find(section), key);
    return l ? l->text : def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    const Data::Line* l = d->findLine(d->find(section), key);
    int v = 0;
    return l && parseInteger(l->text, v) ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    // The default goes in as 1 or 0 and comes back unchanged when the text is no integer.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::readFloat(const QString& section, const QString& key, double def) const {
    const Data::Line* l = d->findLine(d->find(section), key);
    double v = 0;
    return l && parseFloat(l->text, v) ? v : def;
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    // Checked before findOrAdd(), which would otherwise leave a new empty section behind after a
    // refusal.
    if (!validSectionName(section) || !validKey(key)) return false;
    Data::Section* s = d->findOrAdd(section);
    // Changing only the text leaves the line numbers valid, so the table needs no update. The key
    // keeps the spelling it has in the file.
    const qsizetype i = d->keyIndex.value(Data::KeyRef(s, key), 0);
    if (i)
        s->lines[size_t(i - 1)].text = cleanValue(value);
    else
        d->addLine(s, key, cleanValue(value));
    return true;
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value) {
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value) {
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::writeFloat(const QString& section, const QString& key, double value) {
    char buf[64];
    // Gives the shortest text that reads back as the same double, with "." whatever the locale:
    // 0.1 is stored as "0.1".
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return writeString(section, key, QString::fromLatin1(buf, r.ptr - buf));
}

void IniFile::eraseSection(const QString& section) {
    const auto it = d->sectionIndex.find(Data::Name{section});
    if (it == d->sectionIndex.end()) return;
    Data::Section* s = it.value();
    d->sectionIndex.erase(it);
    // The entries must go while the section still exists, as their keys are read from its lines.
    // Entries left behind could also match a later section that is given the same address.
    d->unindex(s);
    const auto pos = std::find_if(d->sections.begin(), d->sections.end(),
                                  [s](const std::unique_ptr<Data::Section>& p) { return p.get() == s; });
    d->sections.erase(pos);
}

void IniFile::deleteKey(const QString& section, const QString& key) {
    Data::Section* s = d->find(section);
    if (!s || !d->keyIndex.contains(Data::KeyRef(s, key))) return;
    // Removing a line shifts the numbers of those after it, so the whole section is taken out of
    // the table and numbered anew.
    d->unindex(s);
    std::erase_if(s->lines, [&](const Data::Line& l) { return !l.key.isEmpty() && foldEqual(l.key, key); });
    d->reindex(s);
}

void IniFile::clear() {
    d->clear();
}

bool IniFile::parseInteger(QStringView text, int& value) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ') ++i;
    bool negative = false;
    // A sign comes before the base mark, so "-$10" is -16.
    if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Nothing after the sign or the base mark, as in "-" or "0x", is no number. `value` is left
    // untouched on every failure.
    if (i == n) return false;
    uint64_t v = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        v = v * unsigned(base) + digit;
        // Testing after each digit keeps `v` within 32 bits before the next step, so the 64-bit
        // arithmetic cannot overflow however long the text is.
        if (v > 0xFFFFFFFFULL) return false;
    }
    if (base == 16) {
        // Hexadecimal is a 32-bit pattern: 0xFFFFFFFF is -1.
        const uint32_t bits = uint32_t(v);
        value = int(negative ? uint32_t(0u - bits) : bits);
        return true;
    }
    // The negative side reaches one further: -2147483648 passes and 2147483648 does not. The
    // negation is done in 64 bits because that lowest value has no positive int.
    if (v > (negative ? 0x80000000ULL : 0x7FFFFFFFULL)) return false;
    value = negative ? int(-int64_t(v)) : int(v);
    return true;
}

bool IniFile::parseFloat(QStringView text, double& value) {
    const QStringView t = trimmed(text);
    // The limit keeps the text within `buf`, with its last byte left as a terminator.
    if (t.isEmpty() || t.size() > 400) return false;
    char buf[401] = {};
    qsizetype n = 0;
    for (QChar c : t) {
        if (c.unicode() >= 0x80) return false;
        // Both separators become ".", so "1,5" is 1.5. "1,234.5" becomes "1.234.5", where reading
        // stops at the second point and the whole text is refused.
        buf[n++] = c == u',' ? '.' : char(c.unicode());
    }
    const char* b = buf;
    const char* e = buf + n;
    // One optional sign, then a digit or the separator ("inf" and "nan" are no numbers here).
    const char* q = *b == '+' || *b == '-' ? b + 1 : b;
    if (q == e || !(*q == '.' || (*q >= '0' && *q <= '9'))) return false;
    // from_chars takes a minus sign but no plus sign.
    if (*b == '+') ++b;
    double v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e) return false;
    value = v;
    return true;
}

}  // namespace kavlo
