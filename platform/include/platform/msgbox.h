// Message boxes of the platform interface.
//
// The layer links no UI toolkit: MessageBoxA hands the box to a hook that the
// library or the application registers with its own dialog (the signature
// library registers its Qt one when it is loaded), as the key provider's
// passphrase prompt is registered. Without a hook nothing is shown.
#pragma once

#include "platform/wintypes.h"

// Buttons (low 4 bits of uType).
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
// Icons.
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
// Default button.
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
// Modality (accepted; every box is application-modal).
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L

// Results.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// Shows the box through the registered hook: the text, the caption and the
// buttons and icon of uType, and returns the button that the user pressed
// (closing the box gives IDCANCEL where there is a Cancel button, else the
// only or default button, as on the original platform). hWnd, when not null,
// is the hook's parent window (a QWidget* for the Qt hook).
//
// When no hook is registered, or the hook cannot show a box (the Qt hook
// shows one only on the thread of an existing QApplication), nothing is
// shown, the last error is set to ERROR_NOT_SUPPORTED and the result is 0,
// which is no button at all, so a caller that tests for IDYES/IDOK takes no
// action that the user did not ask for. The same 0 is returned for an invalid
// button set (ERROR_INVALID_PARAMETER), before the hook is asked.
PLATFORM_API int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// A message-box hook: shows the box and returns the ID* of the button
// pressed, or 0 with the last error set when it cannot show one. Called only
// with a valid button set (the low 4 bits of uType are MB_OK..MB_RETRYCANCEL).
typedef int (*PLATFORM_MESSAGEBOX_HOOK)(void* context, HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Registers the hook (null removes it). One hook per process; the last one
// registered is used.
PLATFORM_API void PlatformSetMessageBoxHook(PLATFORM_MESSAGEBOX_HOOK hook, void* context);
