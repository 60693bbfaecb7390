// The next recipient of a forwarded signature file.
#pragma once

#include "Controls.h"

#include <QDialog>

class QPushButton;

class TSelectEmailForm : public QDialog {
    Q_OBJECT
public:
    explicit TSelectEmailForm(QWidget* parent = nullptr);
    TListView* SignersListView;
    QPushButton* Button1;  // "Enviar"
    QPushButton* Button2;  // "Cancelar"
    QString SelectedAddress;

    void FormShow();
    void SignersListViewClick();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* e) override;
};
