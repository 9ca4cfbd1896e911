#include "history/Hist30Export.h"

#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <array>

#include "shared/QZ30QZFE.h"

namespace kavlo::history {

namespace {

// `read`(recs, held, n, at) reads up to n whole records from `at` on and says of each whether it
// is sound at its position; the number read.
template <class ReadBlock>
std::uint32_t newestheld(const transport& lastread, const QString& path, ReadBlock&& read) {
    constexpr std::int64_t kRec = TQZ3xFahrt::RecordSize;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || st.st_size < kRec)
        return std::uint32_t(lastread.offset / kRec + 1);
    const std::int64_t lastwhole =
        std::min<std::int64_t>((std::int64_t(st.st_size) - kRec) / kRec * kRec, 0xFFFFFFFF / kRec * kRec);
    // Untorn, the record read last lies at the last whole position: the common case costs no read.
    if (st.st_size % kRec == 0 && TQZ3xFahrt::soundAt(lastread, lastwhole)) return std::uint32_t(lastwhole / kRec + 1);
    constexpr std::int64_t kBlock = 64;
    std::vector<transport> block(static_cast<std::size_t>(kBlock));
    std::array<bool, kBlock> held{};
    for (std::int64_t end = lastwhole + kRec; end > 0;) {
        const std::int64_t from = std::max<std::int64_t>(0, end - kBlock * kRec);
        const std::int64_t want = (end - from) / kRec;
        const std::int64_t got = std::min(read(block.data(), held.data(), want, std::uint32_t(from)), want);
        if (got <= 0) return std::uint32_t(lastwhole / kRec + 1);
        for (std::int64_t i = got - 1; i >= 0; --i)
            if (held[std::size_t(i)]) return std::uint32_t(from / kRec + i + 1);
        end = from;
    }
    return 0;
}

}  // namespace

std::uint32_t newestrecordcount(const transport& lastread, const QString& path, TQZ3xFahrt& fahrt) {
    return newestheld(lastread, path, [&fahrt](transport* recs, bool* held, std::int64_t n, std::uint32_t at) {
        const std::int64_t got = fahrt.readfahrts(recs, std::size_t(n), at);
        for (std::int64_t i = 0; i < got; ++i)
            held[i] = TQZ3xFahrt::soundAt(recs[i], std::int64_t(at) + i * TQZ3xFahrt::RecordSize);
        return got;
    });
}

std::uint32_t newestrecordcount(const transport& lastread, const QString& path, TQZFE& fe) {
    std::array<std::uint8_t, 64> results{};
    return newestheld(lastread, path, [&fe, &results](transport* recs, bool* held, std::int64_t n, std::uint32_t at) {
        // The front end gives a record read elsewhere than its own offset names the offset of its
        // place, and says so by result 7.
        const std::int64_t got = fe.readfahrts(recs, results.data(), std::min<std::int64_t>(n, 64), at);
        for (std::int64_t i = 0; i < got; ++i) held[i] = soundread(recs[i], results[std::size_t(i)]);
        return got;
    });
}

bool ExportReader::fill(std::uint32_t offset, std::size_t n) {
    if (m_recs.size() < n) {
        m_recs.resize(n);
        m_results.resize(n);
    }
    const std::int64_t got = m_fe.readfahrts(m_recs.data(), m_results.data(), std::int64_t(n), offset);
    m_start = offset;
    m_count = got > 0 ? std::size_t(got) : 0;
    return m_count != 0;
}

int ExportReader::read(transport& rec, std::uint32_t offset) {
    constexpr std::uint32_t kRec = TQZ3xFahrt::RecordSize;
    if (offset >= m_start && (offset - m_start) % kRec == 0) {
        const std::size_t i = (offset - m_start) / kRec;
        if (i < m_count) {
            rec = m_recs[i];
            return m_results[i];
        }
    }
    return m_fe.readfahrt(rec, 2, offset);
}

namespace {
bool readat(ExportReader& reader, transport& t, std::uint32_t offset) {
    const int r = reader.read(t, offset);
    return r == 0 || r == 7;
}
}  // namespace

int exportishead(const transport& rec, bool extractall, std::int32_t exporttan, ExportReader& reader) {
    if (extractall) return 2;
    if (rec.flags & fahrtflag::Arrived) return 10;
    if (!(rec.flags & fahrtflag::Closed)) return 2;
    if (std::int32_t(rec.tan) == exporttan) return 2;
    if (rec.result >= 0) return 10;
    // As in the list: a link names a leg of this transport only where that record carries its TAN.
    transport t;
    if (rec.next != 0) {
        if (!readat(reader, t, rec.next)) return 4;
        if (t.tan == rec.tan && (t.lasttime > rec.lasttime || t.next != 0)) return 1;
    }
    if (rec.prev != 0) {
        if (!readat(reader, t, rec.prev)) return 4;
        if (t.tan == rec.tan && (t.lasttime > rec.lasttime || !(t.flags & fahrtflag::Closed))) return 1;
    }
    return 2;
}

int exportishead(const transport& rec, bool extractall, std::int32_t exporttan, TQZFE& fe) {
    ExportReader reader(fe);
    return exportishead(rec, extractall, exporttan, reader);
}

void exportcountlinked(transport& rec, ExportReader& reader) {
    countchain(rec, [&reader](transport& t, std::uint32_t offset) { return readat(reader, t, offset); });
}

void exportcountlinked(transport& rec, TQZFE& fe) {
    ExportReader reader(fe);
    exportcountlinked(rec, reader);
}

namespace {

// The leading run of text that `plain` takes, one byte a character, to the end of out; returns
// how many characters it took. Most fields are such a run whole.
template <class Plain>
qsizetype appendrun(std::string& out, const char16_t* p, qsizetype n, Plain plain) {
    const std::size_t at = out.size();
    out.resize(at + std::size_t(n));
    char* d = out.data() + at;
    qsizetype i = 0;
    for (; i < n && plain(p[i]); ++i) d[i] = char(p[i]);
    out.resize(at + std::size_t(i));
    return i;
}

}  // namespace

void appendutf8(std::string& out, QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = appendrun(out, p, n, [](char16_t u) { return u < 0x80; });
    for (; i < n; ++i) {
        char32_t c = p[i];
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            c = QChar::surrogateToUcs4(char16_t(c), p[i + 1]);
            ++i;
        }
        if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
}

QByteArray csvutf8(QStringView text) {
    std::string out;
    out.reserve(std::size_t(text.size()));
    appendutf8(out, text);
    return QByteArray(out.data(), qsizetype(out.size()));
}

void appendcsvfield(std::string& out, QStringView text, char16_t separator) {
    // Plain ASCII without a character that asks for quotes is copied in one pass; anything else is
    // written again the long way.
    const std::size_t at = out.size();
    const auto plain = [separator](char16_t u) {
        return u < 0x80 && u != separator && u != u'"' && u != u'\r' && u != u'\n';
    };
    if (appendrun(out, text.utf16(), text.size(), plain) == text.size()) return;
    out.resize(at);
    bool quote = false;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == separator || u == u'"' || u == u'\r' || u == u'\n') {
            quote = true;
            break;
        }
    }
    if (!quote) {
        appendutf8(out, text);
        return;
    }
    out += '"';
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'"') {
            appendutf8(out, text.mid(from, i + 1 - from));
            out += '"';
            from = i + 1;
        }
    appendutf8(out, text.mid(from));
    out += '"';
}

}  // namespace kavlo::history
