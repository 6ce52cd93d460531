// Codec of the duplicate file (see v_dupe_file.h).
#include "vortel/records/v_dupe_file.h"

#include <algorithm>

#include "common/le.h"

void encode(const dupe_entry& e, std::span<uint8_t, kDupeEntrySize> out) {
  std::span<uint8_t> b(out);
  put_u32(b, 0, e.header_hash);
  put_u32(b, 4, e.date_hash);
  put_u32(b, 8, e.msgid_hash);
  put_u32(b, 12, e.serial);
  put_u32(b, 16, e.uid);
}

mb::Status decode(std::span<const uint8_t> b, dupe_entry* e) {
  if (b.size() < kDupeEntrySize) return mb::Status::kShort;
  e->header_hash = get_u32(b, 0);
  e->date_hash = get_u32(b, 4);
  e->msgid_hash = get_u32(b, 8);
  e->serial = get_u32(b, 12);
  e->uid = get_u32(b, 16);
  return mb::Status::kOk;
}

std::vector<uint8_t> encode_dupe_file(const dupe_table& t) {
  std::vector<uint8_t> out(dupe_file_size(t.entries.size()));
  std::span<uint8_t> b(out);
  put_u32(b, 0, kDupeMagic);
  put_u16(b, 4, t.count);
  put_u16(b, 6, t.head);
  for (size_t i = 0; i < t.entries.size(); ++i)
    encode(t.entries[i], b.subspan(kDupeHeaderSize + i * kDupeEntrySize).first<kDupeEntrySize>());
  return out;
}

mb::Status decode_dupe_file(std::span<const uint8_t> in, size_t table_size, dupe_table* t) {
  t->entries.assign(table_size, dupe_entry{});
  t->count = t->head = 0;
  bool magic = in.size() >= 4 && get_u32(in, 0) == kDupeMagic;
  if (!magic) return mb::Status::kBadSignature;
  if (in.size() < dupe_file_size(table_size)) return mb::Status::kShort;
  for (size_t i = 0; i < table_size; ++i)
    decode(in.subspan(kDupeHeaderSize + i * kDupeEntrySize), &t->entries[i]);
  // A full table is saved with count == head == size; both stay usable as
  // they are (is_dupe wraps head). Values beyond the table come from a
  // damaged file or a larger Duplicates setting and are brought back.
  t->count = std::min<uint16_t>(get_u16(in, 4), static_cast<uint16_t>(table_size));
  t->head = get_u16(in, 6);
  if (t->head > table_size) t->head = 0;
  return mb::Status::kOk;
}
