// The data files of a list run: the tokens of a list file, or the entries of the
// configuration file itself.
#pragma once

namespace tamsel {

// Opens the list into listFile: the file listFileName names, or with /a the
// configuration file by its own name. Returns 0, or -1 with errorCode 2 and
// openError.
int OpenFileList();

// Reads the next data file name into dataFileName and sets logFileName or
// mustDeriveLogName; clears moreFiles at the end of the list; sets errorCode 8
// for a listed data file that the configuration file does not name. A run
// between blanks that is too long to be a name, or that holds a byte above 127
// beside name bytes, is skipped whole: it sets nameRefused and leaves its
// first bytes in dataFileName, up to kLongNameShown and one more.
void NextListedFile();

// Fills logFileName from dataFileName.
void DeriveLogName();

}  // namespace tamsel
