// The own message-base format's on-disk records: the data file's base header
// (vtbase), the frame header (vthdr) and the index record (vtidx).
// Layout and invariants: docs/msgbase.md.
//
// Each record has an explicit little-endian codec; nothing is read or written
// by casting. Reserved bytes are kept raw so that tools carry them through.
// decode() always fills the record from the bytes it was given (when there
// are enough), and its status tells whether the size fields and the frame
// signature are right, so that a checking tool can still show a bad record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "msgbase/format/status.h"

namespace mb {

inline constexpr uint32_t NULL_FRAME = 0;
inline constexpr uint32_t VTHDR_ID = 0xAFAE4453;  // bytes 53 44 AE AF
inline constexpr uint16_t FRAME_STORED = 0;       // "Stored msg"
inline constexpr uint16_t FRAME_FREE = 1;         // "Free"
inline constexpr uint32_t HASH_READ_BIT = 0x80000000u;

// Base header at offset 0 of the data file (.vtd).
struct vtbase {
  static constexpr size_t kEncodedSize = 256;

  uint16_t len = kEncodedSize;           //   0
  uint16_t reserved1 = 0;                //   2 kept raw
  uint32_t num_msg = 0;                  //   4
  uint32_t high_msg = 0;                 //   8 always num_msg
  uint32_t skip_msg = 0;                 //  12
  uint32_t high_water = 0;               //  16
  uint32_t uid = 1;                      //  20 next unique id to give out
  std::array<char, 80> base{};           //  24 base path, NUL-padded
  uint32_t begin_frame = NULL_FRAME;     // 104
  uint32_t last_frame = NULL_FRAME;      // 108
  uint32_t free_frame = NULL_FRAME;      // 112
  uint32_t last_free_fr = NULL_FRAME;    // 116
  uint32_t end_frame = kEncodedSize;     // 120
  uint32_t max_msg = 0;                  // 124 0 = no limit
  uint16_t keep_days = 0;                // 128 0 = no limit
  uint16_t sz_vthdr = 28;                // 130
  std::array<uint8_t, 124> reserved2{};  // 132 kept raw
};

// Frame header; the frame's body of frame_length bytes follows it.
struct vthdr {
  static constexpr size_t kEncodedSize = 28;

  uint32_t id = VTHDR_ID;            //  0
  uint32_t next_frame = NULL_FRAME;  //  4
  uint32_t prev_frame = NULL_FRAME;  //  8
  uint32_t frame_length = 0;         // 12 body size the frame owns
  uint32_t msg_length = 0;           // 16 body bytes in use: header + control + text
  uint32_t clen = 0;                 // 20 control information bytes
  uint16_t type = FRAME_STORED;      // 24
  uint16_t reserved = 0;             // 26 kept raw
};

// Index record i describes message i+1.
struct vtidx {
  static constexpr size_t kEncodedSize = 12;

  uint32_t ofs = 0;     // 0 frame offset
  uint32_t umsgid = 0;  // 4 unique id
  uint32_t hash = 0;    // 8 name hash, bit 31 = received
};

static_assert(vtbase::kEncodedSize == 256);
static_assert(vthdr::kEncodedSize == 28);
static_assert(vtidx::kEncodedSize == 12);

void encode(const vtbase& b, std::span<uint8_t, vtbase::kEncodedSize> out);
// kShort when fewer than 256 bytes (nothing filled); kBadSize when `len` is
// not 256 or `sz_vthdr` not 28 (fields filled all the same).
Status decode(std::span<const uint8_t> in, vtbase* b);

void encode(const vthdr& h, std::span<uint8_t, vthdr::kEncodedSize> out);
// kShort when fewer than 28 bytes; kBadSignature when `id` is not VTHDR_ID
// (fields filled all the same).
Status decode(std::span<const uint8_t> in, vthdr* h);

void encode(const vtidx& x, std::span<uint8_t, vtidx::kEncodedSize> out);
Status decode(std::span<const uint8_t> in, vtidx* x);

}  // namespace mb
