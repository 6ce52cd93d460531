/*
 * Reads area lists in two binary layouts and appends a HollinArea for each area found.
 * read_hollin2 steps through records of one fixed size, while read_hollin3 works out each record's
 * length from the record itself, so one bad length would misplace all that follow. Both take their
 * strings through text_at, which keeps damaged offsets inside the buffer.
 */
#include "tools/vtpack/hollin.h"

#include <array>

#include "common/le.h"
#include "platform/platform.h"
#include "tools/lib/toolio.h"

namespace tools {

namespace {

constexpr uint8_t kOwnFormatBit = 0x02;
constexpr uint8_t kNotAnAreaBits = 0x40 | 0x80;

// NUL-terminated text at `pos` of `bytes`, cut at the end of the bytes.
std::string text_at(std::span<const uint8_t> bytes, size_t pos) {
  // A position at or past the end gives an empty string.
  std::string s;
  for (size_t i = pos; i < bytes.size() && bytes[i] != 0; ++i) s += char(bytes[i]);
  return s;
}

}  // namespace

bool read_hollin2(const std::string& file, std::vector<HollinArea>* areas) {
  plat::File f;
  if (!f.open(file, plat::OpenMode::kRead).ok()) return false;
  std::vector<uint8_t> rec(kHollin2RecordSize);
  for (uint64_t at = 0;; at += kHollin2RecordSize) {
    size_t got = 0;
    // A short or failed read ends the list. It counts as success once one whole record was read,
    // so an empty file returns false.
    if (!f.read_at(at, rec, &got).ok() || got < kHollin2RecordSize) return at > 0;
    if (at == 0 && get_u32(rec, 0) != kHollin2Magic) return false;
    HollinArea a;
    a.own_format = (rec[48] & kOwnFormatBit) != 0;
    a.path = text_at(rec, 50);
    areas->push_back(a);
  }
}

// *where is set only with kDamaged, to the start of the bad record; areas appended before it stay
// in the list.
HollinResult read_hollin3(const std::string& name, std::vector<HollinArea>* areas,
                          uint64_t* where) {
  constexpr size_t kFixed = 66;
  plat::File f;
  if (!f.open(area_file(name, ".dat"), plat::OpenMode::kRead).ok())
    return HollinResult::kCannotOpen;
  std::array<uint8_t, 4> magic{};
  if (!f.read_exact_at(0, magic).ok() || get_u32(magic, 0) != kHollin3Magic)
    return HollinResult::kCannotOpen;

  uint64_t at = magic.size();
  std::array<uint8_t, kFixed> fixed{};
  std::vector<uint8_t> heap;
  for (;;) {
    size_t got = 0;
    if (!f.read_at(at, fixed, &got).ok() || got < kFixed) return HollinResult::kOk;
    size_t declared = get_u16(fixed, 0);
    if (declared == 0) declared = kFixed;
    // A fixed part declared smaller than the fields read from it leaves the
    // record, and every offset after it, in doubt.
    if (declared < kFixed) {
      *where = at;
      return HollinResult::kDamaged;
    }
    // A record at 4 with declared 66, one 8-byte entry and a 20-byte heap has its heap at 78, and
    // the next record starts at 98.
    uint64_t heap_at = at + declared + uint64_t(get_u16(fixed, 2)) * 8;
    heap.resize(get_u16(fixed, 4));
    if (!f.read_at(heap_at, heap, &got).ok() || got < heap.size()) {
      *where = at;
      return HollinResult::kDamaged;
    }
    // A record with either bit set is left out, but the offset still moves past it.
    if ((fixed[25] & kNotAnAreaBits) == 0) {
      HollinArea a;
      a.name = text_at(heap, get_u16(fixed, 8));
      a.path = text_at(heap, get_u16(fixed, 12));
      a.own_format = (fixed[44] & kOwnFormatBit) != 0;
      areas->push_back(a);
    }
    at = heap_at + heap.size();
  }
}

}  // namespace tools
