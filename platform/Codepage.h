#pragma once
// The system's 8-bit code page: Windows-1252, always (never the locale's).
//
// Every byte decodes: the five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become U+0081, U+008D, U+008F, U+0090 and U+009D as on Windows, so any byte sequence comes back
// unchanged from toUnicode() and fromUnicode(). A character the code page lacks is written as "?"
// (one "?" per character, a surrogate pair included), like Windows' default character.
// All functions are thread-safe.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kavlo::codepage {

QString toUnicode(QByteArrayView bytes);
QByteArray fromUnicode(QStringView text);

char16_t byteToUnicode(unsigned char byte);
// The byte of `c`, or -1 when the code page has no such character.
int unicodeToByte(char32_t c);

}  // namespace kavlo::codepage
