// The library's windows as the library calls them: its message boxes (the
// hook it registers with the platform's MessageBoxA) and the progress window
// of a signer-list build. They live in the windows module (WindowsModule.h),
// opened on first use: a message box or a progress window to be shown in a
// process that has Qt's widgets loaded. Without that module or without Qt,
// nothing is shown, and Qt is never loaded by the library itself.
#pragma once

#include <string>

namespace MessageDialog {

// Registers the library's message box with the platform; Unregister removes
// it. The box is shown only on the thread of an existing QApplication;
// otherwise MessageBoxA returns 0 with the last error ERROR_NOT_SUPPORTED.
void Register();
void Unregister();

}  // namespace MessageDialog

namespace marsibel {

// Creates the progress window, shows it and clears its memo, when the calling
// thread is that of a Qt application; false (and nothing shown) otherwise.
bool CreateVerifyProgress();
// Hides and destroys the shown window. A build starts this way, so that a
// window left shown is destroyed, not lost.
void CloseVerifyProgress();
// The operations on the shown window; each does nothing without one, or on
// any thread but the Qt application's.
void VerifyProgressAddLine(const std::string& line);
void VerifyProgressReplaceLastLine(const std::string& line);
void VerifyProgressSetMax(int max);
void VerifyProgressStep();
void VerifyProgressRepaint();
// One step of the download waiter's animation: the last line grows by "."
// up to 26 characters, then starts again as "Verificando LCR.".
void AnimateVerifyProgress();

}  // namespace marsibel
