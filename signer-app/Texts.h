// Terms of agreement ("Termos de acordo") of a signature file's workflow text.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabBar;

class TTextsForm : public QDialog {
    Q_OBJECT
public:
    explicit TTextsForm(QWidget* parent = nullptr);
    QTabBar* TabControl;
    QPlainTextEdit* Memo;
    QRadioButton* AgreeRadioButton;
    QRadioButton* DontAgreeRadioButton;
    QPushButton* OKButton;
    // The TEXTS block the tabs come from.
    QString TermsText;

    void TabControlChange();
    void OKButtonClick();
};
