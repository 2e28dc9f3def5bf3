#include "open_handles.h"

#include <platform/windows_api.h>
#include <winternl.h>

#include <cstdint>

namespace test_windows {
namespace {

// The text of a UNICODE_STRING that NtQueryObject wrote into `buffer`, in
// ASCII (object names of the kinds we count are ASCII; anything else is '?').
std::string QueryObjectText(HANDLE handle, OBJECT_INFORMATION_CLASS what) {
    alignas(8) unsigned char buffer[2048];
    ULONG length = 0;
    if (NtQueryObject(handle, what, buffer, sizeof buffer, &length) < 0) {
        return "?";
    }
    const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer);
    std::string ascii;
    for (USHORT i = 0; text->Buffer != nullptr && i < text->Length / sizeof(WCHAR); ++i) {
        ascii += text->Buffer[i] < 0x80 ? static_cast<char>(text->Buffer[i]) : '?';
    }
    return ascii;
}

std::string KindOf(HANDLE handle) {
    std::string kind = QueryObjectText(handle, ObjectTypeInformation);
    // Asking a file handle its name can block behind a synchronous read on
    // a pipe; files are counted by type alone.
    if (kind != "File") {
        const std::string name = QueryObjectText(handle, ObjectNameInformation);
        if (!name.empty()) {
            kind += " " + name;
        }
    }
    return kind;
}

}  // namespace

// GetProcessHandleCount answers 0 under Wine and names no kinds anyway, so
// the handle values (multiples of 4, given out lowest first) are tried one by
// one up to a long run of free ones past the last handle found.
HandleKinds OpenHandleKinds() {
    constexpr uintptr_t kFreeRunToStop = 4096;
    HandleKinds kinds;
    uintptr_t lastFound = 0;
    for (uintptr_t value = 4; value - lastFound < 4 * kFreeRunToStop; value += 4) {
        const auto handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (GetHandleInformation(handle, &flags)) {
            ++kinds[KindOf(handle)];
            lastFound = value;
        }
    }
    return kinds;
}

HandleKinds Excess(const HandleKinds& counts, const HandleKinds& baseline) {
    HandleKinds excess;
    for (const auto& [kind, count] : counts) {
        const auto base = baseline.find(kind);
        const long over = count - (base == baseline.end() ? 0 : base->second);
        if (over > 0) {
            excess[kind] = over;
        }
    }
    return excess;
}

std::string Describe(const HandleKinds& kinds) {
    std::string text;
    for (const auto& [kind, count] : kinds) {
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " x " + kind;
    }
    return text.empty() ? "none" : text;
}

}  // namespace test_windows
