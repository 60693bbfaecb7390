/*
 * Gives the application its name, icon and Brazilian Portuguese Qt texts; when the translation
 * cannot be loaded, start-up goes on and the default locale stays unchanged.
 */
#include "Startup.h"

#include "Images.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

bool LoadQtTranslations(QCoreApplication* app) {
    if (!app) return false;
    // One translator, owned by the application.
    static QPointer<QTranslator> translator;
    // QPointer turns null when the application deletes its translator, so a later application
    // object in the same process loads a new one.
    if (translator) return true;
    auto* t = new QTranslator(app);
    if (!t->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    return true;
}

void SetUpApplication(QApplication* app) {
    QApplication::setApplicationName(QStringLiteral("Lumidor Quibrant"));
    QApplication::setWindowIcon(ApplicationIcon());
    LoadQtTranslations(app);
}
