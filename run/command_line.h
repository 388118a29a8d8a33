// Reading the command line at the start of a run.
#pragma once

namespace tamsel {

// Sets the run's mode, action, owner name, entry range and first names from the arguments
// (the program's name first); in single-file mode it also finds the data file's
// log in the configuration file. Returns 0, or -1 with errorCode 1 (usage) or 8
// (the data file is not configured).
int ParseCommandLine(int argc, const char* const* argv);

}  // namespace tamsel
