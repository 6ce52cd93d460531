// The duplicate file of an area: a magic, the table's count and head, and a
// circular table of message fingerprints, with its little-endian codec.
// Layout: docs/dupes.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "msgbase/format/status.h"

inline constexpr uint32_t kDupeMagic = 0x98761234;
inline constexpr size_t kDupeHeaderSize = 8;
inline constexpr size_t kDupeEntrySize = 20;

struct dupe_entry {
  uint32_t header_hash = 0;  // 0  CRC over sender, addressee, subject
  uint32_t date_hash = 0;    // 4
  uint32_t msgid_hash = 0;   // 8  hash of the MSGID origin, 0 without MSGID
  uint32_t serial = 0;       // 12 MSGID serial, 0 without MSGID
  uint32_t uid = 0;          // 16 unique id of the stored message, 0 unknown

  friend bool operator==(const dupe_entry&, const dupe_entry&) = default;
};

// One area's table. `entries` always has the configured table size.
struct dupe_table {
  uint16_t count = 0;  // entries in use
  uint16_t head = 0;   // next entry to overwrite
  std::vector<dupe_entry> entries;
};

inline size_t dupe_file_size(size_t table_size) {
  return kDupeHeaderSize + kDupeEntrySize * table_size;
}

void encode(const dupe_entry& e, std::span<uint8_t, kDupeEntrySize> out);
// kShort when the span is shorter than the entry (nothing filled).
mb::Status decode(std::span<const uint8_t> in, dupe_entry* e);
// The whole file image: magic, count, head, every entry.
std::vector<uint8_t> encode_dupe_file(const dupe_table& t);
// Fills `t` (sized to `table_size`) from a file image. kBadSignature: no
// magic (or too short to hold it): the table starts empty. kShort: the magic
// is there but the image is shorter than the table: the table starts empty
// too. Count and head are brought into range.
mb::Status decode_dupe_file(std::span<const uint8_t> in, size_t table_size, dupe_table* t);
