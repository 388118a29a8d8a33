// The configuration file, \KLOG\KLOG.CFG: entries DATAFILE=LOGFILE separated by
// white space, DATAFILE in normalised form.
#pragma once

#include <string>
#include <string_view>

namespace tamsel {

// The configuration file's name; the all-files list reaches the same file.
constexpr const char* kConfigFileName = "\\KLOG\\KLOG.CFG";
// The other two spellings of it, made from that name: the all-files list's,
// with slashes in lower case ("/klog/klog.cfg"), and the Linux one that lines
// on standard error show, with slashes ("/KLOG/KLOG.CFG").
const std::string& ConfigFileListName();
const std::string& ConfigFileLinuxName();

// True for the bytes that separate entries of the configuration file.
inline bool IsConfigSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// The log file name of a data file that the configuration file names without
// one: the name with its extension (a dot and up to three characters) replaced
// by ".log", or with ".log" appended.
std::string DerivedLogName(std::string_view dataFileName);

// Finds the entry for the data file `name`, written as the user wrote it. Returns
// 1 and the entry's log file name in *logFileName, or 0 (no entry, or no
// readable configuration file, whose errno is then in runState.configError)
// leaving *logFileName as it was. The configuration file is read again whenever
// its stamp does not vouch for the copy that the last read made (see
// CopyStillHolds), so every change of it is seen.
int LookUpLogName(std::string_view name, std::string* logFileName);

}  // namespace tamsel
