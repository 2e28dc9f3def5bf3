// GetDiskFreeSpaceExW from statvfs of the given folder: f_bavail (what an
// unprivileged caller may still use, the counterpart of quotas) for the
// caller, f_bfree for the volume.
#include "kernel/win32_error.h"

#include <platform/linux/kernel.h>
#include <platform/text.h>

#include <cerrno>

#include <sys/statvfs.h>

extern "C" BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                           PULARGE_INTEGER totalNumberOfBytes,
                                           PULARGE_INTEGER totalNumberOfFreeBytes) {
    try {
        // No name means the volume of the current folder.
        const std::string path =
            directoryName == nullptr ? std::string(".") : platform::Utf8FromWide(directoryName);
        struct statvfs volume {};
        if (path.empty() || ::statvfs(path.c_str(), &volume) != 0) {
            return platform::Fail(path.empty() ? ERROR_PATH_NOT_FOUND : platform::Win32ErrorFromErrno(errno),
                                  FALSE);
        }
        const ULONGLONG unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
        if (freeBytesAvailableToCaller != nullptr) {
            freeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(volume.f_bavail) * unit;
        }
        if (totalNumberOfBytes != nullptr) {
            totalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(volume.f_blocks) * unit;
        }
        if (totalNumberOfFreeBytes != nullptr) {
            totalNumberOfFreeBytes->QuadPart = static_cast<ULONGLONG>(volume.f_bfree) * unit;
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        return platform::Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    }
}
