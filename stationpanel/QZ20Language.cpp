/*
 * Gives the shared language dialog the panel's own version text, fetched from QZBasic1 when the
 * dialog asks for it, and the panel's language file name.
 */
#include "stationpanel/QZ20Language.h"

namespace kavlo::panel {

TLanguage* Language = nullptr;

TLanguage::TLanguage(QWidget* parent) : kavlo::TLanguageForm(parent) {
    setversionprovider([this] { return QZBasic1.getversion(); });
    if (::Language == nullptr) ::Language = this;
}

TLanguage::~TLanguage() {
    if (Language == this) Language = nullptr;
}

void TLanguage::setdir(const QString& folder) {
    kavlo::TLanguage::setdir(folder, QLatin1String(filename20));
}

}  // namespace kavlo::panel
