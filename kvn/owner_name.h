// Owner names are kept in a data file only as salted argon2id hashes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvn {

// Sets *hash to a new salted hash of `name` (a text of libsodium's string form).
int16_t HashOwnerName(std::string_view name, std::string* hash);

// True when `name` is the one that `hash` was made from.
bool OwnerNameMatches(const std::string& hash, std::string_view name);

}  // namespace kvn
