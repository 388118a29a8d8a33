// Re-issuing a log through the record manager: open the data file, apply each
// entry as logged, abort what the log left unfinished, close.
#pragma once

#include <cstdint>

namespace tamsel {

// Every call of the record manager goes through here, with the key length of
// the call interface.
int16_t CallRecordManager(int16_t operation, void* positionBlock, void* dataBuffer,
                          uint16_t* dataLength, void* keyBuffer, int16_t keyNumber);

// Opens dataFileName with the owner name of the command line; when the record
// manager asks for another, prompts once for it. Sets dataFileOpen, or errorCode 7.
// A stop signal at the prompt sets stopSignal and leaves the data file unopened,
// with no error and no further call.
void OpenDataFile();

// Re-issues the current entry (after repositioning for updates and deletes).
// Sets errorCode 7 when the record manager refuses.
void ApplyEntry();

// Aborts an unfinished transaction and closes the data file, printing the
// message of each refusal at once; for a transaction that the end entry cut
// (endCutTransaction), first whether the abort undid it.
void FinishDataFile();

}  // namespace tamsel
