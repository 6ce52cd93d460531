// v_stat: the statistics file (vortel.stt) that vtstat reports from.
//
// In statistics mode (FLAG_STATISTICS) every run appends binary records: a
// start record, one record per packet tossed, per-area traffic records after
// each packet and each bad-message re-toss, and an end record. The file is
// only ever appended to. Layout: docs/statistics.md; the record codecs:
// records/v_stat_records.h.
//
// Exposes: the run calls stat_open/stat_close, stat_packet, stat_retoss and stat_flush, and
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
#include "vortel/records/v_stat_records.h"

struct AREA;
struct msg_header;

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
// Clears every counter and the held records without writing a record (what
// was counted was taken back), and stops holding.
void stat_forget();
// From here records are held in memory, not written: a batch of packets
// makes its per-packet records as it goes and they count only once it stands.
void stat_hold();
// Writes the held records in one append and stops holding.
void stat_release();
// Bytes of records held (the batch ends before they grow too large).
size_t stat_held_bytes();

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
