#include <modules/unreadable_value.h>

#include <platform/text.h>
#include <rix/configuration.h>
#include <rix/string_tool.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace {

// The system's text for `error` as a short reason: the closing period and
// line break dropped, the first letter made small as in the other reasons,
// and ": " (which ends the reason in the warning) made " - ". False when the
// system has no text for it.
bool SystemMessageFor(DWORD error, WCHAR (&reason)[64]) {
    WCHAR message[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        error, 0, message, static_cast<DWORD>(std::size(message)), nullptr);
    platform::WideString text(message, std::min<size_t>(length, std::size(message) - 1));
    while (!text.empty() &&
           (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return false;
    }
    for (size_t at = text.find(WSTR(": ")); at != platform::WideString::npos;
         at = text.find(WSTR(": "), at)) {
        text.replace(at, 2, WSTR(" - "));
    }
    // "Access is denied" becomes "access is denied"; "I/O error" stays.
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z') &&
        text[1] != '/') {
        text[0] = static_cast<WCHAR>(text[0] - 'A' + 'a');
    }
    CStringTool::CopyString(reason, text.c_str(), 64);
    return true;
}

}  // namespace

void TraceUnreadableValue(DWORD channelId, LPCWSTR reason, LPCWSTR subject) {
    platform::WideString text = WSTR("Channel ");
    platform::AppendDecimal(text, channelId);
    text += WSTR(": value could not be read: ");
    text += reason;
    text += WSTR(": ");
    text += subject;
    CRixConfiguration::TraceWarning(WSTR("Status"), text.c_str());
}

void UnreadableValueWarnings::Warn(DWORD channelId, LPCWSTR reason, LPCWSTR subject) {
    if (Warned(channelId)) {
        return;
    }
    warned_.push_back(channelId);
    TraceUnreadableValue(channelId, reason, subject);
}

void UnreadableValueWarnings::WarnOfError(DWORD channelId, DWORD error, LPCWSTR subject) {
    if (Warned(channelId)) {
        return;
    }
    WCHAR reason[64] = {};
    UnreadableReasonFor(error, reason);
    Warn(channelId, reason, subject);
}

bool UnreadableValueWarnings::Warned(DWORD channelId) const {
    return std::find(warned_.begin(), warned_.end(), channelId) != warned_.end();
}

void UnreadableReasonFor(DWORD error, WCHAR (&reason)[64]) {
    LPCWSTR known = nullptr;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: known = WSTR("no such path"); break;
    case ERROR_ACCESS_DENIED: known = WSTR("access denied"); break;
    case ERROR_TOO_MANY_OPEN_FILES: known = WSTR("too many open files"); break;
    case ERROR_NOT_ENOUGH_MEMORY: known = WSTR("out of memory"); break;
    case ERROR_TIMEOUT: known = WSTR("no answer in time"); break;
    default: break;
    }
    if (known != nullptr) {
        CStringTool::CopyString(reason, known, 64);
        return;
    }
    if (SystemMessageFor(error, reason)) {
        return;
    }
    platform::WideString text = WSTR("error ");
    platform::AppendDecimal(text, error);
    CStringTool::CopyString(reason, text.c_str(), 64);
}
