#pragma once
// The include-file compiler of the language tool (hidden form): builds each of the display's three
// include files in its line buffer and offers a save dialog for it.

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>
#include <functional>

#include "utilities/Lang30CompileText.h"

namespace kavlo::languagetool {

class TLangCompile : public QDialog {
public:
    explicit TLangCompile(QWidget* parent = nullptr);
    ~TLangCompile() override;

    void setfolder(const QString& folder) { m_folder = folder; }
    const QString& folder() const { return m_folder; }
    // Each builds its file into Memo1 and offers to save it; false when the file could not be
    // created, and then the later files are not built.
    bool makelgstring(const RecordSource& records);
    bool makelgstru(const RecordSource& records);
    bool makelocmenu(const RecordSource& records);

    // The save dialog: the chosen path, empty when cancelled. Tests answer it.
    using SaveDialog = std::function<QString(const QString& folder, const QString& name)>;
    void setsavedialog(SaveDialog dialog) { m_dialog = std::move(dialog); }

    QPlainTextEdit* Memo1;

private:
    bool offer(const QStringList& lines, const char* name);

    QString m_folder;
    SaveDialog m_dialog;
};

extern TLangCompile* LangCompile;

}  // namespace kavlo::languagetool
