// The duplicate file reader and the MSGID parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vortel/base/v_dupe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The shift binds tighter than the |, so bytes 0xFF and 0x0F give 1 + 0xFFF = 4096.
  size_t table_size = 1 + (data[0] | (data[1] & 0x0F) << 8);  // 1..4096 entries
  std::span<const uint8_t> image(data + 2, size - 2);
  dupe_table t;
  mb::Status r = decode_dupe_file(image, table_size, &t);
  // Checked before the status is looked at: the table must keep its size and bounds even when
  // decoding fails.
  if (t.entries.size() != table_size || t.count > table_size || t.head > table_size)
    __builtin_trap();
  if (r == mb::Status::kOk && encode_dupe_file(t).size() != dupe_file_size(table_size))
    __builtin_trap();

  uint32_t hash, serial;
  parse_msgid(std::string_view(reinterpret_cast<const char*>(data), size), &hash, &serial);
  return 0;
}
