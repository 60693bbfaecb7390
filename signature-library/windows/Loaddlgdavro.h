// The progress window that a signer-list build shows: one line per step of
// each signer and a progress bar; the download waiter animates its last line.
// Part of the windows module; the library reaches it through the module's
// table.
#pragma once

#include <QWidget>

#include <string>

class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

class TLoadDlgDavroForm : public QWidget {
    Q_OBJECT
public:
    explicit TLoadDlgDavroForm(QWidget* owner = nullptr);

    QFrame* MainPanel;
    QLabel* Label;
    QGroupBox* GroupBox1;
    QPlainTextEdit* Memo;
    QProgressBar* ProgressBar;
};

namespace marsibel::windows {

// Only the thread that owns the Qt application reads or changes the shown
// window; the operations below do nothing on any other thread.

// Creates the window, shows it and clears its memo, when the calling thread
// is that of a Qt application; false (and nothing shown) otherwise.
bool CreateVerifyProgress();
// Hides and destroys the shown window. A build starts this way, so that a
// window left shown is destroyed, not lost.
void CloseVerifyProgress();
// The operations on the shown window; each does nothing without one.
void VerifyProgressAddLine(const std::string& line);
void VerifyProgressReplaceLastLine(const std::string& line);
std::string VerifyProgressLastLine();
void VerifyProgressSetMax(int max);
void VerifyProgressStep();
void VerifyProgressRepaint();
// One step of the download waiter's animation: the last line grows by "."
// up to 26 characters, then starts again as "Verificando LCR.".
void AnimateVerifyProgress();

}  // namespace marsibel::windows
