/*
 * Builds a fixed-size dialog for choosing between the system's proxy settings and a manual host
 * and port. The constructor lays out the controls but reads no stored settings; a caller presets
 * them through SetItemIndex and the edit fields. Confirming copies the fields into ProxyHost and
 * ProxyPort, saves all three values in the registry and closes the dialog as accepted.
 */
#include "Internetoptions.h"

#include "LibraryCalls.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

TInternetOptionsForm::TInternetOptionsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("InternetOptionsForm");
    setWindowTitle(QStringLiteral("Opções de Internet"));
    setWindowIcon(QApplication::windowIcon());
    setFixedSize(400, 300);
    GroupBox1 = new QGroupBox(QStringLiteral("Proxy"), this);
    GroupBox1->setGeometry(10, 10, 380, 236);
    RadioGroup = new QGroupBox(QStringLiteral("Config"), GroupBox1);
    RadioGroup->setObjectName("RadioGroup");
    RadioGroup->setGeometry(10, 24, 360, 80);
    // Both radio buttons have RadioGroup as parent, and Qt makes sibling radio buttons exclusive,
    // so checking one clears the other without a QButtonGroup.
    RadioItem0 = new QRadioButton(QStringLiteral("Utilizar as configurações do Internet Explorer"), RadioGroup);
    RadioItem0->setGeometry(10, 22, 340, 22);
    RadioItem1 = new QRadioButton(QStringLiteral("Configurar manualmente"), RadioGroup);
    RadioItem1->setGeometry(10, 48, 340, 22);
    RadioItem0->setChecked(true);
    GroupBox2 = new QGroupBox(QStringLiteral("Opção manual"), GroupBox1);
    GroupBox2->setGeometry(10, 114, 360, 110);
    // The labels need no member: their parent box owns and deletes them.
    auto* endereco = new QLabel(QStringLiteral("Endereço"), GroupBox2);
    endereco->setGeometry(10, 28, 70, 20);
    ProxyHostEdit = new QLineEdit(GroupBox2);
    ProxyHostEdit->setObjectName("ProxyHostEdit");
    ProxyHostEdit->setGeometry(84, 26, 260, 24);
    auto* porta = new QLabel(QStringLiteral("Porta"), GroupBox2);
    porta->setGeometry(10, 66, 70, 20);
    ProxyPortEdit = new QLineEdit(GroupBox2);
    ProxyPortEdit->setObjectName("ProxyPortEdit");
    ProxyPortEdit->setGeometry(84, 64, 80, 24);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName("OKButton");
    // The button is centred: 160 plus half of 80 is 200, half the form's width.
    OKButton->setGeometry(160, 258, 80, 28);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
}

// Gives -1 when neither button is checked; after the constructor, 0 is checked.
int TInternetOptionsForm::ItemIndex() const { return RadioItem1->isChecked() ? 1 : RadioItem0->isChecked() ? 0 : -1; }

void TInternetOptionsForm::SetItemIndex(int index) {
    // Other values, -1 included, leave the present choice as it is.
    if (index == 1) RadioItem1->setChecked(true);
    else if (index == 0) RadioItem0->setChecked(true);
}

void TInternetOptionsForm::OKButtonClick() {
    ProxyHost = ProxyHostEdit->text();
    ProxyPort = ProxyPortEdit->text();
    // Host and port are saved even when choice 0 is selected, so a manual entry is not lost by
    // switching.
    Lib::RegWriteInt("IECHECK", ItemIndex());
    Lib::RegWriteText("PROXYHOST", ProxyHost);
    Lib::RegWriteText("PROXYPORT", ProxyPort);
    accept();
}
