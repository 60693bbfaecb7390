// The wizard pages' common part and the builders they share.
#include "WizardPage.h"

#include "Main.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

// The form's PageControl must exist before any page is built, since it becomes the parent here.
// The form and its session are kept as references and have to outlive the page.
TWizardPage::TWizardPage(TMainForm& form, const char* sheetName)
    : QWidget(form.PageControl), form_(form), Session(form.Session) {
    setObjectName(sheetName);
}

bool TWizardPage::Closed() const { return form_.Closed(); }

namespace wizard {

QLabel* MakeLabel(QWidget* parent, const QString& text, QRect r, const char* name) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(name);
    l->setGeometry(r);
    return l;
}

// The label is created after the image, so it is stacked above it at the same place. Both belong
// to the parent; the caller's pointers only refer to them.
void MakeButton(QWidget* parent, TImage** image, TLabel** label, const char* imageName, const char* labelName,
                const QString& caption, QRect r) {
    *image = new TImage(parent);
    (*image)->setObjectName(imageName);
    (*image)->setGeometry(r);
    *label = new TLabel(caption, parent);
    (*label)->setObjectName(labelName);
    (*label)->setGeometry(r);
}

QPushButton* MakePushButton(QWidget* parent, const QString& caption, const char* name, QRect r) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    return b;
}

QRadioButton* MakeRadioButton(QWidget* parent, const char* name, int y) {
    auto* r = new QRadioButton(parent);
    r->setObjectName(name);
    r->setGeometry(32, y, 200, 22);
    return r;
}

QLineEdit* MakeLineEdit(QWidget* parent, const char* name, int y) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(16, y, 570, 26);
    return e;
}

void UseFormColour(QPlainTextEdit* memo, const QWidget* form) {
    // Only the Base role, the background of a text edit, is replaced. The colour is copied at this
    // moment, so a later change of the form's palette is not followed.
    QPalette p = memo->palette();
    p.setColor(QPalette::Base, form->palette().color(QPalette::Window));
    memo->setPalette(p);
}

QStringList QtFilters(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList out;
    // Parts are taken in pairs, and a last one without a partner is ignored: "PDF|*.pdf;*.PDF|"
    // splits into three parts and gives the single filter "PDF (*.pdf *.PDF)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) continue;
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        out << parts[i] + " (" + patterns + ")";
    }
    return out;
}

void ShowWholeColumns(QFileDialog* dialog) {
    // These are children of Qt's own dialog; a desktop's native dialog has neither, and nothing is
    // done then.
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (!view || !model) return;
    auto fit = [dialog, view] {
        QHeaderView* header = view->header();
        for (int c = 0; c < header->count(); ++c)
            if (!header->isSectionHidden(c)) view->resizeColumnToContents(c);
        // Columns of 700 pixels in a view of 500 lack 200, so a dialog 800 wide grows to 1000, or
        // to the screen's available width if that is less. Columns that already fit leave the size
        // alone.
        const int missing = header->length() - view->viewport()->width();
        if (missing <= 0) return;
        const QScreen* screen = dialog->screen();
        const int room = screen ? screen->availableGeometry().width() : dialog->width() + missing;
        dialog->resize(std::min(dialog->width() + missing, room), dialog->height());
    };
    // The header's own texts first (the dialog opens that wide), then the
    // rows of each folder once it is listed.
    fit();
    // The dialog is the connection's context, so fit, which holds plain pointers to it and its
    // view, is no longer called once the dialog is gone.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog, [fit](const QString&) { fit(); });
}

}  // namespace wizard
