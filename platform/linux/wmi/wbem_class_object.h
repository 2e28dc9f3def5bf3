// The WMI objects that the event provider delivers: Win32_Process instances and
// the __InstanceCreationEvent / __InstanceDeletionEvent objects that carry them.
#pragma once

#include "wmi/process_record.h"

#include <platform/com_ptr.h>
#include <platform/windows_api.h>

namespace platform::wmi {

// A Win32_Process instance with "Name", "ProcessId", "ParentProcessId",
// "ExecutablePath" (VT_NULL when unknown), "Handle", "Caption" and "__CLASS".
// Null when out of memory.
com_ptr<IWbemClassObject> MakeProcessInstance(const ProcessRecord& process);

// An event of `kind` whose "TargetInstance" is `target`; null when out of memory.
com_ptr<IWbemClassObject> MakeInstanceEvent(ProcessEventKind kind, IWbemClassObject* target);

}  // namespace platform::wmi
