/*
 * Searches the Qt application's top-level widgets afresh on each call and hands out plain pointers
 * to the window and its named parts. Qt keeps the ownership, so a view must not be used once its
 * window is destroyed.
 */
#include "ProgressWindowView.h"

#include <QApplication>
#include <QFrame>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextBlock>
#include <QWidget>

namespace libtest {

std::string ProgressWindowView::Memo() const { return memo ? memo->toPlainText().toStdString() : std::string(); }

std::string ProgressWindowView::LastLine() const {
    return memo ? memo->document()->lastBlock().text().toStdString() : std::string();
}

ProgressWindowView ProgressWindow() {
    ProgressWindowView view;
    // The cast fails without an application and also for a plain QCoreApplication, which has no
    // widgets; the view then stays all null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return view;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() != QStringLiteral("LoadDlgDavroForm")) continue;
        // The loop runs on after a match, so with several such windows the last one listed is
        // returned.
        view.form = w;
        view.panel = w->findChild<QFrame*>(QStringLiteral("MainPanel"));
        view.memo = w->findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
        view.bar = w->findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    }
    return view;
}

}  // namespace libtest
