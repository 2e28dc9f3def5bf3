// WQL event queries: any UTF-16 text is either one of the two process event
// queries with a positive interval, or refused.
#include "wmi/wql_query.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    const auto query = platform::wmi::ParseEventQuery(text);
    if (query && query->withinMs == 0) {
        std::abort();
    }
    return 0;
}
