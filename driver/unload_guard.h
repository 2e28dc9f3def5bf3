// Ends a run and drops the tree at library unload, if the host left them,
// while the shared context that the nodes use on their way out still exists.
#pragma once

// Called by every new system, right after it has taken the shared context:
// the guard is then constructed after the context and so destroyed before it.
void DropTreeBeforeContextAtUnload();
