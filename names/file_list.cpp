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
  if (!OpenTextFile(&rs.listFile, name, &rs.openError)) {
    rs.errorCode = kErrOpen;
    return -1;
  }
  return 0;
}

void NextListedFile() {
  RunState& rs = runState;
  ClearString(rs.dataFileName, kDataFileNameSize);
  int c;
  do {
    c = ReadTextChar(&rs.listFile);
    if (c < 0) {
      rs.moreFiles = 0;
      return;
    }
  } while (IsListSeparator(c));
  // A longer run of bytes gives a token of its first 255, loses the 256th and
  // goes on as the next token.
  size_t length = 0;
  while (c >= 0 && !IsListSeparator(c) && length < kMaxToken) {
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
