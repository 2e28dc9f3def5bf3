// The calling process's open handles counted by kind: the object's type and,
// except for files, its name ("Key \REGISTRY\Machine\Software\Classes"), so
// that a test of leaked handles says what was left and can tell one kind
// from another.
#pragma once

#include <map>
#include <string>

namespace test_windows {

// Kind -> number of open handles of that kind.
using HandleKinds = std::map<std::string, long>;

HandleKinds OpenHandleKinds();

// What `counts` holds more of than `baseline`, kind by kind: the growth from
// `baseline` to `counts`, or what a growth has beyond an allowance (kinds at
// or under the baseline are left out).
HandleKinds Excess(const HandleKinds& counts, const HandleKinds& baseline);

// "2 x Key \REGISTRY\..., 1 x Event", or "none".
std::string Describe(const HandleKinds& kinds);

}  // namespace test_windows
