#include "run/command_line.h"

#include <cstring>
#include <new>

#include "names/config_lookup.h"
#include "platform/letters.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

constexpr const char* kAllFilesList = "/klog/klog.cfg";

bool IsLetter(char c, char lower) { return UpperCaseLetter(c) == UpperCaseLetter(lower); }

}  // namespace

int ParseCommandLine(int argc, const char* const* argv) {
  RunState& rs = runState;
  ClearString(rs.dataFileName, kDataFileNameSize);
  if (argc < 2 || argc > 4) return Fail(kErrUsage);
  const char* first = argv[1];
  // Neither the data file name nor the list file name is ever shortened.
  if (strlen(first) >= kDataFileNameSize) return Fail(kErrUsage);
  rs.allFiles = 0;

  const char* name;
  if (first[0] == '/') {
    if (!IsLetter(first[1], 'a')) return Fail(kErrUsage);
    rs.mode = FileList;
    rs.listFileName = kAllFilesList;
    rs.allFiles = 1;
    name = kAllFilesList;
  } else if (first[0] == '@') {
    rs.mode = FileList;
    rs.listFileName = first + 1;
    name = first + 1;
  } else {
    rs.mode = SingleFile;
    rs.logFileName.clear();
    if (LookUpLogName(first, &rs.logFileName) == 0) return Fail(kErrNotConfigured);
    rs.mustDeriveLogName = 0;
    name = first;
  }
  size_t length = strlen(name);
  memcpy(rs.dataFileName, name, length + 1);
  rs.dataFileNameLength = static_cast<uint16_t>(length);

  rs.ownerName.reset();
  rs.ownerNameLength = 0;
  rs.action = RollForward;
  bool sawListing = false;
  bool sawOwner = false;
  for (int i = 2; i < argc; ++i) {
    const char* option = argv[i];
    if (option[0] != '/') return Fail(kErrUsage);
    if (IsLetter(option[1], 'l')) {
      if (sawListing) return Fail(kErrUsage);
      sawListing = true;
      rs.action = Listing;
    } else if (IsLetter(option[1], 'o')) {
      if (option[2] != ':' || sawOwner) return Fail(kErrUsage);
      sawOwner = true;
      const char* owner = option + 3;
      size_t ownerLength = strlen(owner);
      // The open hands the record manager the owner name and a NUL in the data
      // buffer; a longer name would not fit, and is never shortened.
      if (ownerLength > kMaxOwnerNameLength) return Fail(kErrUsage);
      if (ownerLength > 0) {
        char* storage = new (std::nothrow) char[ownerLength];
        if (storage == nullptr) StopProgram(kOutOfMemory);
        memcpy(storage, owner, ownerLength);
        rs.ownerName.reset(storage);
      }
      rs.ownerNameLength = static_cast<uint16_t>(ownerLength);
    } else {
      return Fail(kErrUsage);
    }
  }
  return 0;
}

}  // namespace tamsel
