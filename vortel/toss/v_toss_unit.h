// v_toss_unit: a batch of packets as one unit of work. Everything the batch
// stores is either all kept, once, or all taken back, whatever moment a kill
// or a full disk strikes; docs/toss.md ("A batch of packets, one unit") has
// the design.
//
// The record of the unit in hand, kTossUnitFile in the current directory, is
// a text file of lines, appended in this order:
//   P <size> <mtime> <offset> <long> <flags> <path>   a packet and where it starts
//                                (one line per packet of the batch)
//   A <type> <uid> <area path>   first write into an area in one opening:
//                                the unit id the area would give next
//   E <uid> <area path>          that opening closed; its range ends before uid
//   D <staged file>              a staged duplicate table (v_dupe.h)
//   F <staged file>              a staged forwarded packet (v_export.h)
//   C <fate> <offset> <long>...  committed: what becomes of each packet, one
//                                triple per P line in their order
// A unit without its C line is rolled back at the next start (the messages
// in the A..E ranges are killed, the staged files removed), one with it is
// rolled forward (the staged files renamed into place, the fate carried out).
//
// Reports: "!Toss of <packet> was cut short; its messages are taken back",
// "!Toss of <packet> was cut short after its commit; finished now",
// "!Can't take back messages of <packet> in <area> (<err>)",
// "!Can't write <record>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vortel/records/v_resume.h"

struct AREA;
struct msg_header;
struct plexi_area;

inline constexpr const char* kTossUnitFile = "vortel-toss.jnl";

// What becomes of a committed packet.
enum class unit_fate { kDelete, kBad, kLong, kResume };

// What becomes of one packet of a committed unit.
struct unit_end {
  unit_fate fate = unit_fate::kDelete;
  uint32_t offset = 0;  // kResume: where the next toss goes on
  uint32_t long_msg = 0;
};

// One packet of a unit an earlier run left, as its record says.
struct unit_leftover_packet {
  std::string packet;
  uint64_t size = 0;
  int64_t mtime = 0;
  resume_record from;  // where the toss of the packet began
  unit_end end;        // when committed
};

// A unit an earlier run left: its packets in the order they were tossed.
struct unit_leftover {
  std::vector<unit_leftover_packet> packets;
  bool committed = false;
};

// Reads the record an earlier run left; false when there is none.
bool unit_read_leftover(unit_leftover* out);
// True for a header one of the packet's messages can have been stored with.
using unit_ours = std::function<bool(const msg_header&)>;
// Rolls the leftover forward (publishes its staged files) or back (kills its
// messages, removes its staged files; where the killed run held an area to
// the end, only messages `ours` knows). False when the areas could not be
// brought back (the record stays for the next run). The caller carries out
// the fate of a committed unit and then calls unit_forget().
bool unit_settle_leftover(const unit_leftover& u, const unit_ours& ours);

// Starts a unit (a batch of packets); `durable` syncs what it stored at
// commit. False when the record cannot be written (nothing is then tossed).
bool unit_begin(bool durable);
// Adds a packet to the unit in hand, before any of its messages is stored.
// False when the record cannot be written (roll the unit back).
bool unit_add_packet(const std::string& packet, const plat::FileInfo& info,
                     const resume_record& from);
// Packets in the unit in hand.
size_t unit_packets();
// Areas written in the open unit.
size_t unit_areas();
// Before a message is written into `area` through `h`, opened as `serial`
// (current_open_serial). False when the record cannot be written.
bool unit_before_write(const AREA& area, plexi_area* h, uint64_t serial);
// After a message was written into `area` through `h`.
void unit_after_write(const AREA& area, plexi_area* h);
// Commits the unit: the duplicate tables and forwarded packets staged, the
// areas and tables synced when durable, the C line written (and synced when
// durable), the staged files published. kNotCommitted when any of it failed
// before the C line was written (roll back then); kUndecided when the line
// was written but could not be synced (the packet must stay, and the next
// start rolls the unit forward: unit_leave). A failure after that only
// leaves the rest to the next start's roll forward.
enum class commit_result { kCommitted, kNotCommitted, kUndecided };
// `ends` holds one entry per packet added, in that order.
commit_result unit_commit(const std::vector<unit_end>& ends);
// Lets go of the unit in hand and leaves its record for the next start.
void unit_leave();
// Takes back everything of the unit in hand (the open areas are closed
// first). False when it could not (the record stays; toss nothing more).
bool unit_roll_back();
// Removes the record: the unit is done.
void unit_forget();
// A unit is in hand.
bool unit_open();
// Files synced at the last commit (tests).
size_t unit_synced_areas();
