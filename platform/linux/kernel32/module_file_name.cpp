// Modules of the calling process: the executable and the shared objects that
// the dynamic loader has mapped. A module handle is the address where its
// image is mapped, as on Windows; the executable's path is /proc/self/exe of
// the kernel's own /proc (this process, whatever procfs root is configured).
#include "procfs/procfs.h"
#include "kernel32/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>

#include <algorithm>
#include <string>

#include <link.h>

namespace {

using platform::Fail;

struct LoadedModule {
    uintptr_t base = 0;
    bool isExecutable = false;
    std::string path;  // empty for the executable: read from /proc/self/exe
};

// Lowest mapped address of an image: its load bias plus the first segment.
uintptr_t ImageBase(const dl_phdr_info* info) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            lowest = std::min<uintptr_t>(lowest, info->dlpi_phdr[i].p_vaddr);
        }
    }
    return info->dlpi_addr + (lowest == UINTPTR_MAX ? 0 : lowest);
}

// Finds the module that `match` accepts; the loader lists the executable first.
template <typename Match>
bool FindModule(Match match, LoadedModule& found) {
    struct Search {
        Match& match;
        LoadedModule& found;
        bool first = true;
        bool hit = false;
    } search{match, found};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto& s = *static_cast<Search*>(data);
            LoadedModule module;
            module.base = ImageBase(info);
            module.isExecutable = s.first;
            s.first = false;
            if (!module.isExecutable) {
                module.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
                if (module.path.empty()) {
                    return 0;  // the vDSO and other nameless images
                }
            }
            if (s.match(module)) {
                s.found = std::move(module);
                s.hit = true;
                return 1;
            }
            return 0;
        },
        &search);
    return search.hit;
}

std::optional<std::string> ExecutablePath() {
    return platform::procfs::ReadLink("/proc/self/exe");
}

}  // namespace

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
    try {
        LoadedModule found;
        bool hit = false;
        if (moduleName == nullptr) {
            hit = FindModule([](const LoadedModule& m) { return m.isExecutable; }, found);
        } else {
            // File names are exact on Linux: compare the base name as given.
            const std::string wanted = platform::Utf8FromWide(moduleName);
            hit = FindModule(
                [&](const LoadedModule& m) {
                    if (m.isExecutable) {
                        const auto exe = ExecutablePath();
                        return exe && platform::procfs::BaseName(*exe) == wanted;
                    }
                    return platform::procfs::BaseName(m.path) == wanted || m.path == wanted;
                },
                found);
        }
        if (!hit) {
            return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
        }
        return reinterpret_cast<HMODULE>(found.base);
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, HMODULE{nullptr});
    }
}

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (fileName == nullptr && size != 0) {
        return Fail(ERROR_NOACCESS, DWORD{0});
    }
    try {
        LoadedModule found;
        const uintptr_t wanted = reinterpret_cast<uintptr_t>(module);
        const bool hit = FindModule(
            [&](const LoadedModule& m) { return module == nullptr ? m.isExecutable : m.base == wanted; },
            found);
        if (!hit) {
            return Fail(ERROR_MOD_NOT_FOUND, DWORD{0});
        }
        std::string path = found.path;
        if (found.isExecutable) {
            auto exe = ExecutablePath();
            if (!exe) {
                return Fail(platform::Win32ErrorFromErrno(errno), DWORD{0});
            }
            path = std::move(*exe);
        }
        const platform::WideString wide = platform::WideFromUtf8(path);
        if (size == 0) {
            return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
        }
        if (wide.size() >= size) {
            // Truncated to size characters including the terminator; the
            // result is size and the last error ERROR_INSUFFICIENT_BUFFER.
            std::copy_n(wide.data(), size - 1, fileName);
            fileName[size - 1] = u'\0';
            return Fail(ERROR_INSUFFICIENT_BUFFER, size);
        }
        std::copy(wide.begin(), wide.end(), fileName);
        fileName[wide.size()] = u'\0';
        return static_cast<DWORD>(wide.size());
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
    }
}
