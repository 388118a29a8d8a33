// The forms a listing takes: the printed listing of /l, JSON Lines (--json) and
// the statistics (--stats), as text or as JSON. The run driver reads a log's
// entries in one loop and hands each entry that the filters let through to the
// one form chosen for the run; the form alone decides what is printed.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamsel {

class EntryStream;

// What a form learns of an entry beside runState's entry, data and key (and
// its entryOffset and entrySize).
struct EntryPlace {
  int64_t number;
  // The begin entry of the transaction that the entry lies in, its begin and
  // its end or abort included; 0 outside one.
  int64_t transaction;
  // A begin while another transaction was open: that one is replaced.
  bool replacesOpen;
};

enum class LogEndKind { kClean, kError, kEndEntry, kStopped };

// How the handling of a log ended.
struct LogEnd {
  LogEndKind kind = LogEndKind::kClean;
  int64_t entries = 0;  // entries read
  int16_t error = 0;    // with kError
  uint64_t offset = 0;  // with kError: the head of the entry that could not be read
  // The header was accepted: the form was started.
  bool started = false;
};

class EntryForm {
 public:
  virtual ~EntryForm() = default;
  // False when the form needs to see every entry from the first, also those
  // before /b: (their transactions count).
  virtual bool PassesUnreadEntries() const { return true; }
  // True when the form shows every byte of the log: the reader then keeps the
  // bytes that it would pass over.
  virtual bool ShowsEveryByte() const { return false; }
  // False when the form looks at an entry's lengths and head only, never at
  // its data or key.
  virtual bool ReadsEntryBytes() const { return true; }
  // The log's header was accepted.
  virtual void Start() {}
  // An entry that the filters let through.
  virtual void Take(const EntryPlace& place) = 0;
  // Passes up to `count` entries from `first` on that need not be read into
  // runState, through stream.TakeBuffered: by default those that the filters
  // drop. Returns how many were passed.
  virtual int64_t TakeBuffered(EntryStream& stream, int64_t first, int64_t count);
  // True when TakeBuffered takes entries that the filters let through too, so
  // that it is worth trying without a filter.
  virtual bool TakesBuffered() const { return false; }
  // The log has ended: the lines before the messages of the end (the count line).
  virtual void Summarize(const LogEnd& end);
  // After the messages of the end.
  virtual void Close(const LogEnd& end) { (void)end; }
  // The data file ended without an error.
  virtual void Succeed();
  // A listed data file was not handled; its message was printed.
  virtual void NotHandled() {}
  // After the last data file of the run.
  virtual void EndRun() {}
};

// The form of this run, chosen once from the command line; for a roll
// forward, one that gives the count and success lines and takes no entry.
EntryForm& ChosenForm();

// The name of operation `code` in the call interface, or null for a code that
// has none.
const char* OperationName(int16_t code);

}  // namespace tamsel
