// BSTR: UTF-16 text preceded by its length in bytes (32-bit) and followed by a
// terminating zero that the length does not count. The text may hold zeros.
#include <platform/com_diagnostics.h>
#include <platform/windows_api.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using Prefix = uint32_t;

std::atomic<long> liveBstrs{0};

Prefix* PrefixOf(BSTR text) {
    return reinterpret_cast<Prefix*>(reinterpret_cast<char*>(text) - sizeof(Prefix));
}

// Allocates room for `bytes` bytes of text and the terminator; the text is
// copied from `source` when given, zero-filled otherwise.
BSTR Allocate(const void* source, size_t bytes) {
    if (bytes > std::numeric_limits<Prefix>::max() - sizeof(Prefix) - sizeof(OLECHAR)) {
        return nullptr;
    }
    auto* block = static_cast<char*>(std::malloc(sizeof(Prefix) + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    const Prefix length = static_cast<Prefix>(bytes);
    std::memcpy(block, &length, sizeof(length));
    char* text = block + sizeof(Prefix);
    if (source != nullptr) {
        std::memcpy(text, source, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    std::memset(text + bytes, 0, sizeof(OLECHAR));
    liveBstrs.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<BSTR>(text);
}

}  // namespace

namespace platform::diagnostics {
long LiveBstrs() {
    return liveBstrs.load();
}
}  // namespace platform::diagnostics

extern "C" {

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return Allocate(text, length * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    if (length > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) {
        return nullptr;
    }
    return Allocate(text, size_t{length} * sizeof(OLECHAR));
}

void SysFreeString(BSTR text) {
    if (text == nullptr) {
        return;
    }
    liveBstrs.fetch_sub(1, std::memory_order_relaxed);
    std::free(PrefixOf(text));
}

UINT SysStringByteLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    Prefix length;
    std::memcpy(&length, PrefixOf(text), sizeof(length));
    return length;
}

UINT SysStringLen(BSTR text) {
    // A UINT byte length halved always fits a UINT.
    return static_cast<UINT>(SysStringByteLen(text) / sizeof(OLECHAR));
}

}  // extern "C"
