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

// What `after` holds more of than `before`, kind by kind (kinds that shrank
// or stayed are left out).
HandleKinds Growth(const HandleKinds& before, const HandleKinds& after);

// `growth` less what `allowed` grants of each kind; kinds at or under their
// grant are left out.
HandleKinds Beyond(const HandleKinds& growth, const HandleKinds& allowed);

// "2 x Key \REGISTRY\..., 1 x Event", or "none".
std::string Describe(const HandleKinds& kinds);

}  // namespace test_windows
