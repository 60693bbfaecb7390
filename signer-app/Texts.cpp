/*
 * Builds a fixed-size dialog that shows a file's terms of agreement one tab at a time. The tab bar
 * starts empty: TVerifyPage::LoadTexts sets TermsText, adds the tabs with their signals blocked
 * and writes the first text itself. From then on a change of tab makes TabControlChange look the
 * new text up in TermsText, so that block has to match the tabs on show.
 */
#include "Texts.h"

#include "Workflow.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>

TTextsForm::TTextsForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TextsForm");
    setWindowTitle(QStringLiteral("Termos de acordo"));
    setWindowIcon(QApplication::windowIcon());
    setFixedSize(520, 400);
    TabControl = new QTabBar(this);
    TabControl->setObjectName("TabControl");
    TabControl->setGeometry(10, 10, 500, 28);
    TabControl->setExpanding(false);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    Memo->setGeometry(10, 38, 500, 250);
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    AgreeRadioButton = new QRadioButton(QStringLiteral("Concordo com os termos acima apresentados"), this);
    AgreeRadioButton->setObjectName("AgreeRadioButton");
    AgreeRadioButton->setGeometry(14, 298, 400, 22);
    DontAgreeRadioButton = new QRadioButton(QStringLiteral("Não concordo"), this);
    DontAgreeRadioButton->setObjectName("DontAgreeRadioButton");
    DontAgreeRadioButton->setGeometry(14, 324, 400, 22);
    // Radio buttons of one parent exclude each other, so choosing either clears the other.
    DontAgreeRadioButton->setChecked(true);
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(220, 360, 80, 28);
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(TabControl, &QTabBar::currentChanged, this, [this] { TabControlChange(); });
}

void TTextsForm::TabControlChange() {
    const int index = TabControl->currentIndex();
    // The index is -1 when the bar has no tab left.
    if (index < 0) return;
    // Tabs count from 0 and the tags from 1: the third tab, index 2, shows TEXT_3.
    Memo->setPlainText(TagValue(TermsText, "TEXT_" + QString::number(index + 1)));
}

void TTextsForm::OKButtonClick() { accept(); }
