// Advanced options ("Configurações avançadas"): revocation checking and the
// signature profile (policy name and version).
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;

class TConfigForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigForm(QWidget* parent = nullptr);
    QGroupBox* GroupBox1;
    QCheckBox* VerifyCrlCheckBox;
    QGroupBox* GroupBox2;
    QComboBox* PolicyIDComboBox;
    QComboBox* PolicyVersionComboBox;
    QPushButton* OKButton;

    void FormCreate();
    void PolicyIDComboBoxChange();
    void OKButtonClick();
};
