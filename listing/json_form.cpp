// --json: the log as JSON Lines, one object a line: the header, each entry with
// every byte it holds, and last, always, how the log ended. Everything else
// that the run prints goes to standard error.
#include <string_view>

#include "listing/forms.h"
#include "log/log_format.h"
#include "run/run_state.h"

namespace tamsel {

void OpenObject(JsonWriter& out) {
  const RunState& rs = runState;
  if (rs.mode != FileList) {
    out.Raw("{");
    return;
  }
  out.Raw("{\"data_file\": ");
  out.String(rs.dataFileName, rs.dataFileNameLength);
  out.Raw(", ");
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

class JsonLines final : public EntryForm {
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
    JsonWriter out;
    OpenObject(out);
    out.Raw("\"entry\": ");
    out.Number(place.number);
    out.Raw(", \"offset\": ");
    out.Number(static_cast<int64_t>(rs.entryOffset));
    out.Raw(", \"size\": ");
    out.Number(static_cast<int64_t>(rs.entrySize));
    out.Raw(", \"op\": ");
    out.Number(e.operation);
    out.Raw(", \"name\": ");
    if (const char* name = OperationName(e.operation)) {
      out.String(name);
    } else {
      out.Null();
    }
    out.Raw(", \"key_number\": ");
    out.Number(e.keyNumber);
    out.Raw(", \"position\": ");
    out.Hex(e.position, sizeof e.position);
    out.Raw(", \"data_length\": ");
    out.Number(e.dataLength);
    out.Raw(", \"data\": ");
    out.Hex(rs.data, e.dataLength, sizeof rs.data);
    out.Raw(", \"key_length\": ");
    out.Number(e.keyLength);
    out.Raw(", \"key\": ");
    out.Hex(rs.key, e.keyLength > 0 ? static_cast<size_t>(e.keyLength) : 0, sizeof rs.key);
    out.Raw(", \"transaction\": ");
    place.transaction != 0 ? out.Number(place.transaction) : out.Null();
    out.Raw(", \"unused\": ");
    out.Hex(e.unused, sizeof e.unused);
    out.Raw(", \"skipped\": ");
    out.Hex(rs.skipped, rs.skippedLength);
    out.Raw(", \"trailer\": ");
    out.Hex(rs.trailer, rs.trailerLength);
    out.Raw("}\n");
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
