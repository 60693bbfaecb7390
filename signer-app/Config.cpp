/*
 * Builds the settings dialog and stores its three choices as numbers when OK is pressed. The
 * widgets themselves hold the settings in use: the confirmation pages read the policy name and
 * version straight from the combo boxes of ConfigForm when they sign. The version box follows the
 * policy box, so that a version is chosen only together with a policy.
 */
#include "Config.h"

#include "LibraryCalls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

TConfigForm::TConfigForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ConfigForm");
    setWindowTitle(QStringLiteral("Configurações avançadas"));
    setWindowIcon(QApplication::windowIcon());
    GroupBox1 = new QGroupBox(QStringLiteral("Opções"), this);
    GroupBox1->setGeometry(12, 10, 296, 60);
    VerifyCrlCheckBox = new QCheckBox(QStringLiteral("Verificar CRL"), GroupBox1);
    VerifyCrlCheckBox->setObjectName("VerifyCrlCheckBox");
    VerifyCrlCheckBox->setGeometry(14, 26, 260, 22);
    GroupBox2 = new QGroupBox(QStringLiteral("Perfil da assinatura"), this);
    GroupBox2->setGeometry(12, 80, 296, 130);
    auto* nome = new QLabel(QStringLiteral("Nome"), GroupBox2);
    nome->setGeometry(14, 28, 80, 20);
    PolicyIDComboBox = new QComboBox(GroupBox2);
    PolicyIDComboBox->setObjectName("PolicyIDComboBox");
    PolicyIDComboBox->setGeometry(100, 26, 180, 24);
    // OKButtonClick stores the position and not the text: 0 is no policy, 1 is "AD-RB". Reordering
    // the entries, or inserting one before the end, changes the meaning of numbers already stored;
    // the version list follows the same rule, with "2.1" stored as 2.
    PolicyIDComboBox->addItems({QString(), QStringLiteral("AD-RB")});
    auto* versao = new QLabel(QStringLiteral("Versão"), GroupBox2);
    versao->setGeometry(14, 70, 80, 20);
    PolicyVersionComboBox = new QComboBox(GroupBox2);
    PolicyVersionComboBox->setObjectName("PolicyVersionComboBox");
    PolicyVersionComboBox->setGeometry(100, 68, 180, 24);
    PolicyVersionComboBox->addItems({QString(), "1.0", "2.1", "2.2"});
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(120, 240, 80, 28);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    // Connected after both lists are filled: adding the first entries changes the current index,
    // and the handler uses the version box, which must exist by then. FormCreate therefore calls
    // the handler once itself to set the starting state.
    connect(PolicyIDComboBox, &QComboBox::currentIndexChanged, this, [this] { PolicyIDComboBoxChange(); });
    FormCreate();
}

void TConfigForm::FormCreate() {
    setFixedSize(320, 300);
    PolicyIDComboBoxChange();
}

void TConfigForm::PolicyIDComboBoxChange() {
    if (PolicyIDComboBox->currentText().isEmpty()) {
        // Going back to the empty entry before disabling keeps a version chosen earlier from
        // staying behind and being passed to the signing calls without a policy.
        PolicyVersionComboBox->setCurrentIndex(0);
        PolicyVersionComboBox->setEnabled(false);
    } else {
        PolicyVersionComboBox->setEnabled(true);
    }
}

void TConfigForm::OKButtonClick() {
    Lib::RegWriteInt("VERIFYCRL", VerifyCrlCheckBox->isChecked() ? 1 : 0);
    Lib::RegWriteInt("POLICYID", PolicyIDComboBox->currentIndex());
    Lib::RegWriteInt("POLICYVERSION", PolicyVersionComboBox->currentIndex());
    accept();
}
