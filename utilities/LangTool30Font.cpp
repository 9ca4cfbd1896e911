#include "utilities/LangTool30Font.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "package/QZ3xBasic.h"
#include "platform/Files.h"
#include "platform/RegularFile.h"

namespace kavlo::languagetool {

namespace {

// A regular file of at most `limit` bytes, whole; false for anything else (a FIFO in the font's
// place included, which cannot hold the tool at its start).
bool readregular(const QString& path, qint64 limit, QByteArray& out) {
    // One byte past the limit tells a file that grew beyond it.
    std::optional<QByteArray> bytes = files::readRegularFile(path, limit + 1);
    if (!bytes || bytes->size() > limit) return false;
    out = std::move(*bytes);
    return true;
}

int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The digits as a hexadecimal number; -1 when empty or not a number.
int hexvalue(QByteArrayView digits) {
    if (digits.isEmpty()) return -1;
    int v = 0;
    for (char c : digits) {
        const int d = hexdigit(c);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

TDisplayFont::TDisplayFont() : m_width(65536, 0), m_glyph(65536 * 16, 0) {}

void TDisplayFont::reset() {
    std::fill(m_width.begin(), m_width.end(), std::uint8_t(0));
    std::fill(m_glyph.begin(), m_glyph.end(), std::uint16_t(0));
}

void TDisplayFont::parseglyph(QByteArrayView line) {
    const int code = line.size() >= 4 ? hexvalue(line.first(4)) : -1;
    const std::size_t c = code < 0 ? 0xFFFF : std::size_t(code);
    // From the sixth character up to the last, which is the LF.
    const QByteArrayView data = line.size() > 6 ? line.sliced(5, line.size() - 6) : QByteArrayView();
    const int w = data.size() <= 32 ? 8 : 16;
    const qsizetype digits = w / 4;
    m_width[c] = std::uint8_t(w);
    qsizetype pos = 0;
    for (int r = 0; r < 16 && pos < data.size(); ++r, pos += digits) {
        const int v = hexvalue(data.sliced(pos, std::min(digits, data.size() - pos)));
        m_glyph[c * 16 + std::size_t(r)] = std::uint16_t(v < 0 ? 0 : v);
    }
}

TDisplayFont::LoadResult TDisplayFont::loadbytes(QByteArrayView bytes, const Progress& progress) {
    QByteArray line;
    qsizetype kept = 0;  // characters of the line before its LF that are kept
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        if (b != '\n') {
            // A file without line ends must not grow one line without bound.
            if (kept < linelimit) {
                line += b;
                ++kept;
            }
            continue;
        }
        line += b;
        if (line.size() < 5 || line[4] != ':') return LoadResult::DecodingProblem;
        if (progress) progress(i + 1, bytes.size());
        parseglyph(line);
        line.clear();
        kept = 0;
    }
    return LoadResult::Ok;
}

TDisplayFont::LoadResult TDisplayFont::loadfont(const QString& path, const Progress& progress) {
    // Unifont's file is about 4 MB: read whole, parsed line by line.
    QByteArray bytes;
    if (!readregular(path, filelimit, bytes)) return LoadResult::NoFile;
    return loadbytes(bytes, progress);
}

QImage TDisplayFont::newstrip() {
    QImage img(stripwidth, stripheight, QImage::Format_Mono);
    img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    img.fill(0);
    return img;
}

bool TDisplayFont::renderstrip(const QString& text, QImage& strip) const {
    if (strip.width() != stripwidth || strip.height() != stripheight || strip.format() != QImage::Format_Mono)
        strip = newstrip();
    strip.fill(0);
    TQZ3xBasic basic;
    const QString shown = basic.decodeCG2(text.left(59));
    bool surrogate = false;
    int x = 0;
    int last = 0;
    for (const QChar ch : shown) {
        char16_t c = ch.unicode();
        if (ch.isHighSurrogate()) surrogate = true;
        if (m_width[c] == 0) c = 0;
        if (c == 8) {
            x -= last;
            continue;
        }
        const int w = m_width[c];
        x += w;
        last = w;
        for (int r = 0; r < 16; ++r) {
            const std::uint16_t bits = row(c, r);
            if (!bits) continue;
            for (int k = 0; k < w; ++k) {
                const int col = x - k;
                // Back steps can reach left of the strip, long texts run past its end.
                if ((bits >> k) & 1 && col >= 0 && col < stripwidth) strip.setPixel(col, r, 1);
            }
        }
    }
    return surrogate;
}

}  // namespace kavlo::languagetool
