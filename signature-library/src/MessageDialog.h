// The library's message boxes as Qt dialogs: the hook behind the platform's
// MessageBoxA, registered when the library is loaded.
#pragma once

#include "platform/msgbox.h"

namespace MessageDialog {

// Shows the box as a QMessageBox when the calling thread is the thread of an
// existing QApplication; otherwise shows nothing and returns 0 with the last
// error ERROR_NOT_SUPPORTED. A PLATFORM_MESSAGEBOX_HOOK.
int Show(void* context, HWND hWnd, LPCSTR text, LPCSTR caption, UINT type);

// Registers Show with the platform; Unregister removes it.
void Register();
void Unregister();

}  // namespace MessageDialog
