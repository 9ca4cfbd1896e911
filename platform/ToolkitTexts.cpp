#include "platform/ToolkitTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QThread>
#include <QTranslator>

namespace kavlo {

bool usetoolkitlanguage(const QString& language) {
    QCoreApplication* app = QCoreApplication::instance();
    // Translators belong to the application's thread.
    if (!app || QThread::currentThread() != app->thread()) return false;
    static QPointer<QTranslator> current;
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current;
    }
    if (language.isEmpty()) return false;
    auto* t = new QTranslator(app);
    // qtbase_de.qm and the like; "pt" finds pt_BR, the only Portuguese one there is.
    if (!t->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    current = t;
    return true;
}

}  // namespace kavlo
