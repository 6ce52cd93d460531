// v_stat: the statistics file (vortel.stt) that vtstat reports from.
//
// In statistics mode (FLAG_STATISTICS) every run appends binary records: a
// start record, one record per packet tossed, per-area traffic records after
// each packet and each bad-message re-toss, and an end record. The file is
// only ever appended to. Layout: docs/statistics.md.
//
// Exposes: the record codecs (for the report tool and the tests), the run
// calls stat_open/stat_close, stat_packet, stat_retoss and stat_flush, and
// the counter calls the toss and the export make per message.
//
// Reports: "!Can't open %s" when the file cannot be opened (nothing more is
// recorded in that run), "!Error writing to statistics file!" when a record
// is not written in full. Neither stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/fido_addr.h"
#include "common/stamp.h"

struct AREA;
struct msg_header;

// ------------------------------------------------------------ records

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
// Each decode is false when the span is shorter than the record.
bool decode(std::span<const uint8_t> in, stat_rec_header& r);
bool decode(std::span<const uint8_t> in, stat_packet_rec& r);
bool decode(std::span<const uint8_t> in, stat_area_rec& r);
bool decode(std::span<const uint8_t> in, stat_node_rec& r);
bool decode(std::span<const uint8_t> in, stat_dupes_rec& r);

// ------------------------------------------------------------ the run

// Start of the run: in statistics mode opens cfg().stats_file for
// appending (created when missing) and writes the start record.
void stat_open();
// End of the run: writes the end record and closes the file.
void stat_close();
bool stat_is_open();

// One record with the given body; STAT_BEGIN/STAT_END take the current time
// as their body and ignore `body`. Skipped when the file is not open.
void stat_write_record(uint16_t type, std::span<const uint8_t> body = {});

// A packet the toss opened: sender, its file name (the directory is
// dropped) and size.
void stat_packet(const fido_addr& orig, std::string_view file_name, uint64_t size);
// The re-toss of a bad-message area starts.
void stat_retoss();
// After each packet and each re-toss: one area record (with its node
// entries) for every area with traffic since the last flush, one duplicate
// record for every area that received duplicates since then. Clears every
// counter, whether the records could be written or not.
void stat_flush();

// ------------------------------------------------------------ counting

// Bytes a stored message counts for: sender, addressee, subject and control
// information lengths, plus 4, plus the text length with its NUL.
uint32_t stat_msg_bytes(const msg_header& h, std::string_view ctrl, size_t text_len_with_nul);

// A message written into `area` (no-op outside statistics mode).
void stat_count_in(const AREA& area, uint32_t bytes);
// A message of `area` packed for `node`, taking `bytes` in the packet; false
// when it is not counted (statistics off, or `node` is not linked to the area).
bool stat_count_out(const AREA& area, const fido_addr& node, uint32_t bytes);
// A duplicate that `area` received.
void stat_count_dupe(const AREA& area);
