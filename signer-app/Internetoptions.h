// Internet options ("Opções de Internet"): the proxy choice, host and port.
#pragma once

#include <QDialog>
#include <QString>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TInternetOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TInternetOptionsForm(QWidget* parent = nullptr);
    QGroupBox* GroupBox1;  // "Proxy"
    QGroupBox* RadioGroup;  // "Config"
    QRadioButton* RadioItem0;
    QRadioButton* RadioItem1;
    QGroupBox* GroupBox2;  // "Opção manual"
    QLineEdit* ProxyHostEdit;
    QLineEdit* ProxyPortEdit;
    QPushButton* OKButton;
    QString ProxyHost, ProxyPort;

    int ItemIndex() const;
    void SetItemIndex(int index);
    void OKButtonClick();
};
