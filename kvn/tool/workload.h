// kvn workload: a random but reproducible mix of every logged operation on one
// data file. The same seed on the same starting file gives the same operations,
// the same log and the same records on every host.
#pragma once

#include <cstdint>
#include <string>

#include "kvn/tool/session.h"

namespace kvn::tool {

// splitmix64: a small generator whose output is fixed by its seed alone.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // A number from 0 to n - 1 (n > 0).
  uint64_t Below(uint64_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

struct WorkloadOptions {
  uint64_t operations = 0;
  uint64_t seed = 0;
  // End inside a transaction: the caller then stops without commit or close.
  bool unfinished = false;
};

// Carries out `operations` logged operations through `session`: inserts of
// 0 to 300 bytes (now and then up to 4096, rarely up to 32768), updates and
// deletes of existing records, transactions that end or abort with operations
// inside, and an owner change at 1000 operations and every 5000 after. *owner is
// set to the last owner name set, and stays empty when none was. False, with a
// message, on a failure.
bool RunWorkload(Session* session, const WorkloadOptions& options, std::string* owner,
                 std::string* error);

}  // namespace kvn::tool
