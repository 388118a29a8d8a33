/*
 * Runs a stream of random operations, drawn from a seeded generator, on an open session. Run first
 * gathers the positions in the file into live_, then spends each turn of its loop on one
 * operation: a data operation, a begin, an end or abort, or an owner change. live_ must match the
 * file, since updates and deletes pick their record from it; changes_ keeps what a transaction did
 * to it, so that FinishTransaction can undo that on an abort.
 */
#include "kvn/tool/workload.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "kvn/tool/hex.h"

namespace kvn::tool {

// One SplitMix64 step: the state moves on by a fixed odd amount and a copy of it is scrambled.
// Overflow wraps, as the types are unsigned, and the same seed gives the same numbers.
uint64_t Rng::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

namespace {

constexpr uint64_t kFirstOwnerChange = 1000;
constexpr uint64_t kOwnerChangeEvery = 5000;
constexpr uint64_t kLongestTransaction = 20;
// With --unfinished, the last transaction: its begin and the operations after it.
constexpr uint64_t kUnfinishedTail = 4;

// The positions of the records in the file, for picking one at random.
class LiveRecords {
 public:
  bool empty() const { return positions_.empty(); }
  void Add(uint32_t position) {
    index_[position] = positions_.size();
    positions_.push_back(position);
  }
  void Remove(uint32_t position) {
    auto it = index_.find(position);
    if (it == index_.end()) return;
    size_t i = it->second;
    index_.erase(it);
    // The last position moves into the gap: removing 5 from 5, 7, 9 gives 9, 7. Removing the last
    // one itself skips this, since the index_ line would bring back the entry just erased.
    if (i + 1 != positions_.size()) {
      positions_[i] = positions_.back();
      index_[positions_[i]] = i;
    }
    positions_.pop_back();
  }
  uint32_t Pick(Rng* rng) const { return positions_[rng->Below(positions_.size())]; }

 private:
  std::vector<uint32_t> positions_;
  std::unordered_map<uint32_t, size_t> index_;
};

class Workload {
 public:
  Workload(Session* session, const WorkloadOptions& options)
      : session_(session), options_(options), rng_(options.seed) {}

  bool Run(std::string* finalOwner, std::string* error);

 private:
  std::string RandomBytes(size_t length);
  std::string RandomRecord();
  bool DataOperation();
  bool BeginTransaction(uint64_t inside);
  bool FinishTransaction();
  bool ChangeOwner();

  Session* session_;
  const WorkloadOptions& options_;
  Rng rng_;
  std::string owner_;  // the last owner name set
  LiveRecords live_;
  // What the active transaction did to live_: undone when it aborts.
  struct Change {
    bool inserted;
    uint32_t position;
  };
  std::vector<Change> changes_;
  uint64_t leftInTransaction_ = 0;
};

std::string Workload::RandomBytes(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; i += 8) {
    uint64_t bits = rng_.Next();
    for (size_t k = i; k < std::min(length, i + 8); ++k) {
      bytes[k] = static_cast<char>(bits & 0xFF);
      bits >>= 8;
    }
  }
  return bytes;
}

std::string Workload::RandomRecord() {
  // Of 1000 values, 0 to 2 give 0 to 32768 bytes, 3 to 32 give 301 to 4096, and the rest give 0 to
  // 300.
  uint64_t kind = rng_.Below(1000);
  size_t length = kind < 3    ? rng_.Below(32769)
                  : kind < 33 ? 301 + rng_.Below(3796)
                              : rng_.Below(301);
  return RandomBytes(length);
}

bool Workload::DataOperation() {
  uint64_t r = rng_.Below(100);
  // Below 50 inserts, 50 to 79 updates, 80 to 99 deletes; with no records left it has to insert.
  if (live_.empty() || r < 50) {
    uint32_t position = 0;
    if (!session_->Insert(RandomRecord(), &position)) return false;
    live_.Add(position);
    if (session_->inTransaction()) changes_.push_back({true, position});
    return true;
  }
  uint32_t position = live_.Pick(&rng_);
  if (r < 80) return session_->Update(position, RandomRecord());
  if (!session_->Delete(position)) return false;
  live_.Remove(position);
  if (session_->inTransaction()) changes_.push_back({false, position});
  return true;
}

bool Workload::BeginTransaction(uint64_t inside) {
  if (!session_->Begin()) return false;
  leftInTransaction_ = inside;
  changes_.clear();
  return true;
}

bool Workload::FinishTransaction() {
  bool commit = rng_.Below(10) < 7;
  if (!(commit ? session_->End() : session_->Abort())) return false;
  if (!commit) {
    // Backwards, because a record inserted and then deleted in the transaction must end up gone:
    // undoing the delete adds it and undoing the insert removes it. Forwards, the removal would
    // find nothing and the record would stay.
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
      if (it->inserted) {
        live_.Remove(it->position);
      } else {
        live_.Add(it->position);
      }
    }
  }
  changes_.clear();
  return true;
}

bool Workload::ChangeOwner() {
  std::string name = "owner-" + ToHex(RandomBytes(6));
  auto mode = static_cast<int8_t>(rng_.Below(4));
  if (!session_->SetOwner(name, mode)) return false;
  // The file stays open: later runs are the ones that need the new name.
  owner_ = name;
  return true;
}

bool Workload::Run(std::string* finalOwner, std::string* error) {
  bool ok =
      session_->ForEachRecord([&](uint32_t position, std::string_view) { live_.Add(position); });
  const uint64_t total = options_.operations;
  const uint64_t tail = options_.unfinished ? std::min(total, kUnfinishedTail) : 0;
  uint64_t nextOwnerChange = kFirstOwnerChange;
  bool lastTransaction = false;
  for (uint64_t done = 0; ok && done < total; ++done) {
    // With 3 operations remaining and no tail, a transaction gets 1 inside: begin, operation, end.
    // Subtracting the tail and 2 more below keeps ordinary transactions clear of the tail and of
    // the end of the run.
    uint64_t remaining = total - done;
    if (session_->inTransaction()) {
      if (lastTransaction || leftInTransaction_ > 0) {
        ok = DataOperation();
        if (leftInTransaction_ > 0) --leftInTransaction_;
      } else {
        ok = FinishTransaction();
      }
    } else if (remaining <= tail) {
      // For 100 operations the tail begins at done 96, and 97 to 99 fall inside it. Its count is
      // 0, so lastTransaction is what keeps it from being finished.
      ok = BeginTransaction(0);
      lastTransaction = true;
    } else if (done >= nextOwnerChange) {
      // A change that falls due inside a transaction waits for its end; the due points stay at
      // 1000, 6000, 11000.
      ok = ChangeOwner();
      nextOwnerChange += kOwnerChangeEvery;
    } else if (remaining - tail >= 3 && rng_.Below(100) < 8) {
      // Room for the begin, at least one operation and the end.
      ok = BeginTransaction(1 + rng_.Below(std::min(kLongestTransaction, remaining - tail - 2)));
    } else {
      ok = DataOperation();
    }
  }
  if (!ok) {
    *error = session_->error();
    return false;
  }
  *finalOwner = owner_;
  return true;
}

}  // namespace

bool RunWorkload(Session* session, const WorkloadOptions& options, std::string* owner,
                 std::string* error) {
  Workload workload(session, options);
  return workload.Run(owner, error);
}

}  // namespace kvn::tool
