/*
 * Reads the listing options that begin with two dashes into runState: the form of the output and
 * the filter that narrows its entries. ResetLongOptions must run before the first TakeLongOption,
 * which finds the argument in one table, refuses a repeat and hands the value to the reader for
 * its kind. CheckLongOptions comes after the last argument, because it weighs the filters against
 * the final action. A refusal with a detail leaves argument and detail in runState, where
 * LongOptionReasonLine picks them up.
 */
#include "run/long_options.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "listing/consumer.h"
#include "replay/kvncall.h"
#include "run/messages.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

enum class Long {
  kJson,
  kStats,
  kOp,
  kKeyNumber,
  kTransaction,
  kPosition,
  kContains,
  kContainsHex
};

struct LongOption {
  Long option;
  const char* name;
  // False has a second effect: TakeLongOption makes the run a listing for such an option.
  bool takesValue;
  bool filter;
};
// An option's index here is its bit in longOptionsGiven: --op, at index 2, has bit 4.
constexpr LongOption kLongOptions[] = {
    {Long::kJson, "--json", false, false},
    {Long::kStats, "--stats", false, false},
    {Long::kOp, "--op", true, true},
    {Long::kKeyNumber, "--key-number", true, true},
    {Long::kTransaction, "--transaction", true, true},
    {Long::kPosition, "--position", true, true},
    {Long::kContains, "--contains", true, true},
    {Long::kContainsHex, "--contains-hex", true, true},
};
constexpr size_t kLongOptionCount = sizeof kLongOptions / sizeof kLongOptions[0];

// Compares the whole name up to the first '=', so "--contains-hex=41" is never taken for
// --contains.
const LongOption* Find(std::string_view argument) {
  const std::string_view name = argument.substr(0, argument.find('='));
  for (const LongOption& o : kLongOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// Keeps the pointer `argument`, not a copy, so the text must live until the message is printed.
int Refuse(const char* argument, std::string why) {
  RunState& rs = runState;
  rs.usageReason = kUsageLongOption;
  rs.usageArgument = argument;
  rs.usageDetail = std::move(why);
  return Fail(kErrUsage);
}

// A decimal number from `low` to `high`, with a '-' before a negative one.
bool ParseNumber(std::string_view text, int64_t low, int64_t high, int64_t* value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return false;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, so the sum cannot overflow: after 922337203685477580 a 7 still
    // fits and an 8 is refused.
    if (magnitude > (INT64_MAX - (c - '0')) / 10) return false;
    magnitude = magnitude * 10 + (c - '0');
  }
  *value = negative ? -magnitude : magnitude;
  return *value >= low && *value <= high;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal digits, two a byte, into `bytes`; the reason when they are not.
bool ParseHex(std::string_view text, std::string* bytes, std::string* why) {
  if (text.empty()) {
    *why = "no hexadecimal digits";
    return false;
  }
  // An even length also keeps text[i + 1] below within the text.
  if (text.size() % 2 != 0) {
    *why = "an odd number of hexadecimal digits: two make a byte";
    return false;
  }
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      why->assign(1, '\'');
      why->push_back(high < 0 ? text[i] : text[i + 1]);
      why->append("' is not a hexadecimal digit");
      return false;
    }
    bytes->push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

std::string OperationNames() {
  std::string names;
  for (const kvncall::NamedOperation& named : kvncall::kOperationNames) {
    if (!names.empty()) names += ", ";
    names += named.name;
  }
  return names;
}

// Takes names and numeric codes mixed, separated by commas. A trailing comma, as in "2,", leaves
// an empty last item, which is refused.
int TakeOperations(const char* argument, std::string_view list) {
  EntryFilter& filter = runState.filter;
  filter.byOperation = true;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (item.empty()) return Refuse(argument, "an empty operation in the list");
    int64_t code = 0;
    if (ParseNumber(item, INT16_MIN, INT16_MAX, &code)) {
      filter.SelectOperation(static_cast<int16_t>(code));
    } else {
      // A number outside 16 bits, such as 40000, also gets here and is refused as an unknown name.
      const kvncall::NamedOperation* found = nullptr;
      for (const kvncall::NamedOperation& named : kvncall::kOperationNames) {
        if (item == named.name) found = &named;
      }
      if (found == nullptr) {
        return Refuse(argument, "unknown operation '" + std::string(item) + "': the names are " +
                                    OperationNames() +
                                    ", and a code is a number from -32768 to 32767");
      }
      filter.SelectOperation(found->code);
    }
    if (comma == std::string_view::npos) return 0;
    list.remove_prefix(comma + 1);
  }
}

int TakeValue(const LongOption& o, const char* argument, std::string_view value) {
  RunState& rs = runState;
  EntryFilter& filter = rs.filter;
  int64_t number = 0;
  std::string why;
  switch (o.option) {
    case Long::kJson:
    case Long::kStats:
      break;
    case Long::kOp:
      return TakeOperations(argument, value);
    case Long::kKeyNumber:
      if (!ParseNumber(value, INT8_MIN, INT8_MAX, &number)) {
        return Refuse(argument, "a key number is a number from -128 to 127");
      }
      filter.byKeyNumber = true;
      filter.keyNumber = static_cast<int8_t>(number);
      return 0;
    case Long::kTransaction:
      // Starts at 1 because 0 in filter.transaction means that no transaction was asked for.
      if (!ParseNumber(value, 1, INT64_MAX, &number)) {
        return Refuse(argument, "an entry is a number from 1 to 9223372036854775807");
      }
      filter.transaction = number;
      return 0;
    case Long::kPosition: {
      std::string bytes;
      // The exact length makes the memcpy below fill the position fully. The bytes keep the order
      // written: "0000012c" gives 00 00 01 2c.
      if (value.size() != 2 * sizeof filter.position) {
        return Refuse(argument, "a position is 8 hexadecimal digits, its 4 bytes in file order");
      }
      if (!ParseHex(value, &bytes, &why)) return Refuse(argument, why);
      filter.byPosition = true;
      memcpy(filter.position, bytes.data(), sizeof filter.position);
      return 0;
    }
    case Long::kContains:
      // An empty filter.contains stands for no text search, so an empty value could not be told
      // from a missing option.
      if (value.empty()) return Refuse(argument, "an empty text is in every entry");
      filter.contains.assign(value);
      return 0;
    case Long::kContainsHex:
      if (!ParseHex(value, &filter.containsHex, &why)) return Refuse(argument, why);
      return 0;
  }
  return 0;
}

}  // namespace

// Goes by the name alone: "--op" and "--json=1" pass here, and TakeLongOption then refuses them
// with a fitting reason.
bool IsListingOption(const char* argument) {
  return argument[0] == '-' && argument[1] == '-' && Find(argument) != nullptr;
}

// Leaves the action alone; ParseCommandLine sets that to RollForward itself before the options are
// read.
void ResetLongOptions() {
  RunState& rs = runState;
  rs.jsonForm = false;
  rs.statsForm = false;
  rs.filter = EntryFilter{};
  rs.longOptionsGiven = 0;
  rs.firstFilter = nullptr;
}

int TakeLongOption(const char* argument) {
  RunState& rs = runState;
  const LongOption* o = Find(argument);
  if (o == nullptr) return Refuse(argument, "unknown option");
  const uint16_t bit = static_cast<uint16_t>(1u << (o - kLongOptions));
  static_assert(kLongOptionCount <= 16);
  // A repeat is refused even with another value, so several operations go into one --op list.
  if ((rs.longOptionsGiven & bit) != 0) {
    rs.usageReason = kUsageTwice;
    rs.usageArgument = argument;
    return Fail(kErrUsage);
  }
  rs.longOptionsGiven |= bit;
  // The first '=' ends the name, and later ones belong to the value: "--contains=a=b" looks for
  // "a=b".
  const char* equals = strchr(argument, '=');
  if (o->takesValue && equals == nullptr) {
    return Refuse(argument, std::string("needs a value: ") + o->name + "=...");
  }
  if (!o->takesValue && equals != nullptr) return Refuse(argument, "takes no value");
  if (o->filter) {
    rs.filter.any = true;
    // Kept so that CheckLongOptions can name an argument when the run turns out to be no listing.
    if (rs.firstFilter == nullptr) rs.firstFilter = argument;
  }
  if (o->option == Long::kJson) rs.jsonForm = true;
  if (o->option == Long::kStats) rs.statsForm = true;
  // Both are listings: they read the log and never open the data file.
  if (!o->takesValue) rs.action = Listing;
  return TakeValue(*o, argument, equals != nullptr ? std::string_view(equals + 1) : "");
}

// Cannot be decided while options are still being taken, since "--op=2 /l" is valid although the
// filter precedes the /l.
int CheckLongOptions() {
  RunState& rs = runState;
  if (rs.filter.any && rs.action != Listing) {
    return Refuse(rs.firstFilter,
                  "a filter is for a listing (/l, --json or --stats): a roll forward "
                  "re-issues the whole log, never a part of it");
  }
  return 0;
}

// Looks at the raw arguments because RunTamsel must decide on the banner before ParseCommandLine
// has set jsonForm. It starts at index 2, as the first argument names the data.
bool AsksForJson(int argc, const char* const* argv) {
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

std::string LongOptionReasonLine() {
  const RunState& rs = runState;
  // The detail may quote the argument's parts: it too stays on one line.
  std::string detail = rs.usageDetail;
  for (char& c : detail) c = OnOneLine(c);
  return "tamsel: " + ShownArgument(rs.usageArgument != nullptr ? rs.usageArgument : "") + ": " +
         detail + "\n";
}

}  // namespace tamsel
