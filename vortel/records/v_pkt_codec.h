// Mail packet records: the 58-byte packet header and the 14-byte header in
// front of every packed message, with their little-endian codecs.
// Byte layout: docs/packet.md.
//
// Exposes: pkt_header, packed_msg_header, encode/decode for both, and the
// constants the packet code shares (sizes, packet and message type 2, the
// type 2+ capability bits, our product code and revision).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "msgbase/format/status.h"

inline constexpr size_t kPktHeaderSize = 58;
inline constexpr size_t kPackedMsgHeaderSize = 14;

inline constexpr uint16_t kPktType = 2;      // the only packet type we accept
inline constexpr uint16_t kPackedMsgType = 2;

// Our FTSC product code. We hold no allocated code, so we write the value
// the FTSC reserves for software without one.
inline constexpr uint8_t kOwnProductCode = 0xFE;
inline constexpr uint8_t kRevMajor = 1;   // program version 1.11
inline constexpr uint8_t kRevMinor = 11;

struct pkt_header {
  uint16_t orig_node = 0;                 // 0
  uint16_t dest_node = 0;                 // 2
  uint16_t year = 0;                      // 4  four digits
  uint16_t month = 0;                     // 6  0..11
  uint16_t day = 0;                       // 8  1..31
  uint16_t hour = 0;                      // 10
  uint16_t minute = 0;                    // 12
  uint16_t second = 0;                    // 14
  uint16_t baud = 0;                      // 16
  uint16_t pkt_type = 0;                  // 18 must be 2
  uint16_t orig_net = 0;                  // 20
  uint16_t dest_net = 0;                  // 22
  uint8_t product_lo = 0;                 // 24
  uint8_t rev_major = 0;                  // 25
  std::array<uint8_t, 8> password{};      // 26 NUL-padded, no NUL when full
  uint16_t orig_zone_old = 0;             // 34 zone of old-style (type 2) packets
  uint16_t dest_zone_old = 0;             // 36
  uint16_t aux_net = 0;                   // 38
  uint16_t cap_valid = 0;                 // 40 byte-swapped copy of cap_word
  uint8_t product_hi = 0;                 // 42
  uint8_t rev_minor = 0;                  // 43
  uint16_t cap_word = 0;                  // 44 bit 0: type 2+
  uint16_t orig_zone = 0;                 // 46
  uint16_t dest_zone = 0;                 // 48
  uint16_t orig_point = 0;                // 50
  uint16_t dest_point = 0;                // 52
  std::array<uint8_t, 4> product_data{};  // 54

  friend bool operator==(const pkt_header&, const pkt_header&) = default;
};

static_assert(kPktHeaderSize == 58 && kPackedMsgHeaderSize == 14);

struct packed_msg_header {
  uint16_t msg_type = 0;   // 0  2; 0 marks the end of the packet
  uint16_t orig_node = 0;  // 2
  uint16_t dest_node = 0;  // 4
  uint16_t orig_net = 0;   // 6
  uint16_t dest_net = 0;   // 8
  uint16_t attr = 0;       // 10 FTS-0001 attribute word
  uint16_t cost = 0;       // 12 written as 0, ignored on reading

  friend bool operator==(const packed_msg_header&, const packed_msg_header&) = default;
};

void encode(const pkt_header& h, std::span<uint8_t, kPktHeaderSize> out);
// kShort when fewer than 58 bytes are given (nothing filled); nothing is
// checked beyond that (classification is normalize_pkt_header's job).
mb::Status decode(std::span<const uint8_t> in, pkt_header* h);

void encode(const packed_msg_header& h, std::span<uint8_t, kPackedMsgHeaderSize> out);
// kShort when fewer than 14 bytes are given (nothing filled).
mb::Status decode(std::span<const uint8_t> in, packed_msg_header* h);
