// vtstat: the traffic report over the statistics file (docs/statistics.md)
// for the areas and nodes its configuration file names.
//
// Exposes: the configuration reader, the tallies built from the file's
// records (fed in pieces, so a large file needs no more memory than its
// tallies), the report, and vtstat_main over all of them.
//
// Reports: on `out`, the report and "Invalid keyword in config file: `%s'";
// on `err`, what could not be read (naming the file, line or offset):
// unknown keywords with their line, a truncated last record, area records
// whose length disagrees with their node count, records of unknown type.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/fido_addr.h"

namespace tools {

inline constexpr const char* kStatConfigName = "VTSTAT.CFG";
inline constexpr const char* kStatFileName = "VORTEL.STT";
inline constexpr size_t kStatConfigLineMax = 120;

struct stat_config {
  bool all = false;                // `area all`
  std::vector<std::string> areas;  // tags as written
  std::vector<fido_addr> track;    // tracked nodes
  bool selects(std::string_view tag) const;
};

// Reads the configuration file; false when it cannot be opened. Unknown
// keywords are reported on `out` (and with their line on `err`).
bool read_stat_config(const std::string& name, stat_config& c, std::FILE* out, std::FILE* err);
// The same over text in memory (`name` appears in messages).
void parse_stat_config(std::string_view text, const std::string& name, stat_config& c,
                       std::FILE* out, std::FILE* err);

// One day's traffic of an area (the day-by-day table).
struct day_traffic {
  uint64_t msgs_in = 0, bytes_in = 0, msgs_out = 0, bytes_out = 0;  // bytes in hundreds
};

struct node_tally {
  uint64_t key = 0;  // the address as its 8 record bytes (little-endian)
  fido_addr addr;
  uint64_t msgs = 0;
  uint64_t bytes = 0;  // in hundreds
};

struct area_tally {
  std::string tag;
  uint64_t msgs_in = 0;
  uint64_t bytes_in = 0;   // in hundreds, each record truncated on its own
  uint64_t bytes_out = 0;  // filled at report time
  uint64_t msgs_out = 0;
  std::vector<node_tally> nodes;         // in order of first appearance
  std::map<int64_t, day_traffic> days;   // by day number (days since 1970; -1: before any run start)
};

struct node_total {
  fido_addr addr;
  double byte_cost = 0;
  double msg_cost = 0;
};

// What the reader met that it could not use.
struct stat_problems {
  bool truncated = false;
  uint64_t truncated_at = 0;
  uint64_t bad_area_records = 0;   // length disagrees with the node count
  uint64_t first_bad_area_at = 0;
  uint64_t unknown_records = 0;    // type outside 1..6
};

// The tallies of one statistics file. Lists keep first-appearance order;
// the report walks them backwards (newest first).
class stat_tallies {
 public:
  explicit stat_tallies(const stat_config& c, bool daily = false);

  // Takes the whole records at the front of `data` (which starts at a record
  // boundary, `data_offset` bytes into the file) and returns how many bytes
  // it used; the rest is handed in again with more data behind it. With
  // `at_end` the rest is a truncated last record and reading ends.
  size_t consume(std::span<const uint8_t> data, uint64_t data_offset, bool at_end);
  bool ended() const { return ended_; }

  // Writes the report (and, when asked, the day-by-day table).
  void report(std::FILE* out);
  const stat_problems& problems() const { return problems_; }
  const std::vector<area_tally>& areas();

 private:
  struct tag_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct tag_equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  uint32_t area_of(std::string_view tag);
  void take_area(std::span<const uint8_t> body, uint64_t offset);
  void take_node(area_tally& area, day_traffic* day, std::span<const uint8_t> body, size_t at);
  void fold_counts();
  void report_daily(std::FILE* out);

  const stat_config& cfg_;
  bool daily_;
  bool ended_ = false;
  int64_t day_ = -1;
  std::vector<area_tally> areas_;
  std::unordered_map<std::string, size_t, tag_hash, tag_equal> area_index_;
  // The tag fields exactly as stored (all 30 bytes; a file nearly always
  // spells a tag one way), looked up first without trimming or folding case:
  // open addressing over a power-of-two table whose slots are the spellings
  // themselves, so that a lookup reads one cache line. Each spelling keeps
  // the counts its records add to in that line (folded into its area's tally
  // when the tallies are read), and the spellings of a few hundred areas
  // stay in the cache while the file streams through it.
  static constexpr uint32_t kNoEntry = UINT32_MAX;
  struct alignas(64) raw_entry {
    std::array<uint8_t, 32> field{};  // 30 bytes used
    uint64_t msgs_in = 0, bytes_in = 0;
    int32_t last_day = INT32_MIN;  // the day `last` belongs to
    uint32_t area = kNoEntry;      // kNoEntry: a free slot
    day_traffic* last = nullptr;
  };
  std::vector<raw_entry> raw_ = std::vector<raw_entry>(1024);
  size_t raw_used_ = 0;
  raw_entry& entry_of_field(const uint8_t* field);
  size_t raw_free_slot(const uint8_t* field) const;
  std::vector<uint64_t> tracked_;  // sorted keys of the tracked addresses
  // One byte per hash of a tracked key: nearly every node entry of a busy
  // hub's file is for an untracked link and is turned away by one test.
  std::vector<uint8_t> tracked_marks_ = std::vector<uint8_t>(8192);
  std::vector<node_total> totals_;
  stat_problems problems_;
};

// The whole program: `args` without the program name; [-d] [config file].
// Exit status 0 after a report, 1 when a file cannot be opened or memory
// runs out, 2 for a wrong switch (after the usage text).
int vtstat_main(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The usage text of -? / --help.
void vtstat_usage(std::FILE* out);

}  // namespace tools
