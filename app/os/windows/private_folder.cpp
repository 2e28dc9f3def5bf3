#include "os/tool_os.h"

#include <platform/system_error_text.h>
#include <platform/text.h>
#include <platform/unique_handle.h>
#include <platform/windows_api.h>

#include <sddl.h>

namespace status_host::os {
namespace {

// The security descriptor "only the current user, inherited by everything
// inside": a protected access list with one entry for the user's SID.
std::wstring OwnerOnlyDescriptor(std::string& error) {
    platform::unique_handle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        error = platform::SystemErrorText("cannot read this process's user", GetLastError());
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    WCHAR* sid = nullptr;
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        error = platform::SystemErrorText("cannot read this process's user", GetLastError());
        return {};
    }
    std::wstring descriptor = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    return descriptor;
}

}  // namespace

std::string CreatePrivateFolder(std::string& error) {
    WCHAR root[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, root);
    if (length == 0 || length > MAX_PATH) {
        error = platform::SystemErrorText("cannot find the temporary folder", GetLastError());
        return {};
    }
    const std::wstring descriptorText = OwnerOnlyDescriptor(error);
    if (descriptorText.empty()) {
        return {};
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        error = platform::SystemErrorText("cannot build the private folder's access list", GetLastError());
        return {};
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // CreateDirectoryW fails for a name that exists, so no one can slip a folder in first.
    std::wstring path;
    DWORD failure = ERROR_ALREADY_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && failure == ERROR_ALREADY_EXISTS; ++attempt) {
        path = std::wstring(root) + L"status-host." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount() + attempt);
        failure = CreateDirectoryW(path.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
    }
    LocalFree(descriptor);
    if (failure != ERROR_SUCCESS) {
        error = platform::SystemErrorText(
            ("cannot create a private temporary folder in " + platform::Utf8FromWide(root)).c_str(), failure);
        return {};
    }
    return platform::Utf8FromWide(path);
}

}  // namespace status_host::os
