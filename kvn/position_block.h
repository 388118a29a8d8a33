// What the record manager keeps in the caller's 128-byte position block while a
// data file is open through it. All integers are little-endian.
//
//   offset  size  field
//   0       4     magic "KVNP"
//   4       4     slot: index into the library's table of open files
//   8       8     generation of the open that filled the slot; every open in the
//                 process gets a new one, so a block kept after its close (or a
//                 copy of it) matches nothing, even when the slot is in use again
//   16      112   zero
//
// Close zeroes the whole block. A block whose magic, slot or generation matches
// no open file gets kFileNotOpen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "replay/kvncall.h"

namespace kvn {

constexpr uint8_t kBlockMagic[4] = {'K', 'V', 'N', 'P'};
constexpr size_t kBlockMagicOffset = 0;
constexpr size_t kBlockSlotOffset = 4;
constexpr size_t kBlockGenerationOffset = 8;
constexpr size_t kBlockUsedSize = 16;
static_assert(kBlockUsedSize <= kPositionBlockSize);

struct BlockContents {
  uint32_t slot = 0;
  uint64_t generation = 0;
};

inline void WriteBlock(void* block, const BlockContents& c) {
  auto* p = static_cast<uint8_t*>(block);
  memset(p, 0, kPositionBlockSize);
  memcpy(p + kBlockMagicOffset, kBlockMagic, sizeof kBlockMagic);
  for (size_t i = 0; i < 4; ++i) p[kBlockSlotOffset + i] = static_cast<uint8_t>(c.slot >> (8 * i));
  for (size_t i = 0; i < 8; ++i) {
    p[kBlockGenerationOffset + i] = static_cast<uint8_t>(c.generation >> (8 * i));
  }
}

// False when the block does not start with the magic.
inline bool ReadBlock(const void* block, BlockContents* c) {
  const auto* p = static_cast<const uint8_t*>(block);
  if (memcmp(p + kBlockMagicOffset, kBlockMagic, sizeof kBlockMagic) != 0) return false;
  c->slot = 0;
  c->generation = 0;
  for (size_t i = 0; i < 4; ++i)
    c->slot |= static_cast<uint32_t>(p[kBlockSlotOffset + i]) << (8 * i);
  for (size_t i = 0; i < 8; ++i) {
    c->generation |= static_cast<uint64_t>(p[kBlockGenerationOffset + i]) << (8 * i);
  }
  return true;
}

}  // namespace kvn
