// The run: banner, command line, then each data file of the run in turn.
#pragma once

namespace tamsel {

// Runs the program on its arguments and returns the exit status: 0 when no error
// message was printed, 1 when one was. The internal-error stops end the process
// at once with status 255.
int RunTamsel(int argc, const char* const* argv);

}  // namespace tamsel
