// A list run on several worker processes (--jobs=N): the workers, the hand-out
// of the data files, and the report put together in list order.
#pragma once

namespace tamsel {

// Runs the list of the command line on runState.jobs worker processes, once the
// banner is printed and the command line read, and returns the exit status as
// RunTamsel does. Each worker is a copy of this process made before any log is
// opened or the record manager called; each handles its data files as a run
// in one process does, one after another, and carries its state from one to
// the next. Standard output and standard error are those of a run in one
// process over the same list whenever every data file ends the same way.
int RunOnWorkers();

}  // namespace tamsel
