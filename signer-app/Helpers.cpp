#include "Helpers.h"

#include "LibraryCalls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <cmath>

namespace {
bool busy = false;
}  // namespace

void SetBusyCursor(bool on) {
    // One hourglass over the application's windows: a second "on" keeps it,
    // one "off" takes it away.
    if (qGuiApp && on != busy) {
        if (on) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else QGuiApplication::restoreOverrideCursor();
        busy = on;
    }
    // Paint and timer events only: a click queued meanwhile waits until the
    // running handler has returned.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int ExecWithPointer(QDialog* dialog) {
    const bool lift = busy && qGuiApp;
    if (lift) QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = dialog->exec();
    if (lift) QGuiApplication::restoreOverrideCursor();
    return answer;
}

QPlainTextEdit* MakeReadOnlyMemo(QWidget* parent, const char* name, QRect r) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(name);
    m->setGeometry(r);
    m->setReadOnly(true);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return m;
}

int MemoHeightForLines(const QPlainTextEdit* memo, int lines) {
    const int margin = static_cast<int>(std::ceil(memo->document()->documentMargin()));
    return lines * memo->fontMetrics().lineSpacing() + 2 * margin + 2 * memo->frameWidth() + 1;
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

void FitTitle(QMessageBox* box) {
    // A title bar spends about this much on the icon and the window buttons;
    // it uses a bold face.
    constexpr int kTitleBarRoom = 120;
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int needed = QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + kTitleBarRoom;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

namespace {
// The window a message is shown over: the active one, else the wizard's
// main window once it is on the screen (a message of the start, before any
// window is active); none before that.
QWidget* MessageParent() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    return nullptr;
}
}  // namespace

void ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok, MessageParent());
    box.setObjectName("MessageBox");
    FitTitle(&box);
    box.exec();
}

bool AskYesNo(const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmação"), text, QMessageBox::Yes | QMessageBox::No,
                    MessageParent());
    box.setObjectName("ConfirmBox");
    FitTitle(&box);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}
