#include "Helpers.h"

#include "Forms.h"
#include "LibraryCalls.h"
#include "Main.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>

void SetBusyCursor(bool on) {
    if (MainForm) {
        if (on) MainForm->setCursor(Qt::WaitCursor);
        else MainForm->unsetCursor();
    }
    // Paint and timer events only: a click queued meanwhile waits until the
    // running handler has returned.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SetMemoText(QPlainTextEdit* memo, int lines, const QString& text) {
    if (!memo) return;
    memo->setPlainText(text);
    const int count = memo->document()->blockCount();
    memo->setVerticalScrollBarPolicy(count > lines ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void SetCaptionFitted(QAbstractButton* control, const QString& text) {
    if (!control) return;
    QLabel probe;
    probe.setFont(control->font());
    probe.setText(text);
    probe.adjustSize();
    control->setText(text);
    control->resize(probe.width() + 21, control->height());
}

void EnsureKeyContainer() { Lib::EnsureDefaultKeyContainer(); }

QString AppTitle() { return QStringLiteral("Lumidor Quibrant"); }

void ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName("MessageBox");
    box.exec();
}

bool AskYesNo(const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmação"), text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setObjectName("ConfirmBox");
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
