#pragma once
// The panel's language dialog: the shared dialog with the 2.x base component's version text in its
// caption, reading the panel's language file qz20language.qzw.

#include "shared/QZ30LanguageForm.h"
#include "stationpanel/QZ20QZBasicObj.h"

namespace kavlo::panel {

class TLanguage : public kavlo::TLanguageForm {
public:
    // Becomes the process's language dialog (::Language) when there is none yet.
    explicit TLanguage(QWidget* parent = nullptr);
    ~TLanguage() override;

    // The language file qz20language.qzw of the folder.
    static void setdir(const QString& folder);

    TQZBasic QZBasic1;
};

extern TLanguage* Language;

}  // namespace kavlo::panel
