// --json: the log as JSON Lines, one object a line: the header, each entry with
// every byte it holds, and last, always, how the log ended. Everything else
// that the run prints goes to standard error.
#include <string>
#include <string_view>

#include "listing/entry_stream.h"
#include "listing/forms.h"
#include "log/log_format.h"
#include "run/run_state.h"

namespace tamsel {

namespace {

template <class Out>
void OpenObjectIn(Out& out) {
  const RunState& rs = runState;
  if (rs.mode != FileList) {
    out.Raw("{");
    return;
  }
  out.Raw("{\"data_file\": ");
  out.String(rs.dataFileName, rs.dataFileNameLength);
  out.Raw(", ");
}

}  // namespace

void OpenObject(JsonWriter& out) { OpenObjectIn(out); }
void OpenObject(BoundedJsonLine& out) { OpenObjectIn(out); }

size_t OpenObjectBound() {
  const RunState& rs = runState;
  return rs.mode != FileList ? 1 : 16 + json::kEscapedSize * rs.dataFileNameLength + 2;
}

void PutEndFields(JsonWriter& out, const LogEnd& end) {
  static constexpr const char* kHow[] = {"\"clean\"", "\"error\"", "\"end entry\"", "\"stopped\""};
  out.Raw("\"end\": ");
  out.Raw(kHow[static_cast<int>(end.kind)]);
  out.Raw(", \"entries\": ");
  out.Number(end.entries);
  const bool error = end.kind == LogEndKind::kError;
  out.Raw(", \"error\": ");
  error ? out.Number(end.error) : out.Null();
  out.Raw(", \"message\": ");
  const std::string_view message = LastDivertedLine();
  message.empty() ? out.Null() : out.String(message);
  out.Raw(", \"offset\": ");
  error ? out.Number(static_cast<int64_t>(end.offset)) : out.Null();
}

void PutNotHandledLine() {
  const RunState& rs = runState;
  {
    JsonWriter out;
    OpenObject(out);
    out.Raw("\"end\": \"error\", \"entries\": 0, \"error\": ");
    // A name refused as one has no error number of its own.
    rs.nameRefused != kNameAccepted ? out.Null() : out.Number(rs.errorCode);
    out.Raw(", \"message\": ");
    const std::string_view message = LastDivertedLine();
    message.empty() ? out.Null() : out.String(message);
    out.Raw(", \"offset\": null}\n");
  }
  ForgetDivertedLine();
}

namespace {

using namespace std::string_view_literals;

// The value of an entry's "name": the operation's name as a JSON string, or
// null; made once, since every entry has one.
std::string_view QuotedName(int16_t code) {
  constexpr int kCodes = 64;
  static const struct Names {
    std::string quoted[kCodes];
    Names() {
      for (int16_t c = 0; c < kCodes; ++c) {
        const char* name = OperationName(c);
        if (name == nullptr) {
          quoted[c] = "null";
          continue;
        }
        quoted[c] = '"';
        quoted[c] += name;
        quoted[c] += '"';
      }
    }
  } names;
  return code >= 0 && code < kCodes ? std::string_view(names.quoted[code]) : "null"sv;
}

class JsonLines final : public EntryForm {
  // Bytes to write in hex; `room` bytes from `at` on may be read.
  struct Field {
    const uint8_t* at;
    size_t size;
    size_t room;
  };
  // An entry wherever it lies.
  struct EntryBytes {
    uint64_t offset;
    uint64_t size;
    int16_t operation;
    int8_t keyNumber;
    int16_t keyLength;
    Field position, data, key, unused, skipped, trailer;
  };

  // Most lines are short: they are put with one look for room.
  static void Put(const EntryPlace& place, const EntryBytes& e) {
    // The names and punctuation, the operation's name, the numbers, and the
    // hex strings.
    constexpr size_t kTextBound = 256 + 8 * kMaxDecimalSize + 6 * (2 + json::kHexSlack);
    const size_t bound = OpenObjectBound() + kTextBound +
                         2 * (e.position.size + e.data.size + e.key.size + e.unused.size +
                              e.skipped.size + e.trailer.size);
    if (bound <= kPrintReserveLimit) {
      BoundedJsonLine out(bound);
      PutIn(out, place, e);
    } else {
      JsonWriter out;
      PutIn(out, place, e);
    }
  }

  template <class Out>
  static void PutIn(Out& out, const EntryPlace& place, const EntryBytes& e) {
    OpenObject(out);
    out.Raw("\"entry\": ");
    out.Number(place.number);
    out.Raw(", \"offset\": ");
    out.Number(static_cast<int64_t>(e.offset));
    out.Raw(", \"size\": ");
    out.Number(static_cast<int64_t>(e.size));
    out.Raw(", \"op\": ");
    out.Number(e.operation);
    out.Raw(", \"name\": ");
    out.Raw(QuotedName(e.operation));
    out.Raw(", \"key_number\": ");
    out.Number(e.keyNumber);
    auto hex = [&out](std::string_view name, const Field& f) {
      out.Raw(name);
      out.Hex(f.at, f.size, f.room);
    };
    hex(", \"position\": "sv, e.position);
    out.Raw(", \"data_length\": ");
    out.Number(static_cast<int64_t>(e.data.size));
    hex(", \"data\": "sv, e.data);
    out.Raw(", \"key_length\": ");
    out.Number(e.keyLength);
    hex(", \"key\": "sv, e.key);
    out.Raw(", \"transaction\": ");
    place.transaction != 0 ? out.Number(place.transaction) : out.Null();
    hex(", \"unused\": "sv, e.unused);
    hex(", \"skipped\": "sv, e.skipped);
    hex(", \"trailer\": "sv, e.trailer);
    out.Raw("}\n");
  }

 public:
  bool PassesUnreadEntries() const override { return false; }
  bool ShowsEveryByte() const override { return true; }

  void Start() override {
    const RunState& rs = runState;
    JsonWriter out;
    OpenObject(out);
    out.Raw("\"log\": ");
    out.String(rs.logFileName);
    out.Raw(", \"magic\": ");
    out.String(rs.logHeader + logformat::kHeaderMagic, sizeof logformat::kMagic);
    // Only this version is accepted.
    out.Raw(", \"version\": \"5.10\", \"header_rest\": ");
    out.Hex(rs.headerRest, rs.headerRestLength);
    out.Raw("}\n");
  }

  void Take(const EntryPlace& place) override {
    const RunState& rs = runState;
    const LogEntry& e = rs.entry;
    const size_t keySize = e.keyLength > 0 ? static_cast<size_t>(e.keyLength) : 0;
    Put(place, EntryBytes{rs.entryOffset,
                          rs.entrySize,
                          e.operation,
                          e.keyNumber,
                          e.keyLength,
                          {e.position, sizeof e.position, sizeof e.position},
                          {rs.data, e.dataLength, sizeof rs.data},
                          {rs.key, keySize, sizeof rs.key},
                          {e.unused, sizeof e.unused, sizeof e.unused},
                          {rs.skipped, rs.skippedLength, rs.skippedLength},
                          {rs.trailer, rs.trailerLength, rs.trailerLength}});
  }

  bool TakesBuffered() const override { return true; }

  // Entries are written from where they lie in the read-ahead buffer, but for
  // one whose trailer is not all there.
  int64_t TakeBuffered(EntryStream& stream, int64_t first, int64_t count) override {
    return stream.TakeBuffered(
        first, count, [this](const EntryPlace& place, const logreader::BufferedEntry& e) {
          if (!e.trailerRead()) return false;
          auto field = [&e](const uint8_t* at, size_t size) {
            return Field{at, size, static_cast<size_t>(e.bufferEnd - at)};
          };
          Put(place, EntryBytes{e.offset, e.size(), e.operation(), e.keyNumber(), e.keyLength,
                                field(e.position(), logformat::kPositionSize),
                                field(e.data(), e.dataLength), field(e.key(), e.keySize()),
                                field(e.at + logformat::kHeadUnused, logformat::kHeadUnusedSize),
                                field(e.at + logformat::kHeadSize, e.skipLength),
                                field(e.trailer(), logformat::kTrailerSize)});
          return true;
        });
  }

  // No count line and no success line: standard output holds only JSON.
  void Summarize(const LogEnd&) override {}
  void Succeed() override {}

  void Close(const LogEnd& end) override {
    {
      JsonWriter out;
      OpenObject(out);
      PutEndFields(out, end);
      out.Raw("}\n");
    }
    ForgetDivertedLine();
  }

  void NotHandled() override { PutNotHandledLine(); }
};

}  // namespace

EntryForm& JsonLinesForm() {
  static JsonLines form;
  return form;
}

}  // namespace tamsel
