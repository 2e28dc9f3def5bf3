// The check that every test of every suite gets from the shared test main:
// after a test (and its fixture) has ended, as many platform handles, COM
// objects and BSTRs are alive as before it began. Where the platform layer has
// no such counters, the check is not installed.
#pragma once

#include <gtest/gtest.h>

namespace test_support {

// Adds the check to `listeners`; does nothing where the counters do not exist.
void InstallLeakCheck(::testing::TestEventListeners& listeners);

// A record that by design lives as long as the process and is made by
// whichever test first needs it (the plug-in's shared context). The check
// calls `ensureAndCount` at the end of a test until the record exists: it makes
// the record if no test did and returns how many COM objects of the runtime the
// record holds, which are then not counted as the test's leak.
void RegisterProcessWideRecord(long (*ensureAndCount)());

}  // namespace test_support
