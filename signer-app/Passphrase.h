// The passphrase dialog of the platform's software key provider: the layer
// calls it when a protected key is about to be used.
#pragma once

#include "platform/wintypes.h"

// Writes the passphrase the user typed (NUL-terminated, at most cbBuffer - 1
// bytes) and returns TRUE; FALSE when the user cancelled. Nothing is kept.
BOOL AskPassphrase(void* context, LPCSTR container, DWORD attempt, LPSTR buffer, DWORD cbBuffer);
