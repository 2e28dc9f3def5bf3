// CStringTool: bounded copies and comparisons of UTF-16 texts.
#include <rix/string_tool.h>

#include "os/host_os.h"

HRESULT CStringTool::CopyString(LPWSTR destination, LPCWSTR source, DWORD maxChars) {
    if (destination == nullptr || maxChars == 0) {
        return E_INVALIDARG;
    }
    if (source == nullptr) {
        destination[0] = 0;
        return E_POINTER;
    }
    DWORD length = 0;
    while (length + 1 < maxChars && source[length] != 0) {
        ++length;
    }
    const bool truncated = source[length] != 0;
    // Never end a cut text with half of a surrogate pair.
    if (truncated && length > 0 && source[length - 1] >= 0xD800 && source[length - 1] <= 0xDBFF) {
        --length;
    }
    for (DWORD i = 0; i < length; ++i) {
        destination[i] = source[i];
    }
    destination[length] = 0;
    return truncated ? S_FALSE : S_OK;
}

// File names on Linux are exact: no case folding. A null text counts as empty.
BOOL CStringTool::CompareStringW(LPCWSTR first, LPCWSTR second) {
    static constexpr WCHAR kEmpty[] = {0};
    first = first != nullptr ? first : kEmpty;
    second = second != nullptr ? second : kEmpty;
    return rix::os::SameName(first, second) ? TRUE : FALSE;
}

void CStringTool::FreeString(BSTR text) {
    SysFreeString(text);
}
