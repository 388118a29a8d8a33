/*
 * Hashes an owner name with libsodium and checks a name against such a hash, each after a shared
 * one-time library setup.
 */
#include "kvn/owner_name.h"

#include <sodium.h>

#include <mutex>

#include "kvn/kvn_codes.h"

namespace kvn {
namespace {

static_assert(crypto_pwhash_ALG_DEFAULT == crypto_pwhash_ALG_ARGON2ID13,
              "crypto_pwhash_str must make argon2id hashes");

bool SodiumReady() {
  static std::once_flag once;
  static bool ready = false;
  // sodium_init gives 1 when already initialised, so only negatives fail; a failure sticks for the
  // process.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

}  // namespace

int16_t HashOwnerName(std::string_view name, std::string* hash) {
  if (!SodiumReady()) return kOutOfMemory;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, name.data(), name.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return kOutOfMemory;
  }
  hash->assign(out);
  return kOk;
}

bool OwnerNameMatches(const std::string& hash, std::string_view name) {
  if (!SodiumReady()) return false;
  // Salt and cost limits are read from the hash itself, so hashes made under other limits still
  // verify.
  return crypto_pwhash_str_verify(hash.c_str(), name.data(), name.size()) == 0;
}

}  // namespace kvn
