#include <modules/text_parameter.h>

#include <platform/text.h>

#include <string>

namespace {

void TraceCutParameter(LPCWSTR name, LPCWSTR kept, DWORD capacity) {
    platform::WideString text = WSTR("Parameter \"");
    text += name;
    text += WSTR("\" is longer than ");
    platform::AppendDecimal(text, capacity - 1);
    text += WSTR(" characters; only the start is used: ");
    text += kept;
    CRixConfiguration::TraceWarning(WSTR("Status"), text.c_str());
}

}  // namespace

bool ReadTextParameter(CRixNode& node, LPCWSTR name, LPWSTR destination, DWORD capacity) {
    VARIANT value;
    VariantInit(&value);
    bool copied = false;
    if (SUCCEEDED(node.ReadParameter(name, &value)) && V_VT(&value) == VT_BSTR) {
        const BSTR text = V_BSTR(&value);
        if (text != nullptr && text[0] != 0) {
            if (CStringTool::CopyString(destination, text, capacity) == S_FALSE) {
                TraceCutParameter(name, destination, capacity);
            }
            copied = true;
        }
        // Released also when empty: the host allocated it all the same.
        CStringTool::FreeString(text);
        V_VT(&value) = VT_EMPTY;
    }
    VariantClear(&value);
    return copied;
}
