// A page of the wizard: one sheet of the form's page control that builds its
// own controls and owns its handlers; and the builders the pages share.
#pragma once

#include "Controls.h"

#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class SignatureSession;
class TMainForm;

class TWizardPage : public QWidget {
    Q_OBJECT
public:
    // The sheet is made in the form's page control under its sheet name; the
    // form adds it as a page once it is built.
    TWizardPage(TMainForm& form, const char* sheetName);

protected:
    // Whether the form has been closed (a step running meanwhile stops).
    bool Closed() const;

    TMainForm& form_;
    // The form's session, which every page works on.
    SignatureSession& Session;
};

namespace wizard {

QLabel* MakeLabel(QWidget* parent, const QString& text, QRect r, const char* name = nullptr);
// An image and its caption over it, both at `r`.
void MakeButton(QWidget* parent, TImage** image, TLabel** label, const char* imageName, const char* labelName,
                const QString& caption, QRect r);
QPushButton* MakePushButton(QWidget* parent, const QString& caption, const char* name, QRect r);
QRadioButton* MakeRadioButton(QWidget* parent, const char* name, int y);
QLineEdit* MakeLineEdit(QWidget* parent, const char* name, int y);
// A read-only memo drawn in the form's colour (not the white of an edit).
void UseFormColour(QPlainTextEdit* memo, const QWidget* form);
// "Name|patterns|Name|patterns" as Qt's name filters.
QStringList QtFilters(const QString& filter);
// Qt's own file dialog (not the desktop's) with its columns (name, size,
// type, date) as wide as their texts, now and whenever a folder is listed,
// and the dialog widened (within the screen) as far as they need.
void ShowWholeColumns(QFileDialog* dialog);

}  // namespace wizard
