// The statistics report (see vtstat.h).
#include "tools/vtstat/vtstat.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/le.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/records/v_stat_records.h"

namespace tools {

namespace {

// The comma and the carriage return count as blanks, so "area A,B" reads like "area A B" and files
// with CRLF line ends need no special handling.
inline constexpr std::string_view kConfigSeparators = " \t\r\n,";
// Small enough that a chunk is still in the cache when it is parsed.
inline constexpr size_t kReadChunk = 128 * 1024;
// A window is mapped, read and let go; larger ones save little.
inline constexpr size_t kMapWindow = 32 * 1024 * 1024;
// Signed 64-bit, so that dividing an unsigned 32-bit time by it gives a signed day number of the
// same type as day_, where -1 is also a legal value.
inline constexpr int64_t kSecondsPerDay = 86400;

// Folds ASCII letters only and leaves other bytes as they are, so the result does not depend on
// the locale.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Splits a line at runs of separators, so no empty word is returned: "area A, B\r\n" gives "area",
// "A" and "B". The words are views into the caller's text and must not outlive it.
std::vector<std::string_view> config_words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t start = line.find_first_not_of(kConfigSeparators, pos);
    if (start == std::string_view::npos) break;
    size_t end = line.find_first_of(kConfigSeparators, start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    pos = end;
  }
  return words;
}

// Percent of `part` in `whole` as whole percent and hundredths; 0.00 when
// there is no whole. 64-bit, so a year of traffic does not wrap.
struct percent {
  uint64_t whole = 0, frac = 0;
};
// Both parts are truncated, not rounded: 1 of 3 gives 10000 / 3 = 3333, shown as 33 and 33
// hundredths. The early return also keeps a report without traffic from dividing by zero.
percent percent_of(uint64_t part, uint64_t whole) {
  if (whole == 0) return {};
  return {part * 100 / whole, part * 10000 / whole % 100};
}

// uint64_t may be unsigned long on some platforms, while the %llu of the printf calls needs
// exactly unsigned long long.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Days since 1970 as "YYYY-MM-DD" (proleptic Gregorian calendar, UTC).
std::string day_text(int64_t day) {
  // Area records met before any run start are filed under day -1, which has no date to show.
  if (day < 0) return "(no start)";
  // The count is moved to start at 1 March of year 0, so that a leap day falls at the end of a
  // counting year. Day 0 gives z = 719468, era 4, doe 135080, yoe 369 and doy 306; then mp = 10,
  // which is January, d = 1, and the year is 369 + 1600 + 1 = 1970.
  int64_t z = day + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so mp 0 to 9 are March to December and 10 and 11 are January
  // and February. Those two belong to the next calendar year, hence the 1 added to y below.
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

bool same_addr(const fido_addr& a, const fido_addr& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

}  // namespace

// ------------------------------------------------------------ configuration

bool stat_config::selects(std::string_view tag) const {
  // `all` wins over the list, so tags named next to "area all" change nothing. With neither `all`
  // nor any tag, no area is selected.
  if (all) return true;
  for (const std::string& a : areas)
    if (text_compare(a, tag) == 0) return true;
  return false;
}

// Adds to what `c` already holds, so several area or track lines accumulate. An unknown keyword is
// reported and its line skipped; it does not stop the parse.
void parse_stat_config(std::string_view text, const std::string& name, stat_config& c,
                       std::FILE* out, std::FILE* err) {
  size_t line_no = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // As fgets with room for 120 characters: a longer line goes on as the next one.
    size_t nl = text.find('\n', pos);
    size_t take = (nl == std::string_view::npos ? text.size() : nl + 1) - pos;
    if (take > kStatConfigLineMax) take = kStatConfigLineMax;
    std::string_view line = text.substr(pos, take);
    pos += take;
    if (line.empty() || line.back() == '\n' || pos >= text.size()) ++line_no;
    // The text ends at a NUL, as it would for a C string, and then at the first semicolon. When
    // find returns npos, substr keeps the whole line.
    line = line.substr(0, line.find('\0'));
    line = line.substr(0, line.find(';'));
    std::vector<std::string_view> words = config_words(line);
    if (words.empty()) continue;
    std::string keyword(words[0]);
    if (text_compare(keyword, "area") == 0) {
      for (size_t i = 1; i < words.size(); ++i) {
        if (text_compare(words[i], "all") == 0)
          c.all = true;
        else
          c.areas.emplace_back(words[i]);
      }
    } else if (text_compare(keyword, "track") == 0) {
      // Each word is parsed starting from the address before it on the same line, with the point
      // cleared so that a point is not carried over to the next node. Every track line starts
      // again from an empty address.
      fido_addr prev{};
      for (size_t i = 1; i < words.size(); ++i) {
        fido_addr a = prev;
        a.point = 0;
        parse_address(words[i], a, false);
        c.track.push_back(a);
        prev = a;
      }
    } else {
      std::string shown = keyword;
      // Control characters are masked because the word comes straight from the file and is printed
      // to the terminal.
      for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
      std::fprintf(out, "Invalid keyword in config file: `%s'\n", shown.c_str());
      std::fprintf(err, "vtstat: %s, line %zu: unknown keyword `%s' ignored\n", name.c_str(),
                   line_no, shown.c_str());
    }
  }
}

bool read_stat_config(const std::string& name, stat_config& c, std::FILE* out, std::FILE* err) {
  plat::File f;
  if (!plat::open_case_blind(name, plat::OpenMode::kRead, &f).ok() || plat::is_dir(name))
    return false;
  // The file is gathered whole before parsing, so a line that crosses a buffer boundary is not
  // split there.
  std::string text;
  std::vector<uint8_t> buf(64 * 1024);
  size_t got = 0;
  while (f.read(buf, &got).ok() && got > 0) {
    text.append(reinterpret_cast<const char*>(buf.data()), got);
    if (got < buf.size()) break;
  }
  parse_stat_config(text, name, c, out, err);
  return true;
}

// ------------------------------------------------------------ tallies

size_t stat_tallies::tag_hash::operator()(std::string_view s) const {
  // Case is folded byte by byte because the map needs tags that tag_equal calls equal to have
  // equal hashes. A change to the one comparison must be made in the other too.
  uint64_t h = 1469598103934665603ull;
  for (char ch : s) h = (h ^ fold(static_cast<unsigned char>(ch))) * 1099511628211ull;
  return static_cast<size_t>(h);
}

bool stat_tallies::tag_equal::operator()(std::string_view a, std::string_view b) const {
  // Comparing the sizes first spares the character comparison for tags that cannot match.
  return a.size() == b.size() && text_compare(a, b) == 0;
}

namespace {

// Eight little-endian bytes, spelled out so that the compiler makes one
// load of them (a loop over the bytes stays a loop at -O2).
inline uint64_t le64_at(const uint8_t* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
         uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 | uint64_t{p[7]} << 56;
}

inline uint32_t le32_at(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A tracked key's mark: one byte of 8192 (a byte is tested with one load).
inline size_t key_mark(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 51); }

// Builds the same number that le64_at reads from a node entry, which stores zone, net, node and
// point as four little-endian 16-bit fields. Address 2:5020/1 gives 2 + 5020 * 65536 + 1 * 2^32 =
// 4623958018. The layout must follow the record, or no entry would match a tracked address.
uint64_t addr_key(const fido_addr& a) {
  return uint64_t{a.zone} | uint64_t{a.net} << 16 | uint64_t{a.node} << 32 |
         uint64_t{a.point} << 48;
}

}  // namespace

// Only a reference to the configuration is kept, so it must outlive this object. The tracked keys
// and marks are built once here; addresses added to the configuration later would not be followed.
stat_tallies::stat_tallies(const stat_config& c, bool daily) : cfg_(c), daily_(daily) {
  for (const fido_addr& a : c.track) {
    tracked_.push_back(addr_key(a));
    tracked_marks_[key_mark(tracked_.back())] = 1;
  }
  // take_node looks keys up with a binary search, which needs them in order.
  std::sort(tracked_.begin(), tracked_.end());
}

// Finds the area of a tag, or adds an empty one. Callers get an index and not a pointer because
// areas_ may move its elements when it grows, while an index stays good since areas are not
// removed.
uint32_t stat_tallies::area_of(std::string_view tag) {
  auto it = area_index_.find(tag);
  if (it != area_index_.end()) return static_cast<uint32_t>(it->second);
  areas_.push_back(area_tally{});
  areas_.back().tag = std::string(tag);
  area_index_.emplace(areas_.back().tag, areas_.size() - 1);
  return static_cast<uint32_t>(areas_.size() - 1);
}

// Several spellings of one tag, such as "Test" and "TEST", have their own raw entries but share an
// area, so their counts are summed here. The sums start from zero each time, which makes repeated
// calls harmless.
void stat_tallies::fold_counts() {
  for (area_tally& a : areas_) a.msgs_in = a.bytes_in = 0;
  for (const raw_entry& e : raw_) {
    if (e.area == kNoEntry) continue;
    areas_[e.area].msgs_in += e.msgs_in;
    areas_[e.area].bytes_in += e.bytes_in;
  }
}

const std::vector<area_tally>& stat_tallies::areas() {
  fold_counts();
  return areas_;
}

namespace {

// Reads in the machine's own byte order, which is enough for hashing and equality tests within one
// run. The memcpy is needed because tag fields lie at arbitrary, unaligned addresses.
inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A hash of the 30 bytes of a tag field: four overlapping 8-byte words,
// multiplied independently so that the lookup waits on one multiply only.
inline size_t field_hash(const uint8_t* p) {
  uint64_t h = (load_u64(p) * 0x9E3779B97F4A7C15ull) ^ (load_u64(p + 8) * 0xBF58476D1CE4E5B9ull) ^
               (load_u64(p + 16) * 0x94D049BB133111EBull) ^ (load_u64(p + 22) * 0xD6E8FEB86659FD93ull);
  // The table index is taken from the low bits, so the better mixed high bits are folded down into
  // them.
  return static_cast<size_t>(h ^ (h >> 29) ^ (h >> 47));
}

inline bool same_field(const uint8_t* a, const uint8_t* b) {
  return ((load_u64(a) ^ load_u64(b)) | (load_u64(a + 8) ^ load_u64(b + 8)) |
          (load_u64(a + 16) ^ load_u64(b + 16)) | (load_u64(a + 22) ^ load_u64(b + 22))) == 0;
}

}  // namespace

// Linear probing for the first free slot from the field's hash. The table must hold at least one
// free slot, or the loop would not end, and the caller must already know that the field is absent.
size_t stat_tallies::raw_free_slot(const uint8_t* field) const {
  const size_t mask = raw_.size() - 1;
  size_t i = field_hash(field) & mask;
  while (raw_[i].area != kNoEntry) i = (i + 1) & mask;
  return i;
}

// Returns the counters of one exact spelling, adding them on first sight. The reference holds only
// until a later call enlarges the table and moves its entries.
stat_tallies::raw_entry& stat_tallies::entry_of_field(const uint8_t* field) {
  const size_t mask = raw_.size() - 1;
  for (size_t i = field_hash(field) & mask; raw_[i].area != kNoEntry; i = (i + 1) & mask)
    if (same_field(raw_[i].field.data(), field)) return raw_[i];
  // The tag up to its first NUL (no NUL when it fills its 30 bytes).
  std::string_view tag(reinterpret_cast<const char*>(field), kStatTagWidth);
  // Bytes behind the NUL do not belong to the tag. Two fields that differ only there get separate
  // raw entries, but area_of leads both to the same area.
  tag = tag.substr(0, tag.find('\0'));
  const uint32_t area = area_of(tag);
  // With 1024 slots the 513th spelling makes 513 * 2 = 1026 and doubles the table. The mask
  // depends on the size, so every used entry has to be placed anew. This must come before the slot
  // for the new field is chosen.
  if ((raw_used_ + 1) * 2 > raw_.size()) {  // at most half full
    std::vector<raw_entry> old(raw_.size() * 2);
    old.swap(raw_);
    for (const raw_entry& e : old)
      if (e.area != kNoEntry) raw_[raw_free_slot(e.field.data())] = e;
  }
  raw_entry& e = raw_[raw_free_slot(field)];
  std::copy(field, field + kStatTagWidth, e.field.begin());
  e.area = area;
  ++raw_used_;
  return e;
}

void stat_tallies::take_area(std::span<const uint8_t> body, uint64_t offset) {
  // A body too short for the fixed part has no usable counts, so nothing of it is tallied.
  if (body.size() < kStatAreaSize) {
    if (problems_.bad_area_records++ == 0) problems_.first_bad_area_at = offset;
    return;
  }
  static_assert(kStatTagWidth == 30);
  const uint8_t* b = body.data();
  raw_entry& counts = entry_of_field(b);
  const uint32_t index = counts.area;
  const uint32_t msgs = le32_at(b + 30);
  const uint32_t bytes = le32_at(b + 34);
  const uint16_t declared = static_cast<uint16_t>(b[38] | b[39] << 8);
  counts.msgs_in += msgs;
  // Each record is cut to whole hundreds on its own: two records of 250 bytes add 2 + 2 and are
  // shown as 400.
  counts.bytes_in += bytes / 100;
  day_traffic* day = nullptr;
  if (daily_) {
    // The day's entry is looked up in the map only when the day changes. Keeping a pointer to it
    // works because a std::map leaves its elements in place when other days are added.
    if (counts.last_day != day_ || counts.last == nullptr) {
      counts.last = &areas_[index].days[day_];
      counts.last_day = static_cast<int32_t>(day_);  // days since 1970 fit easily
    }
    day = counts.last;
    day->msgs_in += msgs;
    day->bytes_in += bytes / 100;
  }

  const size_t room = (body.size() - kStatAreaSize) / kStatNodeSize;
  if (room != declared || (body.size() - kStatAreaSize) % kStatNodeSize != 0) {
    if (problems_.bad_area_records++ == 0) problems_.first_bad_area_at = offset;
  }
  // The smaller count bounds the reads: a record that declares 5 nodes but has room for 3 gives 3
  // entries, one that declares 3 with room for 5 also gives 3.
  const size_t n = std::min<size_t>(room, declared);
  // The address's four u16 fields, little-endian, are the key as they
  // stand. Nearly every entry is for an untracked link, so the marks of all
  // of them are gathered first, four at a time with no call and no branch
  // per group (the last group overlaps the one before when the count is
  // not a multiple of four); only a record with a mark set is walked entry
  // by entry. The count differs from record to record, and every branch
  // that depends on it costs a misprediction.
  const uint8_t* marks = tracked_marks_.data();
  const uint8_t* entries = b + kStatAreaSize;
  auto mark_of = [marks, entries](size_t i) {
    return marks[key_mark(le64_at(entries + i * kStatNodeSize))];
  };
  uint8_t seen = 0;
  if (n >= 4) {
    for (size_t i = 0; i + 4 <= n; i += 4)
      seen |= mark_of(i) | mark_of(i + 1) | mark_of(i + 2) | mark_of(i + 3);
    // With n = 6 the loop covers entries 0 to 3 and this line covers 2 to 5. Testing an entry
    // twice does no harm, since the marks are only or-ed together and nothing is counted yet.
    seen |= mark_of(n - 4) | mark_of(n - 3) | mark_of(n - 2) | mark_of(n - 1);
  } else {
    for (size_t i = 0; i < n; ++i) seen |= mark_of(i);
  }
  if (seen == 0) return;
  for (size_t i = 0; i < n; ++i)
    if (mark_of(i) != 0) take_node(areas_[index], day, body, kStatAreaSize + i * kStatNodeSize);
}

// One node entry (at `at` in the area record's body) whose key may be
// tracked.
void stat_tallies::take_node(area_tally& area, day_traffic* day, std::span<const uint8_t> body,
                             size_t at) {
  const uint64_t key = le64_at(body.data() + at);
  // A set mark may come from another key with the same hash, so the exact key decides here.
  if (!std::binary_search(tracked_.begin(), tracked_.end(), key)) return;
  const uint32_t msgs_out = get_u32(body, at + 8);
  const uint32_t bytes_out = get_u32(body, at + 12);
  auto node = std::find_if(area.nodes.begin(), area.nodes.end(),
                           [key](const node_tally& t) { return t.key == key; });
  // The address is decoded only when a node first appears in an area; later entries are matched by
  // key alone. totals_ is shared by all areas and gets one line per address, also for a node met
  // only in areas the report leaves out.
  if (node == area.nodes.end()) {
    stat_node_rec e;
    decode(body.subspan(at, kStatNodeSize), &e);
    area.nodes.push_back({key, e.addr, 0, 0});
    node = area.nodes.end() - 1;
    if (std::none_of(totals_.begin(), totals_.end(),
                     [&](const node_total& t) { return same_addr(t.addr, e.addr); }))
      totals_.push_back({e.addr, 0, 0});
  }
  node->msgs += msgs_out;
  node->bytes += bytes_out / 100;
  if (day) {
    day->msgs_out += msgs_out;
    day->bytes_out += bytes_out / 100;
  }
}

// Goes through whole records and stops at the first one that is not complete. The return value is
// the start of that record, so the caller must pass the same bytes again, followed by more, or set
// at_end.
size_t stat_tallies::consume(std::span<const uint8_t> data, uint64_t data_offset, bool at_end) {
  size_t pos = 0;
  while (!ended_) {
    const size_t left = data.size() - pos;
    const uint8_t* p = data.data() + pos;
    // The header size is tested first, because the length field in bytes 2 and 3 may be read only
    // when the header is there.
    if (left < kStatHeaderSize || left < kStatHeaderSize + (p[2] | size_t{p[3]} << 8)) {
      if (at_end) {
        ended_ = true;
        // Ending exactly at a record boundary is a normal end; only left-over bytes count as a
        // truncated record.
        if (left != 0) {
          problems_.truncated = true;
          problems_.truncated_at = data_offset + pos;
        }
      }
      break;
    }
    const uint16_t type = static_cast<uint16_t>(p[0] | p[1] << 8);
    const uint16_t length = static_cast<uint16_t>(p[2] | p[3] << 8);
    std::span<const uint8_t> body(p + kStatHeaderSize, length);
    switch (type) {
      case STAT_AREA:
        take_area(body, data_offset + pos);
        break;
      case STAT_BEGIN:
        // The start time sets the day for the area records that follow, until the next run start:
        // 1700000000 / 86400 gives day 19675. A body too short for a time leaves the former day in
        // force.
        if (body.size() >= kStatTimeSize) day_ = le32_at(body.data()) / kSecondsPerDay;
        break;
      case STAT_PACKET:
      case STAT_DUPES:
      case STAT_RETOSS:
      case STAT_END:
        break;
      default:
        // The length field is enough to step over a record of unknown type, so reading goes on
        // behind it.
        ++problems_.unknown_records;
        break;
    }
    pos += kStatHeaderSize + length;
  }
  return pos;
}

// ------------------------------------------------------------ report

void stat_tallies::report(std::FILE* out) {
  fold_counts();
  uint64_t total_bytes = 0, total_msgs = 0;
  // A first pass is needed because each area's share is printed against totals over several areas.
  // Only selected areas that sent something to tracked nodes count towards these totals.
  for (area_tally& a : areas_) {
    if (!cfg_.selects(a.tag)) continue;
    a.bytes_out = a.msgs_out = 0;
    for (const node_tally& n : a.nodes) {
      a.bytes_out += n.bytes;
      a.msgs_out += n.msgs;
    }
    if (a.bytes_out != 0 || a.msgs_out != 0) {
      total_bytes += a.bytes_in;
      total_msgs += a.msgs_in;
    }
  }

  for (auto a = areas_.rbegin(); a != areas_.rend(); ++a) {
    if (!cfg_.selects(a->tag)) continue;
    percent pb = percent_of(a->bytes_in, total_bytes);
    percent pm = percent_of(a->msgs_in, total_msgs);
    std::fprintf(out, "\nArea %s\n", a->tag.c_str());
    // Traffic is held in hundreds of bytes, so it is multiplied by 100 for display. The
    // percentages need no scaling, as the unit cancels out.
    std::fprintf(out, "  BYTES IN : %8llu (%02llu.%02llu%% of total bytes in)\n",
                 ull(a->bytes_in * 100), ull(pb.whole), ull(pb.frac));
    std::fprintf(out, "  BYTES OUT: %8llu\n", ull(a->bytes_out * 100));
    std::fprintf(out, "   MSGS IN : %8llu (%02llu.%02llu%% of total msgs in)\n", ull(a->msgs_in),
                 ull(pm.whole), ull(pm.frac));
    std::fprintf(out, "   MSGS OUT: %8llu\n\n", ull(a->msgs_out));
    // The divisions below need all four values to be non-zero. The byte counts can be zero
    // although messages were sent, because each record drops what is below 100 bytes.
    if (total_bytes == 0 || total_msgs == 0 || a->bytes_out == 0 || a->msgs_out == 0) {
      std::fputs("   (No outbound traffic for specified nodes.)\n", out);
      continue;
    }
    std::fputs("   Node            Byte Out MsgOut % Bytes %  Msgs % TBCst % TMCst\n", out);
    std::fputs("   --------------- -------- ------ ------- ------- ------- -------\n", out);
    for (auto n = a->nodes.rbegin(); n != a->nodes.rend(); ++n) {
      percent nb = percent_of(n->bytes, a->bytes_out);
      percent nm = percent_of(n->msgs, a->msgs_out);
      // The node's share of the area's outbound traffic times the area's share of the total
      // inbound traffic. A node with 30 of 60 units out, in an area with 200 of 800 units in, gets
      // 0.5 * 0.25 * 100 = 12.5 percent.
      double byte_cost = (static_cast<double>(n->bytes) / static_cast<double>(a->bytes_out)) *
                         (static_cast<double>(a->bytes_in) / static_cast<double>(total_bytes)) *
                         100.0;
      double msg_cost = (static_cast<double>(n->msgs) / static_cast<double>(a->msgs_out)) *
                        (static_cast<double>(a->msgs_in) / static_cast<double>(total_msgs)) * 100.0;
      std::fprintf(out, "   %-15s %8llu %6llu %3llu.%02llu%% %3llu.%02llu%% %6.02f%% %6.02f%%\n",
                   format_address(n->addr).c_str(), ull(n->bytes * 100), ull(n->msgs),
                   ull(nb.whole), ull(nb.frac), ull(nm.whole), ull(nm.frac), byte_cost, msg_cost);
      for (node_total& t : totals_)
        if (same_addr(t.addr, n->addr)) {
          // The costs are added up over the areas for the totals table and are not reset, so the
          // report is to be written once per object, as run() does.
          t.byte_cost += byte_cost;
          t.msg_cost += msg_cost;
        }
    }
  }

  std::fputs("\nNODE TOTALS:\n\n", out);
  std::fputs("   Node             %Bytes % Msgs\n", out);
  std::fputs("   ---------------- ------ ------\n", out);
  for (auto t = totals_.rbegin(); t != totals_.rend(); ++t)
    std::fprintf(out, "   %-15s  %05.02f%% %05.02f%%\n", format_address(t->addr).c_str(),
                 t->byte_cost, t->msg_cost);
  if (daily_) report_daily(out);
}

void stat_tallies::report_daily(std::FILE* out) {
  std::fputs("\nDAILY TRAFFIC:\n", out);
  for (auto a = areas_.rbegin(); a != areas_.rend(); ++a) {
    if (!cfg_.selects(a->tag)) continue;
    std::fprintf(out, "\nArea %s\n", a->tag.c_str());
    std::fputs("   Date         Msgs in   Bytes in   Msgs out  Bytes out\n", out);
    std::fputs("   ----------  --------  ---------  ---------  ---------\n", out);
    // The map is ordered by day number, so the rows run from the oldest day to the newest, with
    // traffic from before any run start first.
    for (const auto& [day, t] : a->days)
      std::fprintf(out, "   %-10s  %8llu  %9llu  %9llu  %9llu\n", day_text(day).c_str(),
                   ull(t.msgs_in), ull(t.bytes_in * 100), ull(t.msgs_out), ull(t.bytes_out * 100));
  }
}

// ------------------------------------------------------------ program

void vtstat_usage(std::FILE* out) {
  std::fputs(
      "Usage: vtstat [-d] [config file]\n"
      "\n"
      "Reports the traffic recorded in VORTEL.STT (current directory) for the\n"
      "areas and nodes named in the configuration file (default VTSTAT.CFG):\n"
      "  area <tag>... | area all   areas to report (several lines add up)\n"
      "  track <address>...         nodes whose outbound traffic is followed\n"
      "  ; comment\n"
      "\n"
      "  -d        add a day-by-day traffic table per reported area\n"
      "  -?, --help  this text\n"
      "\n"
      "Exit status: 0 after a report, 1 when a file cannot be opened or memory\n"
      "runs out, 2 for an unknown switch.\n",
      out);
}

namespace {

// Reads the file through a buffer: for what cannot be mapped (a pipe, a
// filesystem without mappings).
void take_read(plat::File& f, const std::string& real, stat_tallies& t, std::FILE* err) {
  // A 16-bit length allows at most 65535 bytes of body, so the largest record always fits. What
  // consume leaves over is less than one record, so each read has at least kReadChunk bytes of
  // room and an empty read really means the end.
  std::vector<uint8_t> buf(kReadChunk + 65536 + kStatHeaderSize);
  size_t have = 0;
  uint64_t offset = 0;  // file offset of buf[0]
  bool eof = false;
  while (!t.ended()) {
    if (!eof) {
      size_t got = 0;
      plat::Status s = f.read(std::span<uint8_t>(buf).subspan(have, buf.size() - have), &got);
      if (!s.ok()) {
        std::fprintf(err, "vtstat: %s: read error at offset %llu; the report covers what came before\n",
                     real.c_str(), ull(offset + have));
        // An error is handled like the end of the file: the next consume call runs with at_end
        // set, takes the whole records still in the buffer and ends the loop.
        eof = true;
      }
      if (got == 0) eof = true;
      have += got;
    }
    size_t used = t.consume(std::span<const uint8_t>(buf.data(), have), offset, eof);
    std::copy(buf.begin() + static_cast<ptrdiff_t>(used), buf.begin() + static_cast<ptrdiff_t>(have),
              buf.begin());
    have -= used;
    // Moves in step with the copy above, so that offset stays the file position of buf[0] and the
    // offsets in messages stay right.
    offset += used;
  }
}

// Maps the file a window at a time instead of copying it (the report of a
// year's file is about as fast as reading it once), keeping resident at most
// a window of it. The length is taken at the start: records appended while
// the report runs belong to the next one. False when the file cannot be
// mapped.
bool take_mapped(plat::File& f, const std::string& real, stat_tallies& t, std::FILE* err,
                 bool* cut_while_read) {
  uint64_t size = 0;
  // A pipe says it is empty: it is read instead.
  if (!f.size(&size).ok() || size == 0) return false;
  plat::MappedView view;
  uint64_t offset = 0;
  while (!t.ended()) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(size - offset, kMapWindow));
    const bool last = offset + length == size;
    if (length == 0) {  // the file ended at a record boundary
      (void)t.consume({}, offset, true);
      break;
    }
    if (!view.map(f, offset, length).ok()) {
      // Failing on the first window is reported as false, since nothing is tallied yet and
      // take_read can start from the beginning. After that the result must be true, or the same
      // records would be counted twice.
      if (offset == 0) return false;
      std::fprintf(err, "vtstat: %s: read error at offset %llu; the report covers what came before\n",
                   real.c_str(), ull(offset));
      break;
    }
    const size_t used = t.consume(view.bytes(), offset, last);
    // Tested after consume, because the file may be cut while the window is being read.
    if (view.shrank()) {
      *cut_while_read = true;
      break;
    }
    // The next window starts at the first unfinished record and not at the end of this one, so a
    // record that crosses the edge is seen whole. A record is far smaller than a window, so each
    // round moves forward.
    offset += used;
  }
  return true;
}

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  bool daily = false;
  std::string config_name = kStatConfigName;
  bool named = false;
  for (const std::string& a : args) {
    if (a == "-?" || a == "-h" || a == "--help") {
      vtstat_usage(out);
      return 0;
    }
    if (a == "-d" || a == "--daily") {
      // Switches take effect in the order given, so a help switch ahead of an unknown one still
      // prints the help and returns 0. A lone "-" is not a switch but a file name.
      daily = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(err, "vtstat: unknown switch `%s'\n", a.c_str());
      vtstat_usage(err);
      return 2;
    } else if (!named) {
      config_name = a;
      named = true;
    }
  }

  // Declared before the tallies, which keep a reference to it, and so destroyed after them.
  stat_config c;
  if (!read_stat_config(config_name, c, out, err)) {
    std::fprintf(out, "Error opening `%s'!\n", config_name.c_str());
    return 1;
  }
  plat::File f;
  std::string real;
  if (!plat::open_case_blind(kStatFileName, plat::OpenMode::kRead, &f, &real).ok() ||
      plat::is_dir(real)) {
    std::fputs("Error!  No statistics file to read!\n", out);
    return 1;
  }

  stat_tallies t(c, daily);
  bool cut_while_read = false;
  // Mapping is tried first; the buffered reader takes over only when nothing has been tallied.
  if (!take_mapped(f, real, t, err, &cut_while_read)) take_read(f, real, t, err);
  if (cut_while_read)
    std::fprintf(err, "vtstat: %s: the file was cut short while it was read; the report covers what came before\n",
                 real.c_str());

  // After a cut the rest of the window read as zeros: records of no type,
  // not worth a line of their own.
  const stat_problems& p = cut_while_read ? stat_problems{} : t.problems();
  if (p.truncated)
    std::fprintf(err, "vtstat: %s: the record at offset %llu is cut short; the report covers what came before it\n",
                 real.c_str(), ull(p.truncated_at));
  if (p.bad_area_records != 0)
    std::fprintf(err,
                 "vtstat: %s: %llu area record(s) whose length does not match their node count "
                 "(first at offset %llu); their node entries were read as far as the length allows\n",
                 real.c_str(), ull(p.bad_area_records), ull(p.first_bad_area_at));
  if (p.unknown_records != 0)
    std::fprintf(err, "vtstat: %s: %llu record(s) of unknown type skipped\n", real.c_str(),
                 ull(p.unknown_records));

  // Problems in the records are only warnings on `err`: the report is still written from what
  // could be read, and the status stays 0.
  t.report(out);
  return 0;
}

}  // namespace

// Turns a failed allocation anywhere in the run into a message and status 1. Other exceptions pass
// through to the caller.
int vtstat_main(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  try {
    return run(args, out, err);
  } catch (const std::bad_alloc&) {
    std::fputs("Ran out of memory!\n", out);
    return 1;
  }
}

}  // namespace tools
