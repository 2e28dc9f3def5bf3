// Basic Windows types, result codes and calling-convention macros for the
// Linux provider. Sizes follow the Windows data model: DWORD, LONG and BOOL
// are 32-bit, SIZE_T and handles are pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

#define WSTR(s) u##s
#define STATUS_EXPORT extern "C" __attribute__((visibility("default")))

#define WINAPI
#define APIENTRY
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define CALLBACK

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef char CHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef int32_t HRESULT;
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef DWORD* PDWORD;
typedef BOOL* LPBOOL;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
struct HINSTANCE__;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;

extern "C" BOOL IsEqualGUID(REFGUID a, REFGUID b);
#define IsEqualIID(a, b) IsEqualGUID((a), (b))
#define IsEqualCLSID(a, b) IsEqualGUID((a), (b))

// HRESULT helpers.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) (static_cast<DWORD>(hr) & 0xFFFF)
#define MAKE_HRESULT_CODE(code) static_cast<HRESULT>(static_cast<DWORD>(code))

#define S_OK MAKE_HRESULT_CODE(0x00000000u)
#define S_FALSE MAKE_HRESULT_CODE(0x00000001u)
#define E_NOTIMPL MAKE_HRESULT_CODE(0x80004001u)
#define E_NOINTERFACE MAKE_HRESULT_CODE(0x80004002u)
#define E_POINTER MAKE_HRESULT_CODE(0x80004003u)
#define E_FAIL MAKE_HRESULT_CODE(0x80004005u)
#define E_UNEXPECTED MAKE_HRESULT_CODE(0x8000FFFFu)
#define E_OUTOFMEMORY MAKE_HRESULT_CODE(0x8007000Eu)
#define E_INVALIDARG MAKE_HRESULT_CODE(0x80070057u)
#define E_ACCESSDENIED MAKE_HRESULT_CODE(0x80070005u)
#define CLASS_E_NOAGGREGATION MAKE_HRESULT_CODE(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE MAKE_HRESULT_CODE(0x80040111u)
#define REGDB_E_CLASSNOTREG MAKE_HRESULT_CODE(0x80040154u)
#define CO_E_NOTINITIALIZED MAKE_HRESULT_CODE(0x800401F0u)
#define CO_E_OBJNOTREG MAKE_HRESULT_CODE(0x800401FBu)
#define CO_E_OBJISREG MAKE_HRESULT_CODE(0x800401FCu)
#define RPC_E_CHANGED_MODE MAKE_HRESULT_CODE(0x80010106u)
#define RPC_E_TOO_LATE MAKE_HRESULT_CODE(0x80010119u)
#define DISP_E_TYPEMISMATCH MAKE_HRESULT_CODE(0x80020005u)
#define DISP_E_BADVARTYPE MAKE_HRESULT_CODE(0x80020008u)
#define DISP_E_OVERFLOW MAKE_HRESULT_CODE(0x8002000Au)

// Win32 error codes (GetLastError).
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_LENGTH 24u
#define ERROR_NOT_READY 21u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PARTIAL_COPY 299u
#define ERROR_ARITHMETIC_OVERFLOW 534u
#define ERROR_FUNCTION_FAILED 1627u

extern "C" DWORD WINAPI GetLastError(void);
extern "C" void WINAPI SetLastError(DWORD error);
