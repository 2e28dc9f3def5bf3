#include "os/host_os.h"

#include <platform/text.h>

#include <pthread.h>

namespace rix::os {

std::tm UtcCalendarTime(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    return utc;
}

// Linux keeps 15 bytes of a thread's name; the cut never splits a UTF-8 sequence.
void NameCurrentThread(LPCWSTR name) {
    std::string utf8 = platform::Utf8FromWide(name);
    size_t length = utf8.size() < 15 ? utf8.size() : 15;
    while (length > 0 && length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
        --length;
    }
    utf8.resize(length);
    pthread_setname_np(pthread_self(), utf8.c_str());
}

}  // namespace rix::os
