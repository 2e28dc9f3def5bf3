// An acquisition run over the systems under a configuration root, and the
// thread that ticks each running system. The entry points apply these to the
// library's root; tests apply them to their own.
#pragma once

#include <rix/rix_api.h>

class CStatusSystem;

// Gives every valid and active system with modules its base period, prepares
// its active modules, starts the process watch for a started system with
// process modules, and resets its stop event.
void PrepareSystems(CNode& root);
// Starts one acquisition thread for every valid and active system with a
// nonzero base period that is not running already.
void StartSystems(CNode& root);
// Ends the process watch, empties the watch list and stops every thread,
// waiting for each to end before its handle is closed.
void StopSystems(CNode& root);

// Stops the run first when any system's thread is still running, so that a
// tree is never dropped or replaced under a ticking thread. Does nothing
// otherwise.
void StopSystemsStillRunning(CNode& root);

// The system at `index` of the root, or null past the end.
CStatusSystem* SystemAt(CNode& root, WORD index);
