// The records of the statistics file (vortel.stt) with their little-endian
// codecs; vortel's statistics writer appends them and the report tool reads
// them. Layout: docs/statistics.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/fido_addr.h"
#include "common/stamp.h"
#include "msgbase/format/status.h"

inline constexpr uint16_t STAT_PACKET = 1;  // a packet the toss opened
inline constexpr uint16_t STAT_AREA = 2;    // area traffic, followed by node entries
inline constexpr uint16_t STAT_DUPES = 3;   // duplicates an area received
inline constexpr uint16_t STAT_BEGIN = 4;   // run start, u32 seconds since 1970
inline constexpr uint16_t STAT_RETOSS = 5;  // re-toss of a bad-message area starts
inline constexpr uint16_t STAT_END = 6;     // run end, u32 seconds since 1970

inline constexpr size_t kStatHeaderSize = 4;   // u16 type, u16 body length
inline constexpr size_t kStatPacketSize = 30;
inline constexpr size_t kStatAreaSize = 42;    // plus 16 per node entry
inline constexpr size_t kStatNodeSize = 16;
inline constexpr size_t kStatDupesSize = 32;
inline constexpr size_t kStatTimeSize = 4;
inline constexpr size_t kStatTagWidth = 30;
inline constexpr size_t kStatNameWidth = 13;

struct stat_rec_header {
  uint16_t type = 0;
  uint16_t length = 0;  // body bytes that follow
};

struct stat_packet_rec {
  fido_addr orig;          // 0  sender from the packet header
  std::string name;        // 8  file name without directory, 13 bytes
  uint32_t size = 0;       // 22 packet size in bytes
  stamp written;           // 26 local time the record was made
};

struct stat_area_rec {
  std::string tag;         // 0  30 bytes, no NUL when full
  uint32_t msgs = 0;       // 30 messages tossed in since the last flush
  uint32_t bytes = 0;      // 34 their bytes
  uint16_t nodes = 0;      // 38 node entries that follow
  uint16_t passthru = 0;   // 40 1 for a pass-through area
};

struct stat_node_rec {
  fido_addr addr;          // 0
  uint32_t msgs = 0;       // 8  messages of the area sent to the node
  uint32_t bytes = 0;      // 12 their bytes in the packets
};

struct stat_dupes_rec {
  std::string tag;         // 0  30 bytes
  uint16_t dupes = 0;      // 30
};

void encode(const stat_rec_header& r, std::span<uint8_t, kStatHeaderSize> out);
void encode(const stat_packet_rec& r, std::span<uint8_t, kStatPacketSize> out);
void encode(const stat_area_rec& r, std::span<uint8_t, kStatAreaSize> out);
void encode(const stat_node_rec& r, std::span<uint8_t, kStatNodeSize> out);
void encode(const stat_dupes_rec& r, std::span<uint8_t, kStatDupesSize> out);
// Each decode is kShort when the span is shorter than the record (nothing filled).
mb::Status decode(std::span<const uint8_t> in, stat_rec_header* r);
mb::Status decode(std::span<const uint8_t> in, stat_packet_rec* r);
mb::Status decode(std::span<const uint8_t> in, stat_area_rec* r);
mb::Status decode(std::span<const uint8_t> in, stat_node_rec* r);
mb::Status decode(std::span<const uint8_t> in, stat_dupes_rec* r);
