// The library's message boxes as Qt dialogs: the box behind the platform's
// MessageBoxA, in the windows module.
#pragma once

#include "platform/wintypes.h"

namespace MessageDialog {

// Shows the box as a QMessageBox when the calling thread is the thread of an
// existing QApplication; otherwise shows nothing and returns 0 with the last
// error ERROR_NOT_SUPPORTED. An invalid button set gives 0 with
// ERROR_INVALID_PARAMETER.
int Show(HWND hWnd, LPCSTR text, LPCSTR caption, UINT type);

}  // namespace MessageDialog
