/*
 * Offers a list of names and addresses and leaves the outcome in SelectedAddress. Showing the form
 * starts again from the first row, a change of selection rewrites the address, and the two buttons
 * close it, Cancelar overwriting the address first.
 */
#include "Selectemail.h"

#include <QApplication>
#include <QPushButton>

TSelectEmailForm::TSelectEmailForm(QWidget* parent) : QDialog(parent) {
    setObjectName("SelectEmailForm");
    setWindowTitle(QStringLiteral("Selecione o próximo destinatário"));
    setWindowIcon(QApplication::windowIcon());
    setFixedSize(420, 280);
    SignersListView = new TListView({QStringLiteral("Nome"), QStringLiteral("E-mail")}, 0, this);
    SignersListView->setObjectName("SignersListView");
    SignersListView->setGeometry(10, 10, 400, 210);
    Button1 = new QPushButton(QStringLiteral("Enviar"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(110, 236, 90, 28);
    Button2 = new QPushButton(QStringLiteral("Cancelar"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(220, 236, 90, 28);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(SignersListView, &QTreeWidget::itemSelectionChanged, this, [this] { SignersListViewClick(); });
}

void TSelectEmailForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TSelectEmailForm::FormShow() {
    SelectedAddress.clear();
    SignersListView->SelectRow(0);
    // Called directly because a row that was already selected raises no selection signal, and the
    // address has just been cleared.
    SignersListViewClick();
}

void TSelectEmailForm::SignersListViewClick() {
    QTreeWidgetItem* item = SignersListView->currentItem();
    if (!item) return;
    // The "<OUTRO>" row gives an empty address.
    SelectedAddress = item->text(0) == QStringLiteral("<OUTRO>") ? QString() : TListView::SubItem(item, 0);
}

void TSelectEmailForm::Button1Click() { accept(); }

void TSelectEmailForm::Button2Click() {
    // A marker instead of an empty string, which already stands for the "<OUTRO>" row.
    SelectedAddress = QStringLiteral("@@@Cancelar");
    reject();
}
