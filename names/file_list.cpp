#include "names/file_list.h"

#include <algorithm>
#include <cstring>

#include "names/config_lookup.h"
#include "platform/host.h"
#include "platform/text_file.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

constexpr size_t kMaxToken = kDataFileNameSize - 1;

// What ends a run of a list: control characters and the blank. The bytes
// above 127 end nothing: a run that holds one beside a name byte is refused.
bool IsBlank(int c) { return c <= 32; }
bool IsHighByte(int c) { return c >= 128; }

// Below a root folder of its own, the record manager is handed the data
// file's Linux path, which must fit its call as a name does.
void TakeDataFilePath() {
  RunState& rs = runState;
  rs.dataFilePath.clear();
  if (rs.rootOption == nullptr) return;
  (void)TheHost().LinuxPath(rs.dataFileName, &rs.dataFilePath);
  if (rs.dataFilePath.size() >= kDataFileNameSize) rs.nameRefused = kNamePathTooLong;
}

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
  rs.nameRefused = kNameAccepted;
  int c;
  for (;;) {
    do {
      c = ReadTextChar(&rs.listFile);
      if (c < 0) {
        rs.moreFiles = 0;
        return;
      }
    } while (IsBlank(c));
    // The whole run up to the next blank is read, whatever it turns out to be:
    // a name is never split, so neither a byte above 127 nor the limit of a
    // name's length ends it.
    size_t length = 0;   // bytes kept in dataFileName
    size_t nameRow = 0;  // name bytes in a row so far
    bool hasNameByte = false;
    bool hasHighByte = false;
    bool tooLong = false;
    while (c >= 0 && !IsBlank(c)) {
      if (IsHighByte(c)) {
        hasHighByte = true;
        nameRow = 0;
      } else {
        hasNameByte = true;
        tooLong = tooLong || ++nameRow > kMaxToken;
      }
      if (length < kMaxToken) rs.dataFileName[length++] = static_cast<char>(c);
      c = ReadTextChar(&rs.listFile);
    }
    // Bytes above 127 alone only stand between names.
    if (!hasNameByte) continue;
    if (tooLong || hasHighByte) {
      // Reported by its first bytes, one more than are shown, so that the
      // message can tell whether there is more.
      length = std::min(length, kLongNameShown + 1);
      rs.dataFileName[length] = '\0';
      rs.dataFileNameLength = static_cast<uint16_t>(length);
      rs.nameRefused = tooLong ? kNameTooLong : kNameWithHighByte;
      return;
    }
    rs.dataFileName[length] = '\0';
    rs.dataFileNameLength = static_cast<uint16_t>(length);
    break;
  }

  if (!rs.allFiles) {
    rs.logFileName.clear();
    if (LookUpLogName(rs.dataFileName, &rs.logFileName) == 0) {
      rs.errorCode = kErrNotConfigured;
      return;
    }
  } else if (char* equals = strchr(rs.dataFileName, '='); equals == nullptr) {
    rs.mustDeriveLogName = 1;
  } else {
    rs.logFileName.assign(equals + 1);
    *equals = '\0';
    rs.dataFileNameLength = static_cast<uint16_t>(equals - rs.dataFileName);
    rs.mustDeriveLogName = 0;
  }
  TakeDataFilePath();
}

void DeriveLogName() {
  RunState& rs = runState;
  rs.logFileName = DerivedLogName(std::string_view(rs.dataFileName, rs.dataFileNameLength));
}

}  // namespace tamsel
