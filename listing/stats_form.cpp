// --stats: a summary of the log, for people as a table, with --json as one
// object: entries and data bytes by operation, the transactions, how the log
// ended; over a list, one for each data file and a total.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "listing/entry_stream.h"
#include "listing/forms.h"
#include "replay/kvncall.h"
#include "run/run_state.h"

namespace tamsel {
namespace {

// Counts a log entry by entry and turns the counts into a table or a JSON object when the log
// ends. Start clears the log's tally, and Take and TakeBuffered both feed Count. Summarize, or
// else Close, calls Finish, which settles the counts and adds them to a second tally. That one is
// never cleared, and EndRun shows it after a list.
constexpr int kCodes = 65536;

// Shifts a code so that the smallest lands at 0: -32768 gives 0, 0 gives 32768, 32767 gives 65535.
// Walking the indexes upwards thus visits the codes in numeric order, negative ones first.
constexpr unsigned Index(int16_t code) { return static_cast<unsigned>(code + 32768); }
constexpr int16_t Code(unsigned index) {
  return static_cast<int16_t>(static_cast<int>(index) - 32768);
}

// No initializers: the forms live in static storage, zero from the start, and
// only the counts of the codes that occur are ever touched, so that the pages
// of the others are never made resident.
struct Counts {
  int64_t entries;
  int64_t dataBytes;
};

// A transaction as the summary names it: its begin entry and its size.
struct TransactionSize {
  std::string dataFile;  // over a list only
  int64_t begin = 0;     // 0: none yet
  // Entries in a longest transaction, data bytes in a largest one.
  int64_t count = 0;
};

// The counts of one log, or of all the logs of a run. Only the codes that
// occur are visited when the counts are shown or cleared.
struct Tally {
  Counts byCode[kCodes];
  bool seen[kCodes];
  int64_t entries = 0;
  int64_t dataBytes = 0;
  int64_t begun = 0, ended = 0, aborted = 0, replaced = 0, open = 0;
  TransactionSize longest, largest;
  int64_t dataFiles = 0;

  void Count(int16_t code, int64_t count, int64_t bytes) {
    CountByCode(code, count, bytes);
    entries += count;
    dataBytes += bytes;
  }
  // Leaves the totals to AddUpTotals: a total added to for each entry would
  // make each entry wait for the one before.
  void CountByCode(int16_t code, int64_t count, int64_t bytes) {
    Counts& c = byCode[Index(code)];
    seen[Index(code)] = true;
    c.entries += count;
    c.dataBytes += bytes;
  }
  // Recomputes both totals from zero, so a repeated call changes nothing. Until it runs, they lack
  // what CountByCode took in.
  void AddUpTotals() {
    entries = dataBytes = 0;
    for (unsigned i = 0; i < kCodes; ++i) {
      if (!seen[i]) continue;
      entries += byCode[i].entries;
      dataBytes += byCode[i].dataBytes;
    }
  }
  void Clear() {
    for (unsigned i = 0; i < kCodes; ++i) {
      if (!seen[i]) continue;
      byCode[i] = Counts{};
      seen[i] = false;
    }
    entries = dataBytes = begun = ended = aborted = replaced = open = 0;
    longest = largest = TransactionSize{};
    dataFiles = 0;
  }
  // The first of the greatest is kept.
  static void KeepGreater(TransactionSize* best, const TransactionSize& candidate) {
    // The first real transaction is taken even with count 0, as when it has no data bytes. After
    // that the comparison is strict: of counts 5, 7, 7 the earlier 7 stays.
    if (candidate.begin != 0 && (best->begin == 0 || candidate.count > best->count)) {
      *best = candidate;
    }
  }
  // The totals grow from the other tally's counts by code, not from its totals. In a tie the
  // transaction already held wins, so over a list the earlier data file is named.
  void Add(const Tally& other) {
    for (unsigned i = 0; i < kCodes; ++i) {
      if (other.seen[i]) Count(Code(i), other.byCode[i].entries, other.byCode[i].dataBytes);
    }
    begun += other.begun;
    ended += other.ended;
    aborted += other.aborted;
    replaced += other.replaced;
    open += other.open;
    KeepGreater(&longest, other.longest);
    KeepGreater(&largest, other.largest);
    dataFiles += other.dataFiles;
  }
};

std::string Share(int64_t part, int64_t whole) {
  char text[16];
  // The factor 100.0 makes this a division of doubles: 1 of 3 gives 33.3%. A whole of 0 gives 0.0%
  // instead of a division by zero.
  snprintf(text, sizeof text, "%.1f%%", whole > 0 ? 100.0 * part / whole : 0.0);
  return text;
}

void PrintTable(const Tally& t) {
  PrintFormat(" %-16s %6s %11s %7s %15s %7s\n", "OPERATION", "CODE", "ENTRIES", "SHARE",
              "DATA BYTES", "SHARE");
  for (unsigned i = 0; i < kCodes; ++i) {
    if (!t.seen[i]) continue;
    const Counts& c = t.byCode[i];
    const char* name = OperationName(Code(i));
    PrintFormat(" %-16s %6d %11" PRId64 " %7s %15" PRId64 " %7s\n", name != nullptr ? name : "-",
                Code(i), c.entries, Share(c.entries, t.entries).c_str(), c.dataBytes,
                Share(c.dataBytes, t.dataBytes).c_str());
  }
  PrintFormat(" %-16s %6s %11" PRId64 " %7s %15" PRId64 " %7s\n", "total", "", t.entries,
              Share(t.entries, t.entries).c_str(), t.dataBytes,
              Share(t.dataBytes, t.dataBytes).c_str());
  PrintFormat("\n Transactions: %" PRId64 " begun, %" PRId64 " ended, %" PRId64 " aborted, %" PRId64
              " replaced, %" PRId64 " open at the end of the log\n",
              t.begun, t.ended, t.aborted, t.replaced, t.open);
  auto in = [](const TransactionSize& s) { return s.dataFile.empty() ? "" : " in "; };
  // EndTransaction offers the same transaction to both records, so either both have a begin entry
  // or neither has, and one test does for the two.
  if (t.longest.begin == 0) {
    Print(" Longest transaction: none\n Largest transaction: none\n");
  } else {
    PrintFormat(" Longest transaction: begun at entry %" PRId64 "%s%s, %" PRId64 " entries\n",
                t.longest.begin, in(t.longest), t.longest.dataFile.c_str(), t.longest.count);
    PrintFormat(" Largest transaction: begun at entry %" PRId64 "%s%s, %" PRId64 " data bytes\n",
                t.largest.begin, in(t.largest), t.largest.dataFile.c_str(), t.largest.count);
  }
}

// Writes fields without braces around them: the caller opens and closes the object and can add
// fields of its own.
void PutTally(JsonWriter& out, const Tally& t) {
  out.Raw("\"entries\": ");
  out.Number(t.entries);
  out.Raw(", \"data_bytes\": ");
  out.Number(t.dataBytes);
  out.Raw(", \"operations\": [");
  bool first = true;
  for (unsigned i = 0; i < kCodes; ++i) {
    if (!t.seen[i]) continue;
    out.Raw(first ? "{\"op\": " : ", {\"op\": ");
    first = false;
    out.Number(Code(i));
    out.Raw(", \"name\": ");
    const char* name = OperationName(Code(i));
    name != nullptr ? out.String(name) : out.Null();
    out.Raw(", \"entries\": ");
    out.Number(t.byCode[i].entries);
    out.Raw(", \"data_bytes\": ");
    out.Number(t.byCode[i].dataBytes);
    out.Raw("}");
  }
  out.Raw("], \"transactions\": {\"begun\": ");
  out.Number(t.begun);
  out.Raw(", \"ended\": ");
  out.Number(t.ended);
  out.Raw(", \"aborted\": ");
  out.Number(t.aborted);
  out.Raw(", \"replaced\": ");
  out.Number(t.replaced);
  out.Raw(", \"open\": ");
  out.Number(t.open);
  auto put = [&out](const char* field, const char* countName, const TransactionSize& s) {
    out.Raw(field);
    if (s.begin == 0) {
      out.Null();
      return;
    }
    out.Raw("{");
    if (!s.dataFile.empty()) {
      out.Raw("\"data_file\": ");
      out.String(s.dataFile);
      out.Raw(", ");
    }
    out.Raw("\"begin\": ");
    out.Number(s.begin);
    out.Raw(countName);
    out.Number(s.count);
    out.Raw("}");
  };
  put(", \"longest\": ", ", \"entries\": ", t.longest);
  put(", \"largest\": ", ", \"data_bytes\": ", t.largest);
  out.Raw("}");
}

class Stats final : public EntryForm {
 public:
  explicit Stats(bool json) : json_(json) {}

  // Transactions are counted from the log's first entry.
  bool PassesUnreadEntries() const override { return false; }
  bool ReadsEntryBytes() const override { return false; }

  void Start() override {
    // Only the log's tally is cleared; run_ keeps what earlier data files of a list added.
    file_.Clear();
    current_ = TransactionSize{};
    currentBytes_ = 0;
    open_ = false;
    finished_ = false;
  }

  void Take(const EntryPlace& place) override {
    Count(place, runState.entry.operation, runState.entry.dataLength);
  }

  bool TakesBuffered() const override { return true; }

  // Only an entry's head and lengths count: every entry can be taken where it
  // lies.
  int64_t TakeBuffered(EntryStream& stream, int64_t first, int64_t count) override {
    return stream.TakeBuffered(first, count,
                               [this](const EntryPlace& place, const logreader::BufferedEntry& e) {
                                 Count(place, e.operation(), e.dataLength);
                                 return true;
                               });
  }

  void Summarize(const LogEnd& end) override {
    // Finish comes before any printing, since the table divides by the totals it adds up. The JSON
    // form prints nothing here and leaves its object to Close.
    Finish(end);
    if (!json_) {
      const RunState& rs = runState;
      PrintFormat("Statistics of %s, log %s\n\n", rs.dataFileName, rs.logFileName.c_str());
      PrintTable(file_);
      PrintEnd(end);
      Print("\n");
      EntryForm::Summarize(end);
    }
  }

  void Close(const LogEnd& end) override {
    // Finish may run only once for a log, or run_ would count it twice. Without a Summarize before
    // it, the text form still joins the run's totals here but prints no table.
    if (!finished_) Finish(end);
    if (!json_) return;
    {
      // The block ends the writer, whose destructor commits the line. The diverted line is
      // forgotten only afterwards, because PutEndFields reads it for the message.
      JsonWriter out;
      OpenObject(out);
      out.Raw("\"log\": ");
      out.String(runState.logFileName);
      out.Raw(", ");
      PutTally(out, file_);
      out.Raw(", \"end\": {");
      PutEndFields(out, end);
      out.Raw("}}\n");
    }
    ForgetDivertedLine();
  }

  void Succeed() override {
    if (!json_) EntryForm::Succeed();
  }

  void NotHandled() override {
    if (json_) PutNotHandledLine();
  }

  void EndRun() override {
    if (runState.mode != FileList) return;
    if (json_) {
      JsonWriter out;
      // Opened by hand, since OpenObject would put the name of a single data file into the total.
      out.Raw("{\"total\": true, \"data_files\": ");
      out.Number(run_.dataFiles);
      out.Raw(", ");
      PutTally(out, run_);
      out.Raw("}\n");
      return;
    }
    PrintFormat("\nAll %" PRId64 " data files\n\n", run_.dataFiles);
    PrintTable(run_);
    Print("\n");
  }

 private:
  void Count(const EntryPlace& place, int16_t op, uint16_t dataLength) {
    file_.CountByCode(op, 1, dataLength);
    // A change of place.transaction closes a transaction, not its end entry. If entries 1 to 3
    // carry transaction 1 with 10, 20 and 0 data bytes and entry 4 carries 0, then entry 4 makes
    // transaction 1 a candidate with 3 entries and 30 bytes. This must come before the entry is
    // counted, or the entry would join the wrong transaction.
    if (place.transaction != current_.begin) {
      EndTransaction();
      current_.begin = place.transaction;
    }
    if (place.transaction != 0) {
      ++current_.count;
      currentBytes_ += dataLength;
    }
    switch (op) {
      case kvncall::kBeginTransaction:
        ++file_.begun;
        // A replacing begin leaves open_ true, now for the new transaction. Begin, replacing begin
        // and end thus give 2 begun, 1 replaced, 1 ended and none open.
        if (place.replacesOpen) ++file_.replaced;
        open_ = true;
        break;
      case kvncall::kEndTransaction:
      case kvncall::kAbortTransaction:
        // An end or abort outside a transaction is left out of these counts, though CountByCode
        // has it under its operation.
        if (place.transaction == 0) break;
        ++(op == kvncall::kEndTransaction ? file_.ended : file_.aborted);
        open_ = false;
        break;
    }
  }

  void EndTransaction() {
    if (current_.begin == 0) return;
    Tally::KeepGreater(&file_.longest, current_);
    Tally::KeepGreater(&file_.largest, TransactionSize{{}, current_.begin, currentBytes_});
    current_ = TransactionSize{};
    currentBytes_ = 0;
  }

  // The log's counts are complete: they join those of the run.
  void Finish(const LogEnd& end) {
    // Without a Start, file_ could still hold the counts of the data file before. Start also
    // resets finished_, so the flag is set after this call.
    if (!end.started) Start();
    finished_ = true;
    file_.AddUpTotals();
    // Takes in a transaction still running at the last entry, which no later entry would close.
    EndTransaction();
    file_.open = open_ ? 1 : 0;
    file_.dataFiles = 1;
    if (runState.mode == FileList) {
      // The names must be in place before run_.Add copies the records, or the total could not tell
      // which data file a transaction is in.
      file_.longest.dataFile = file_.largest.dataFile = runState.dataFileName;
      if (file_.longest.begin == 0) file_.longest.dataFile.clear();
      if (file_.largest.begin == 0) file_.largest.dataFile.clear();
    }
    run_.Add(file_);
  }

  static void PrintEnd(const LogEnd& end) {
    switch (end.kind) {
      case LogEndKind::kClean:
        PrintFormat(" End of the log: clean, after %" PRId64 " entries\n", end.entries);
        break;
      case LogEndKind::kError:
        PrintFormat(" End of the log: error %d at entry %" PRId64 " (offset %" PRIu64
                    "), after %" PRId64 " entries\n",
                    end.error, end.entries + 1, end.offset, end.entries);
        break;
      case LogEndKind::kEndEntry:
        PrintFormat(" End of the log: not read past the end entry %" PRId64 "\n", end.entries);
        break;
      case LogEndKind::kStopped:
        PrintFormat(" End of the log: not reached; stopped after %" PRId64 " entries\n",
                    end.entries);
        break;
    }
  }

  bool json_;
  Tally file_;
  Tally run_;
  TransactionSize current_;
  int64_t currentBytes_ = 0;
  // Whether the latest begin still lacks its end or abort; Finish reports it as the open count.
  bool open_ = false;
  bool finished_ = false;
};

}  // namespace

EntryForm& StatsForm(bool json) {
  // Static storage gives the zeroed arrays that Tally relies on, and the same form at each call,
  // so that run_ lasts over a list.
  static Stats text(false);
  static Stats asJson(true);
  return json ? asJson : text;
}

}  // namespace tamsel
