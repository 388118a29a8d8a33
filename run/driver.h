// The run: banner, command line, then each data file of the run in turn.
#pragma once

namespace tamsel {

// What became of one data file: handled to the end of its log, ended by an
// error, stopped part way by a stop signal, or a listing cut short by a stop
// or a failed output.
enum class FileOutcome { kDone, kError, kStopped, kListingCut };

// Takes listed names until one is configured or the list ends; each name that
// is not configured, and each run refused as a name, is reported and skipped.
void FetchListedFile();

// Handles the data file that dataFileName, logFileName and mustDeriveLogName
// name, from its blank line to its last message, and closes what it opened.
// The run's own state (the position block, the data and key buffers) goes on
// from one data file to the next.
FileOutcome HandleDataFile();

// Runs the program on its arguments and returns the exit status: 0 when no error
// message was printed and all output was written, 1 when one was printed or the
// output failed, 128 plus the signal's number when a stop signal cut the run
// short. The internal-error stops end the process at once with status 255.
int RunTamsel(int argc, const char* const* argv);

}  // namespace tamsel
