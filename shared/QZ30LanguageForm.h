#pragma once
// The language selection dialog. Its table operations are those of TLanguage; `setlanguage`
// here also shows the chosen entry in the list.

#include <QDialog>
#include <cstdint>
#include <functional>

#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace kavlo {

class TLanguageForm : public QDialog, public TLanguage {
public:
    explicit TLanguageForm(QWidget* parent = nullptr);
    ~TLanguageForm() override;

    static void setlanguage(std::uint8_t code);  // hides TLanguage::setlanguage; keeps the list in step

    // The version text the caption gets at activation; QZ3xBasic1's unless set.
    void setversionprovider(std::function<QString()> provider) { m_version = std::move(provider); }

    // Handlers by their form names; tests call them directly as well.
    void FormActivate();
    void ComboBox1Change();
    void Button1Click();
    void FormKeyPress(char16_t& key);

    QLabel* Image1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button1 = nullptr;
    TQZ3xBasic QZ3xBasic1;

    // Shows the loader's messages in a message box.
    static void showmessage(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showentry(int entry);
    TLanguage::MessageHandler m_previoushandler = nullptr;
    std::function<QString()> m_version;
};

}  // namespace kavlo

extern kavlo::TLanguageForm* Language;
