// Shell folders and path texts.
#pragma once

#include "platform/wintypes.h"

#define CSIDL_APPDATA 0x001a  // the user's application-data folder

#define SHGFP_TYPE_CURRENT 0

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef E_FAIL
#define E_FAIL ((HRESULT)0x80004005L)
#endif

// The path of a special folder into pszPath (at least MAX_PATH characters):
// CSIDL_APPDATA is the XDG data folder ($XDG_DATA_HOME, else
// $HOME/.local/share). The folder need not exist. hToken must be null.
// S_OK; E_INVALIDARG for another folder, a token or no buffer; E_FAIL when
// the path does not fit MAX_PATH.
PLATFORM_API HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);

// Appends pszMore to pszPath (a buffer of MAX_PATH characters) with one "/"
// between them; leading "/" of pszMore are dropped, so it always lands below
// pszPath. A result of MAX_PATH characters or more fails (FALSE,
// ERROR_FILENAME_EXCED_RANGE) and leaves pszPath unchanged.
PLATFORM_API BOOL PathAppendA(LPSTR pszPath, LPCSTR pszMore);
