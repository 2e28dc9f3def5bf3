// Threads and unnamed manual-reset events of the host library.
#pragma once

#include <platform/windows_api.h>
#include <rix/export.h>

typedef DWORD(WINAPI* RIX_THREAD_PROC)(LPVOID argument);

class RIX_API CThreadTool {
public:
    // A manual-reset event, initially not signalled. `name` must be null (unnamed).
    static HANDLE CreateEventW(LPCWSTR name);
    static BOOL SetEvent(HANDLE event);
    static BOOL ResetEvent(HANDLE event);
    // Nonzero when the event is signalled, 0 when `timeoutMs` passed first.
    static BOOL WaitForEvent(HANDLE event, DWORD timeoutMs);
    static BOOL CloseEventHandle(HANDLE event);

    // Starts `procedure(argument)` on a new thread; null on failure.
    static HANDLE StartThread(RIX_THREAD_PROC procedure, LPVOID argument, WORD flags);
    // Nonzero once the thread has ended; 0 when `timeoutMs` passed first
    // (0xFFFFFFFF waits without limit).
    static BOOL WaitForThread(HANDLE thread, DWORD timeoutMs);
    // Releases the handle; the thread itself runs on (detached) if it has not ended.
    static BOOL CloseThreadHandle(HANDLE thread);
    // Names the calling thread.
    static void SetThreadName(LPCWSTR name);
    static void Sleep(DWORD milliseconds);
};
