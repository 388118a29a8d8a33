// The run: banner, command line, then each data file of the run in turn.
#pragma once

namespace tamsel {

// Runs the program on its arguments and returns the exit status: 0 when no error
// message was printed and all output was written, 1 when one was printed or the
// output failed, 128 plus the signal's number when a stop signal cut the run
// short. The internal-error stops end the process at once with status 255.
int RunTamsel(int argc, const char* const* argv);

}  // namespace tamsel
