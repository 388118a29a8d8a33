#include "names/file_list.h"

#include <cstring>

#include "names/config_lookup.h"
#include "platform/text_file.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

constexpr size_t kMaxToken = kDataFileNameSize - 1;

bool IsListSeparator(int c) { return c <= 32 || c >= 128; }

}  // namespace

int OpenFileList() {
  RunState& rs = runState;
  // The all-files list is the configuration file itself, whatever names of
  // other case stand beside the one that the configuration name finds.
  const std::string& name = rs.allFiles ? std::string(kConfigFileName) : rs.listFileName;
  rs.openError = OpenTextFile(&rs.listFile, name);
  if (rs.openError != 0) return Fail(kErrOpen);
  return 0;
}

void NextListedFile() {
  RunState& rs = runState;
  ClearString(rs.dataFileName, kDataFileNameSize);
  rs.nameTooLong = 0;
  int c;
  do {
    c = ReadTextChar(&rs.listFile);
    if (c < 0) {
      rs.moreFiles = 0;
      return;
    }
  } while (IsListSeparator(c));
  size_t length = 0;
  while (c >= 0 && !IsListSeparator(c)) {
    if (length == kMaxToken) {
      // A name is never cut: a run longer than a name can be is no name, and
      // its tail no name either. What is past the first bytes is only read.
      while (c >= 0 && !IsListSeparator(c)) c = ReadTextChar(&rs.listFile);
      rs.dataFileName[kLongNameShown] = '\0';
      rs.dataFileNameLength = static_cast<uint16_t>(kLongNameShown);
      rs.nameTooLong = 1;
      return;
    }
    rs.dataFileName[length++] = static_cast<char>(c);
    c = ReadTextChar(&rs.listFile);
  }
  rs.dataFileName[length] = '\0';
  rs.dataFileNameLength = static_cast<uint16_t>(length);

  if (!rs.allFiles) {
    rs.logFileName.clear();
    if (LookUpLogName(rs.dataFileName, &rs.logFileName) == 0) rs.errorCode = kErrNotConfigured;
    return;
  }
  char* equals = strchr(rs.dataFileName, '=');
  if (equals == nullptr) {
    rs.mustDeriveLogName = 1;
    return;
  }
  rs.logFileName.assign(equals + 1);
  *equals = '\0';
  rs.dataFileNameLength = static_cast<uint16_t>(equals - rs.dataFileName);
  rs.mustDeriveLogName = 0;
}

void DeriveLogName() {
  RunState& rs = runState;
  rs.logFileName = DerivedLogName(std::string_view(rs.dataFileName, rs.dataFileNameLength));
}

}  // namespace tamsel
