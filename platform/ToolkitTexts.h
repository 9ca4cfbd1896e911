#pragma once
// The toolkit's own texts (the standard buttons "Yes", "No", "Cancel" of a message box, the file
// dialogs) in the installation's language, from the translations Debian ships with Qt.

#include <QString>

namespace kavlo {

// Shows the toolkit's texts in `language` (a locale name such as "de"; empty: English) from now
// on, in place of the language set before. A language without translations stays English.
// Returns whether a translation was loaded. Does nothing without an application object.
bool usetoolkitlanguage(const QString& language);

}  // namespace kavlo
