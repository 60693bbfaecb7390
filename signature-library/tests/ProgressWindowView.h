// The library's progress window as the tests see it: found among the Qt
// application's windows by its object names, as the windows module builds
// it, so that a test checks the window that is really shown.
#pragma once

#include <string>

class QFrame;
class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace libtest {

struct ProgressWindowView {
    QWidget* form = nullptr;  // null: no progress window exists
    QFrame* panel = nullptr;
    QPlainTextEdit* memo = nullptr;
    QProgressBar* bar = nullptr;

    // The memo's whole text and its last line; empty without a window.
    std::string Memo() const;
    std::string LastLine() const;
};

// The progress window that exists now (shown or not), with its parts.
ProgressWindowView ProgressWindow();

}  // namespace libtest
