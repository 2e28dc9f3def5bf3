// Conversions between UTF-8 and the platform's UTF-16 WCHAR text, shared by the
// host library, the platform provider and status-host. Invalid input becomes
// U+FFFD; nothing here throws except for allocation failure.
#pragma once

#include <platform/windows_api.h>

#include <string>
#include <string_view>

namespace platform {

using WideString = std::basic_string<WCHAR>;
using WideStringView = std::basic_string_view<WCHAR>;

WideString WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(WideStringView wide);
std::string Utf8FromWide(const WCHAR* wide);  // null gives ""

// Appends the decimal digits of `number` to `text`.
void AppendDecimal(WideString& text, unsigned long long number);

}  // namespace platform
