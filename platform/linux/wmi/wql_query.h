// The WQL event queries that the process event provider answers:
//   SELECT * FROM __InstanceCreationEvent|__InstanceDeletionEvent WITHIN n
//   WHERE TargetInstance ISA 'Win32_Process'
// Keywords and class names in any case, any whitespace between the words,
// either quote around the class name, n a positive number of seconds.
#pragma once

#include "wmi/process_record.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::wmi {

struct EventQuery {
    ProcessEventKind kind;
    uint32_t withinMs;  // polling interval asked for, at least 1 ms
};

// Empty when the text is not such a query.
std::optional<EventQuery> ParseEventQuery(std::u16string_view text);

}  // namespace platform::wmi
