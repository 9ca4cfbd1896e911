/*
 * Builds the lines of an include file, shows them in Memo1 and writes them to the path the save
 * dialog returns. The three make methods differ in line builder and suggested name and leave the
 * rest to offer().
 */
#include "utilities/Lang30Compile.h"

#include <QFileDialog>
#include <QSaveFile>

#include "platform/ui/Forms.h"

namespace kavlo::languagetool {

TLangCompile* LangCompile = nullptr;

TLangCompile::TLangCompile(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("LangCompile"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(8, 8, 600, 400);
    resize(616, 416);
    // Folder and name are joined as they are, so the folder must be empty or end with a separator.
    m_dialog = [this](const QString& folder, const QString& name) {
        return QFileDialog::getSaveFileName(this, QString(), folder + name,
                                            QStringLiteral("Include (*.Inc);;All files (*)"));
    };
}

TLangCompile::~TLangCompile() {
    if (LangCompile == this) LangCompile = nullptr;
}

bool TLangCompile::offer(const QStringList& lines, const char* name) {
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
    const QString path = m_dialog ? m_dialog(m_folder, QLatin1String(name)) : QString();
    // A cancelled dialog counts as success: nothing is written and the caller can go on with the
    // next file.
    if (path.isEmpty()) return true;
    QSaveFile f(path);
    const QByteArray bytes = includefilebytes(lines);
    // QSaveFile replaces the target only in commit(), so a failed or short write leaves an
    // existing file as it was.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        ui::messageBox(this, QStringLiteral("Cannot create file \"%1\". %2").arg(path, f.errorString()),
                       windowTitle(), ui::Buttons::Ok, ui::Icon::Error);
        return false;
    }
    return true;
}

bool TLangCompile::makelgstring(const RecordSource& records) {
    Memo1->clear();
    return offer(makelgstringlines(records), "LgString.Inc");
}

bool TLangCompile::makelgstru(const RecordSource& records) {
    Memo1->clear();
    return offer(makelgstrulines(records), "LgStru.Inc");
}

bool TLangCompile::makelocmenu(const RecordSource& records) {
    Memo1->clear();
    return offer(makelocmenulines(records), "LocMenu.Inc");
}

}  // namespace kavlo::languagetool
