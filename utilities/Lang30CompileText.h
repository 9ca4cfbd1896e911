#pragma once
// The texts of the display's three include files, built from the records the editor's grid gives
// (unsaved edits, limits and English fallback included). Lines without their CR LF.

#include <QByteArray>
#include <QStringList>
#include <functional>

#include "shared/QZ30Language.h"

namespace kavlo::languagetool {

// The record that the grid gives for a text number and a language code.
using RecordSource = std::function<langentry(int nr, int lang)>;

QStringList makelgstringlines(const RecordSource& records);
QStringList makelgstrulines(const RecordSource& records);
QStringList makelocmenulines(const RecordSource& records);

// The file's bytes: every line in Windows-1252, each ending with CR LF.
QByteArray includefilebytes(const QStringList& lines);

// The bytes a text gives on the display: combining marks led by BS, escapes resolved, each UTF-16
// unit as UTF-8, at most 254 bytes.
QByteArray displaybytes(const QString& text);
// The English text as the comment line carries it: a control character would end the comment and a
// trailing backslash would join the next line to it.
QString commenttext(const QString& english);

}  // namespace kavlo::languagetool
