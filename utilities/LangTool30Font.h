#pragma once
// The display's pixel font for the language tool's preview: a file in the GNU Unifont hex format
// (one line "XXXX:<hex rows>" per character of the Basic Multilingual Plane, glyphs 8 or 16 pixels
// wide and 16 high), and the strip of 960 x 16 pixels a text gives on the display.

#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace kavlo::languagetool {

class TDisplayFont {
public:
    static constexpr int stripwidth = 960;
    static constexpr int stripheight = 16;
    // A line's characters that any glyph uses: four code digits, ":" and 64 row digits.
    static constexpr int linelimit = 69;
    // Every character of the plane with its line end, CR LF included, fits four times over.
    static constexpr qint64 filelimit = 16 * 1024 * 1024;

    enum class LoadResult { Ok, NoFile, DecodingProblem };
    // Progress: bytes read so far and the file size.
    using Progress = std::function<void(qint64 position, qint64 size)>;

    TDisplayFont();
    // Back to no glyphs at all.
    void reset();

    // Reads the font file, a regular file of at most filelimit bytes (NoFile otherwise); on a
    // decoding problem the glyphs read before it stay.
    LoadResult loadfont(const QString& path, const Progress& progress = {});
    LoadResult loadbytes(QByteArrayView bytes, const Progress& progress = {});
    // One line, its LF included.
    void parseglyph(QByteArrayView line);

    int width(char16_t c) const { return m_width[c]; }
    std::uint16_t row(char16_t c, int r) const { return m_glyph[std::size_t(c) * 16 + std::size_t(r)]; }

    // Draws the text's first 59 characters (combining marks led by BS) into `strip` (960 x 16, one
    // bit per pixel, white with black pixels). True when the text holds a surrogate pair.
    bool renderstrip(const QString& text, QImage& strip) const;
    static QImage newstrip();

private:
    std::vector<std::uint8_t> m_width;
    std::vector<std::uint16_t> m_glyph;
};

}  // namespace kavlo::languagetool
