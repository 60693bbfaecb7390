/*
 * Builds and drives one progress window: a memo of text lines above a bar, on a silver panel. The
 * file-scope pointer is the state all the free functions share: creating replaces it, closing
 * resets it to null, and the rest act on the window it holds. Each function checks the thread
 * first and the pointer second, so a call from a worker or with no window does nothing. Text and
 * bar changes reach the screen while the caller is still busy only through VerifyProgressRepaint,
 * which the animation calls after changing the last line.
 */
#include "Loaddlgdavro.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTextBlock>
#include <QThread>
#include <QVBoxLayout>

TLoadDlgDavroForm::TLoadDlgDavroForm(QWidget* owner) : QWidget(owner, Qt::FramelessWindowHint | Qt::Window) {
    setObjectName("LoadDlgDavroForm");
    setWindowTitle(QString::fromUtf8("Verificando assinatura"));

    MainPanel = new QFrame(this);
    MainPanel->setObjectName("MainPanel");
    MainPanel->setGeometry(0, 0, 290, 339);
    // Without this the panel would not paint its own Window colour, and the silver set below would
    // not show.
    MainPanel->setAutoFillBackground(true);
    QPalette pal = MainPanel->palette();
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));  // silver
    MainPanel->setPalette(pal);
    MainPanel->setCursor(Qt::WaitCursor);

    auto* layout = new QVBoxLayout(MainPanel);
    Label = new QLabel(QString::fromUtf8("Processando"), MainPanel);
    Label->setObjectName("Label");
    QFont font("Verdana");
    font.setPixelSize(13);
    font.setBold(true);
    Label->setFont(font);
    // Right-to-left layout mirrors the label's default alignment, so the text sits at the right
    // edge.
    Label->setLayoutDirection(Qt::RightToLeft);
    layout->addWidget(Label);

    GroupBox1 = new QGroupBox(MainPanel);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setFlat(true);
    auto* groupLayout = new QVBoxLayout(GroupBox1);
    Memo = new QPlainTextEdit(GroupBox1);
    Memo->setObjectName("Memo");
    Memo->setReadOnly(true);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    groupLayout->addWidget(Memo);
    ProgressBar = new QProgressBar(GroupBox1);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);  // a smooth bar without text
    groupLayout->addWidget(ProgressBar);
    layout->addWidget(GroupBox1, 1);

    // The form is one pixel larger than its panel each way.
    resize(MainPanel->width() + 1, MainPanel->height() + 1);
    // Centres on the area free of taskbars. With 1920x1040 available at (0,0) the centre is
    // (959,519) and that of the 291x340 form (145,169), so it moves to (814,350).
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = screen->availableGeometry();
        move(r.center() - rect().center());
    }
}

namespace marsibel::windows {

namespace {

// The window that is shown, or null outside a signer-list build. Read and
// written on the thread of the Qt application only: every operation asks for
// that thread before it looks at the pointer, so that another thread (a
// worker, a client's own thread) never reads it while the application's
// thread changes it.
TLoadDlgDavroForm* VerifyProgressForm = nullptr;

// The cast matters as well as the null check: a plain QCoreApplication, as in a console program,
// cannot host widgets.
bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && qobject_cast<QApplication*>(app) != nullptr &&
           QThread::currentThread() == app->thread();
}

}  // namespace

bool CreateVerifyProgress() {
    if (!OnGuiThread()) return false;
    CloseVerifyProgress();
    VerifyProgressForm = new TLoadDlgDavroForm(nullptr);
    VerifyProgressForm->show();
    VerifyProgressForm->Memo->clear();
    return true;
}

void CloseVerifyProgress() {
    if (!OnGuiThread() || !VerifyProgressForm) return;
    VerifyProgressForm->hide();
    delete VerifyProgressForm;
    VerifyProgressForm = nullptr;
}

void VerifyProgressAddLine(const std::string& line) {
    if (!OnGuiThread() || !VerifyProgressForm) return;
    VerifyProgressForm->Memo->appendPlainText(QString::fromStdString(line));
}

void VerifyProgressReplaceLastLine(const std::string& line) {
    if (!OnGuiThread() || !VerifyProgressForm) return;
    QPlainTextEdit* memo = VerifyProgressForm->Memo;
    QTextDocument* doc = memo->document();
    if (doc->isEmpty()) {
        memo->appendPlainText(QString::fromStdString(line));
        return;
    }
    QTextCursor c(doc->lastBlock());
    // The cursor starts at the beginning of the last block, so this selects the whole line and
    // insertText then replaces it. A line with a newline in it would become several blocks, of
    // which the next call replaces just the last.
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(QString::fromStdString(line));
}

std::string VerifyProgressLastLine() {
    if (!OnGuiThread() || !VerifyProgressForm) return std::string();
    return VerifyProgressForm->Memo->document()->lastBlock().text().toStdString();
}

void VerifyProgressSetMax(int max) {
    if (!OnGuiThread() || !VerifyProgressForm) return;
    VerifyProgressForm->ProgressBar->setRange(0, max);
    // Starting from 0 makes the first step show 1. A new bar has no progress yet and stands at -1,
    // so without this call the first step would only reach 0.
    VerifyProgressForm->ProgressBar->setValue(0);
}

void VerifyProgressStep() {
    if (!OnGuiThread() || !VerifyProgressForm) return;
    QProgressBar* bar = VerifyProgressForm->ProgressBar;
    bar->setValue(std::min(bar->value() + 1, bar->maximum()));  // clamps at the maximum
}

void VerifyProgressRepaint() {
    if (!OnGuiThread() || !VerifyProgressForm) return;
    VerifyProgressForm->repaint();
    // Lets the window handle its pending events while the caller keeps the thread busy. Other
    // handlers can run before this returns.
    QCoreApplication::processEvents();
}

// "Verificando LCR." has 16 characters, so ten steps grow it to 26 and the eleventh goes back to
// 16. A last line that already has 26 or more is replaced at once.
void AnimateVerifyProgress() {
    if (!OnGuiThread() || !VerifyProgressForm) return;
    QString last = QString::fromStdString(VerifyProgressLastLine());
    // Characters, not bytes.
    if (last.size() < 26) VerifyProgressReplaceLastLine((last + ".").toStdString());
    else VerifyProgressReplaceLastLine("Verificando LCR.");
    VerifyProgressRepaint();
}

}  // namespace marsibel::windows
