#include <platform/system_error_text.h>

#include <platform/text.h>

namespace platform {

std::string SystemErrorText(const char* what, DWORD error) {
    WCHAR* message = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<WCHAR*>(&message), 0, nullptr);
    std::string text;
    if (length > 0 && message != nullptr) {
        text = Utf8FromWide(WideStringView(message, length));
        while (!text.empty() &&
               (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
            text.pop_back();
        }
    }
    if (message != nullptr) {
        LocalFree(message);
    }
    if (text.empty()) {
        text = "system error";
    }
    return std::string(what) + ": " + text + " (error " + std::to_string(error) + ")";
}

}  // namespace platform
