// String services of the host library.
#pragma once

#include <platform/windows_api.h>
#include <rix/export.h>

class RIX_API CStringTool {
public:
    // Copies at most maxChars - 1 characters and always terminates (maxChars > 0).
    // S_FALSE when the text was cut (never inside a surrogate pair); a null
    // source leaves an empty text and fails.
    static HRESULT CopyString(LPWSTR destination, LPCWSTR source, DWORD maxChars);
    // Nonzero when equal, following the platform's file-name rules: exact on
    // Linux, case-insensitive on Windows.
    static BOOL CompareStringW(LPCWSTR first, LPCWSTR second);
    // Releases a text that the library handed out (ReadParameter).
    static void FreeString(BSTR text);
};
