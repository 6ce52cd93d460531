// The duplicate database: fingerprints, the per-area circular tables and the
// bounded cache of tables held in memory.
#include "vortel/base/v_dupe.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/pkt/v_pkt_read.h"

std::string dupe_file_name(const AREA& area) {
  if ((area.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG) return area.path + "/dupefile.dat";
  return area.path + ".vtb";
}

// ------------------------------------------------------------ fingerprints

namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

inline uint8_t lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// A name counts up to its first blank, control or non-ASCII character, so
// "Joe Smith" and "Joe Brown" give the same contribution.
uint32_t crc_name(uint32_t crc, std::string_view name) {
  for (char ch : name) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c <= ' ' || c >= 127) break;
    crc = dupe_crc(crc, lower(c));
  }
  return crc;
}

}  // namespace

uint32_t dupe_crc(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF]; }

uint32_t dupe_header_hash(std::string_view from, std::string_view to, std::string_view subject,
                          bool long_subject) {
  uint32_t crc = 0xFFFFFFFFu;
  crc = crc_name(crc, from);
  crc = crc_name(crc, to);
  char subj[72];
  size_t n = std::min<size_t>(subject.size(), long_subject ? 72 : 23);
  for (size_t i = 0; i < n; ++i) subj[i] = static_cast<char>(lower(static_cast<uint8_t>(subject[i])));
  std::string_view s(subj, n);
  while (s.starts_with("re: ")) s.remove_prefix(4);
  for (char c : s)
    if (c != ' ') crc = dupe_crc(crc, static_cast<uint8_t>(c));
  return crc;
}

uint32_t dupe_date_hash(uint32_t date_written, std::string_view fts_date) {
  if (((date_written >> 9) & 0x7F) == 0) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char ch : fts_date) {
      uint8_t c = static_cast<uint8_t>(ch);
      if (c >= 33 && c <= 126) crc = dupe_crc(crc, c);
    }
    return crc;
  }
  // The packed time holds only even seconds; an odd last digit still counts.
  if (!fts_date.empty()) {
    char last = fts_date.back();
    if (last >= '0' && last <= '9' && (last - '0') % 2 == 1) return ~date_written;
  }
  return date_written;
}

bool parse_msgid(std::string_view v, uint32_t* hash, uint32_t* serial) {
  *hash = *serial = 0;
  std::string origin;
  size_t i = 0;
  if (!v.empty() && v[0] == '"') {
    for (i = 1; i < v.size(); ++i) {
      if (v[i] == '"') {
        if (i + 1 < v.size() && v[i + 1] == '"') {
          origin += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      } else {
        origin += v[i];
      }
    }
  } else {
    while (i < v.size() && v[i] != ' ') origin += v[i++];
  }
  if (origin.size() > 119) origin.resize(119);
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  uint32_t value = 0;
  size_t digits = 0;
  for (; digits < 8 && i < v.size(); ++i, ++digits) {
    char c = v[i];
    uint32_t d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    value = value << 4 | d;
  }
  if (digits == 0) return false;
  *hash = VORTELHASH(origin.c_str());
  *serial = value;
  return true;
}

bool msgid_of_ctrl(const char* ctrl, uint32_t* hash, uint32_t* serial) {
  *hash = *serial = 0;
  if (ctrl == nullptr) return false;
  const ctrl_line line(ctrl, "MSGID");
  if (line.get() == nullptr) return false;
  const char* token = line.get();
  std::string_view v(token);
  v.remove_prefix(std::min<size_t>(5, v.size()));  // "MSGID"
  if (!v.empty() && v[0] == ':') v.remove_prefix(1);
  while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
  return parse_msgid(v, hash, serial);
}

dupe_entry dupe_fingerprint(const msg_header& h, const char* ctrl, uint32_t uid) {
  dupe_entry e;
  e.header_hash = dupe_header_hash(mb::field_view(h.from_name), mb::field_view(h.to_name),
                                   mb::field_view(h.subject),
                                   (cfg().flag2 & FLAG2_DUPELONGHEADER) != 0);
  e.date_hash = dupe_date_hash(h.date_written, mb::field_view(h.fts_date));
  msgid_of_ctrl(ctrl, &e.msgid_hash, &e.serial);
  e.uid = uid;
  return e;
}

// ------------------------------------------------------------ the cache

namespace {

// A budget for all tables in memory, counted by what each table really
// holds: a full table of the default 1000 entries takes 20 KB, so about 150
// of those fit, and many more of the tables of quiet or young areas. The
// grouped toss needs only the table of the area in hand; the budget serves
// the toss in packet order, and a hub's peak memory counts it whole.
constexpr size_t kDefaultCacheBudget = 3u << 20;
size_t cache_budget = kDefaultCacheBudget;

// The two keys of each entry side by side, so that a check is a tight
// scan over 8-byte values rather than a walk over the 20-byte entries; with
// the unique ids they are the whole entry (a message is only looked up by
// MSGID when it has an origin hash, so an entry without one never matches).
inline uint64_t header_key(const dupe_entry& e) {
  return uint64_t(e.header_hash) << 32 | e.date_hash;
}
inline uint64_t msgid_key(const dupe_entry& e) {
  return uint64_t(e.msgid_hash) << 32 | e.serial;
}

// Memory of one entry in the cache: its two keys and its unique id.
constexpr size_t kCachedEntryBytes = 2 * sizeof(uint64_t) + sizeof(uint32_t);
// Slots a growing table takes at least at a time.
constexpr size_t kGrowthSlots = 64;

// Where the keys of a table's first `covered` entries are, by key: open
// addressing over entry numbers (plus one; 0 is a free slot), two sets of
// slots, one per key kind. A check is then a few probes instead of a walk
// over every entry. An entry without a MSGID origin hash never matches by
// MSGID and is left out of that set.
class key_index {
 public:
  size_t covered = 0;

  void reset(size_t entries) {
    size_t slots = 64;
    while (slots < 2 * entries) slots *= 2;
    header_.assign(slots, 0);
    msgid_.assign(slots, 0);
    covered = 0;
  }
  bool has_room(size_t entries) const { return 2 * entries <= header_.size(); }

  void add(const std::vector<uint64_t>& hk, const std::vector<uint64_t>& mk, size_t i) {
    put(header_, hk, i);
    if (counts_by_msgid(mk[i])) put(msgid_, mk, i);
  }
  void remove(const std::vector<uint64_t>& hk, const std::vector<uint64_t>& mk, size_t i) {
    take(header_, hk, i);
    if (counts_by_msgid(mk[i])) take(msgid_, mk, i);
  }
  bool has_header(const std::vector<uint64_t>& hk, uint64_t key) const {
    return find(header_, hk, key);
  }
  bool has_msgid(const std::vector<uint64_t>& mk, uint64_t key) const {
    return find(msgid_, mk, key);
  }

 private:
  static bool counts_by_msgid(uint64_t key) { return (key >> 32) != 0; }
  static size_t home(uint64_t key, size_t mask) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }
  static void put(std::vector<uint32_t>& slots, const std::vector<uint64_t>& keys, size_t i) {
    const size_t mask = slots.size() - 1;
    size_t p = home(keys[i], mask);
    while (slots[p] != 0) p = (p + 1) & mask;
    slots[p] = static_cast<uint32_t>(i + 1);
  }
  static bool find(const std::vector<uint32_t>& slots, const std::vector<uint64_t>& keys,
                   uint64_t key) {
    const size_t mask = slots.size() - 1;
    for (size_t p = home(key, mask); slots[p] != 0; p = (p + 1) & mask)
      if (keys[slots[p] - 1] == key) return true;
    return false;
  }
  // Takes entry `i` out (its key still in `keys`), moving later slots of
  // the probe run back so that no look-up stops short at the gap.
  static void take(std::vector<uint32_t>& slots, const std::vector<uint64_t>& keys, size_t i) {
    const size_t mask = slots.size() - 1;
    size_t p = home(keys[i], mask);
    while (slots[p] != 0 && slots[p] != i + 1) p = (p + 1) & mask;
    if (slots[p] == 0) return;
    size_t gap = p;
    for (size_t q = (gap + 1) & mask; slots[q] != 0; q = (q + 1) & mask) {
      const size_t want = home(keys[slots[q] - 1], mask);
      // Movable into the gap unless its home lies cyclically in (gap, q].
      const bool stays = gap <= q ? (want > gap && want <= q) : (want > gap || want <= q);
      if (stays) continue;
      slots[gap] = slots[q];
      gap = q;
    }
    slots[gap] = 0;
  }

  std::vector<uint32_t> header_, msgid_;
};

// A table in memory holds the slots up to the last one in use; the slots
// beyond (up to the table size) are empty and take no memory until the
// table grows into them.
struct cached_table {
  const AREA* area = nullptr;
  std::string file;  // the name it was read from (or will be created under)
  size_t table_size = 0;
  uint16_t count = 0;  // entries in use
  uint16_t head = 0;   // next entry to overwrite
  std::vector<uint64_t> header_keys, msgid_keys;
  std::vector<uint32_t> uids;
  bool dirty = false;
  uint64_t last_use = 0;
  // Kept for the table checked many times in a row (one at a time).
  std::unique_ptr<key_index> index;

  size_t size() const { return table_size; }
  size_t held() const { return uids.size(); }
  size_t bytes() const { return kCachedEntryBytes * uids.capacity() + sizeof(cached_table); }
  void hold(size_t n) {
    if (n <= held()) return;
    if (n > uids.capacity()) {
      size_t cap = std::min(table_size, std::max({n, 2 * uids.capacity(), kGrowthSlots}));
      header_keys.reserve(cap);
      msgid_keys.reserve(cap);
      uids.reserve(cap);
    }
    header_keys.resize(n);
    msgid_keys.resize(n);
    uids.resize(n);
  }
  void set(size_t i, const dupe_entry& e) {
    hold(i + 1);
    const bool indexed = index && i < index->covered;
    if (indexed) index->remove(header_keys, msgid_keys, i);
    header_keys[i] = header_key(e);
    msgid_keys[i] = msgid_key(e);
    uids[i] = e.uid;
    if (indexed) index->add(header_keys, msgid_keys, i);
  }
  // The index made to cover the first `n` entries.
  key_index& index_of(size_t n) {
    if (!index) index = std::make_unique<key_index>();
    if (n < index->covered || !index->has_room(n)) index->reset(std::max(n, held()));
    for (; index->covered < n; ++index->covered) index->add(header_keys, msgid_keys, index->covered);
    return *index;
  }
  dupe_entry get(size_t i) const {
    if (i >= held()) return {};
    return {static_cast<uint32_t>(header_keys[i] >> 32), static_cast<uint32_t>(header_keys[i]),
            static_cast<uint32_t>(msgid_keys[i] >> 32), static_cast<uint32_t>(msgid_keys[i]),
            uids[i]};
  }
  // Entries beyond both count and head are not in use (a check never looks
  // at them, the next addition overwrites them): they are left out.
  void assign(const dupe_table& t) {
    table_size = t.entries.size();
    count = t.count;
    head = t.head;
    size_t used = std::min<size_t>(table_size, std::max<size_t>(count, head));
    uids.reserve(used);
    header_keys.reserve(used);
    msgid_keys.reserve(used);
    for (size_t i = 0; i < used; ++i) set(i, t.entries[i]);
  }
  dupe_table image() const {
    dupe_table t;
    t.count = count;
    t.head = head;
    t.entries.resize(size());
    for (size_t i = 0; i < held(); ++i) t.entries[i] = get(i);
    return t;
  }
};

// Memory one full cached table takes.
size_t table_bytes(size_t table_size) {
  return kCachedEntryBytes * table_size + sizeof(cached_table);
}

bool contains(const std::vector<uint64_t>& keys, size_t n, uint64_t key) {
  bool hit = false;
  for (size_t i = 0; i < n; ++i) hit |= keys[i] == key;  // no early exit: hits are rare
  return hit;
}

// Checks in a row on one table before it gets an index: a toss whose
// messages switch areas at every message walks the few entries instead of
// building an index per message.
constexpr unsigned kIndexAfterChecks = 8;
constexpr size_t kIndexFromEntries = 64;

std::vector<std::unique_ptr<cached_table>> cache;
// The tables of `cache` by area: with many small tables in memory a look-up
// per message must not walk them all.
std::unordered_map<const AREA*, cached_table*> cached_by_area;

// Whether the check on `c` (with `in_use` entries) goes through an index;
// only one table keeps one, the last one checked many times in a row.
bool indexed_check(cached_table* c, size_t in_use) {
  static cached_table* last = nullptr;
  static unsigned streak = 0;
  static cached_table* indexed = nullptr;
  streak = c == last ? streak + 1 : 1;
  last = c;
  if (in_use < kIndexFromEntries || streak < kIndexAfterChecks) return false;
  if (indexed != c) {
    for (auto& t : cache) t->index.reset();
    indexed = c;
  }
  return true;
}

void clear_cache() {
  cache.clear();
  cached_by_area.clear();
}
uint64_t use_clock = 0;

// What the last addition overwrote, for undo_dupe.
struct {
  cached_table* table = nullptr;
  size_t index = 0;
  dupe_entry old;
  uint16_t count = 0, head = 0;
} added;

// Staging (see v_dupe.h): on while a unit of the toss is open.
struct {
  bool on = false;
  bool sync = false;
  void (*observer)(const std::string&) = nullptr;
  std::vector<std::string> files;  // staged files made in this unit
  // Written since last synced: a table that leaves memory inside the unit
  // is synced once, at the commit, not at every eviction.
  std::vector<std::string> unsynced;
  bool committing = false;  // dupe_stage_write: what is written now is synced
  // Tables that left memory into their staged files, by the name their
  // file was found under: loaded again from there without a search.
  std::unordered_map<const AREA*, std::string> left;
  bool failed = false;  // a table that left memory could not be written
} stage;

void stage_reset() {
  stage.files.clear();
  stage.unsynced.clear();
  stage.left.clear();
  stage.failed = false;
}

plat::Status write_staged(const std::string& staged, std::string_view bytes) {
  if (std::find(stage.files.begin(), stage.files.end(), staged) == stage.files.end()) {
    if (stage.observer != nullptr) stage.observer(staged);
    stage.files.push_back(staged);
  }
  plat::File f;
  plat::Status st = f.open(staged, plat::OpenMode::kTruncate);
  if (st.ok()) st = f.write(bytes);
  bool listed = std::find(stage.unsynced.begin(), stage.unsynced.end(), staged) !=
                stage.unsynced.end();
  if (st.ok() && stage.sync && stage.committing) {
    st = f.sync();
    if (st.ok() && listed) std::erase(stage.unsynced, staged);
  } else if (st.ok() && stage.sync && !listed) {
    stage.unsynced.push_back(staged);
  }
  plat::Status closed = f.close();
  return st.ok() ? closed : st;
}

// Syncs the staged files written without it; false when one failed.
bool sync_staged() {
  bool all = true;
  for (const std::string& staged : stage.unsynced) {
    plat::File f;
    plat::Status st = f.open(staged, plat::OpenMode::kRead);
    if (st.ok()) st = f.sync();
    if (!st.ok()) {
      log_printf("!Error writing to dupe file for %s!", staged.c_str());
      all = false;
    }
  }
  if (all) stage.unsynced.clear();
  return all;
}

// Tables written out and not yet in place outside a unit: a scan over many
// areas replaces one table per area, and one filesystem sync for a batch of
// them costs what one fsync per table cost for each.
constexpr size_t kStagedTablesMax = 64;
plat::StagedWrites batched;

// False when some batched table could not be put in place (reported).
bool commit_batched() {
  if (batched.count() == 0) return true;
  // NoFlush: the sysop chose speed over what a power loss may cost.
  plat::Status st = batched.commit(!(cfg().flag2 & FLAG2_NOFLUSH));
  if (!st.ok()) log_printf("!Error writing to dupe file %s!", st.path.c_str());
  return st.ok();
}

// Replace, never clobber: a crash while writing leaves the old table. With
// `batch` (outside a unit) it is in place at the next commit_batched().
plat::Status put_table(const std::string& file, std::string_view bytes, bool batch) {
  if (stage.on) return write_staged(dupe_staged_name(file), bytes);
  return batch ? batched.stage(file, bytes) : plat::write_file_atomic(file, bytes);
}

// False when the table could not be written (reported).
bool write_table(cached_table& c, bool batch) {
  if (!c.dirty) return true;
  std::vector<uint8_t> data = encode_dupe_file(c.image());
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  plat::Status st = put_table(c.file, bytes, batch);
  if (!st.ok() && st.op == "open" && (c.area->type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG &&
      !plat::is_dir(c.area->path)) {
    plat::make_dirs(c.area->path);
    st = put_table(c.file, bytes, batch);
  }
  if (!st.ok() && st.op == "open")
    log_printf("!Error creating dupe file for %s! (%d)", c.area->path.c_str(), st.err);
  else if (!st.ok())
    log_printf("!Error writing to dupe file for %s!", c.area->path.c_str());
  if (!st.ok()) return false;
  c.dirty = false;
  return true;
}

void forget_undo_of(const cached_table* c) {
  if (added.table == c) added.table = nullptr;
}

// The duplicate tables of own-format areas sit side by side in one
// directory with the areas' other files. Looking for a table under any
// spelling of its name would read that whole directory once per area; the
// directory's table names are read once instead and kept for the run. Tables
// this run writes keep their exact names, so the exact-name look-up finds them.
struct table_names {
  bool read = false;
  std::string dir;
  std::vector<std::string> names;  // sorted by byte order
};

std::optional<std::string> find_table(const AREA& area, const std::string& file) {
  if ((area.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG) return plat::find_case_blind(file);
  if (plat::exists(file)) return file;
  static table_names listed;
  size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  std::string_view base = std::string_view(file).substr(slash == std::string::npos ? 0 : slash + 1);
  if (!listed.read || listed.dir != dir) {
    std::vector<plat::FileInfo> found;
    listed.read = true;
    listed.dir = dir;
    listed.names.clear();
    (void)plat::list_dir(dir, "*.vtb", &found);
    for (plat::FileInfo& f : found) listed.names.push_back(std::move(f.name));
  }
  for (const std::string& n : listed.names) {
    if (std::equal(base.begin(), base.end(), n.begin(), n.end(), [](char a, char b) {
          return lower(static_cast<uint8_t>(a)) == lower(static_cast<uint8_t>(b));
        }))
      return slash == std::string::npos ? n : file.substr(0, slash + 1) + n;
  }
  return std::nullopt;
}

std::unique_ptr<cached_table> load_table(const AREA* area) {
  auto c = std::make_unique<cached_table>();
  c->area = area;
  c->file = dupe_file_name(*area);
  std::string bytes;
  // A table batched on its way out is read back only once it is in place.
  if (batched.is_staged(c->file)) commit_batched();
  // Within a unit a table that left memory is in its staged file.
  if (auto left = stage.left.find(area); stage.on && left != stage.left.end()) {
    c->file = left->second;
    plat::read_file(dupe_staged_name(c->file), &bytes);
  } else if (std::optional<std::string> real = find_table(*area, c->file)) {
    c->file = *real;
    plat::read_file(c->file, &bytes);
  }
  std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  dupe_table t;
  if (decode_dupe_file(in, cfg().dupe_count, &t) == mb::Status::kShort)
    log_printf("!Error reading from dupe file %s", c->file.c_str());
  c->assign(t);
  return c;
}

// Writes the least recently used table out of memory (into its staged file
// inside a unit) and forgets it.
void evict_lru(const cached_table* keep) {
  auto lru = cache.end();
  for (auto it = cache.begin(); it != cache.end(); ++it)
    if (it->get() != keep && (lru == cache.end() || (*it)->last_use < (*lru)->last_use)) lru = it;
  if (lru == cache.end()) return;
  // Inside a unit the table is in its staged file now, or the unit cannot
  // stand: the commit would publish what is there.
  cached_table& gone = **lru;
  if (!write_table(gone, true) && stage.on) stage.failed = true;
  std::string staged = dupe_staged_name(gone.file);
  if (stage.on && std::find(stage.files.begin(), stage.files.end(), staged) != stage.files.end())
    stage.left[gone.area] = gone.file;
  forget_undo_of(lru->get());
  cached_by_area.erase(gone.area);
  cache.erase(lru);
  if (batched.count() >= kStagedTablesMax) commit_batched();
}

// Keeps the cache within its budget (a budget of 0: the table in use only).
void trim_cache(const cached_table* keep) {
  for (;;) {
    size_t total = 0;
    for (const auto& c : cache) total += c->bytes();
    if (cache.size() <= 1 || (cache_budget != 0 && total <= cache_budget)) return;
    evict_lru(keep);
  }
}

cached_table* table_for(const AREA* area) {
  if (auto found = cached_by_area.find(area); found != cached_by_area.end()) {
    found->second->last_use = ++use_clock;
    return found->second;
  }
  cache.push_back(load_table(area));
  cached_table* c = cache.back().get();
  cached_by_area[area] = c;
  c->last_use = ++use_clock;
  trim_cache(c);
  return c;
}

}  // namespace

size_t dupe_cache_limit() {
  return std::max<size_t>(1, cache_budget / table_bytes(cfg().dupe_count));
}

void set_dupe_cache_budget(size_t bytes) { cache_budget = bytes; }

int is_dupe(const AREA* area, const msg_header& h, const char* ctrl, uint32_t uid) {
  if (area == nullptr || cfg().dupe_count == 0) return 0;
  cached_table* c = table_for(area);
  cached_table& t = *c;
  dupe_entry e = dupe_fingerprint(h, ctrl, uid);

  bool by_header = (cfg().flag2 & FLAG2_DUPEHEADER) != 0;
  bool by_msgid = (cfg().flag2 & FLAG2_DUPEMSGID) != 0;
  if (!by_header && !by_msgid) by_header = by_msgid = true;

  if (t.head >= t.size()) t.head = 0;
  size_t in_use = std::min<size_t>(t.count, t.held());
  if (indexed_check(c, in_use)) {
    key_index& ix = c->index_of(in_use);
    if (by_header && ix.has_header(c->header_keys, header_key(e))) return 1;
    if (by_msgid && e.msgid_hash != 0 && ix.has_msgid(c->msgid_keys, msgid_key(e))) return 1;
  } else {
    if (by_header && contains(c->header_keys, in_use, header_key(e))) return 1;
    if (by_msgid && e.msgid_hash != 0 && contains(c->msgid_keys, in_use, msgid_key(e))) return 1;
  }
  added.table = c;
  added.index = t.head;
  added.old = t.get(t.head);
  added.count = t.count;
  added.head = t.head;
  size_t room = c->bytes();
  c->set(t.head, e);
  ++t.head;
  if (t.count < t.head) t.count = t.head;
  c->dirty = true;
  if (c->bytes() != room) trim_cache(c);
  return 0;
}

void undo_dupe() {
  if (added.table == nullptr) return;
  cached_table& t = *added.table;
  // Restore count and head as they were: after the table has wrapped, the
  // entry put back is a live one and must stay counted.
  added.table->set(added.index, added.old);
  t.count = added.count;
  t.head = added.head;
  added.table->dirty = true;
  added.table = nullptr;
}

void save_dupes() {
  for (auto& c : cache) write_table(*c, true);
  commit_batched();
  clear_cache();
  added.table = nullptr;
}

bool flush_dupes() {
  bool all = true;
  // Called after every packet: the few tables it touched are synced one by
  // one, which does not wait for the rest of the filesystem's writes.
  all = commit_batched() && all;
  for (auto& c : cache) all = write_table(*c, false) && all;
  added.table = nullptr;
  return all;
}

// ------------------------------------------------------------ staging

std::string dupe_staged_name(const std::string& file) { return file + ".new~"; }

void dupe_stage_begin(bool sync, void (*observer)(const std::string& staged)) {
  flush_dupes();  // what came before the unit is not part of it
  stage.on = true;
  stage.sync = sync;
  stage.observer = observer;
  stage_reset();
}

bool dupe_stage_write() {
  stage.committing = true;
  bool all = flush_dupes();
  stage.committing = false;
  return sync_staged() && all && !stage.failed;
}

bool dupe_stage_publish() {
  bool all = true;
  for (const std::string& staged : stage.files) all = dupe_publish(staged) && all;
  stage.files.clear();
  stage.left.clear();  // the tables are under their own names again
  return all;
}

void dupe_stage_discard() {
  clear_cache();  // a clean table may have been read back from its staged file
  added.table = nullptr;
  for (const std::string& staged : stage.files) plat::remove_file(staged);
  stage_reset();
}

void dupe_stage_end() {
  stage.on = false;
  stage.observer = nullptr;
  stage_reset();
}

bool dupe_publish(const std::string& staged) {
  const std::string suffix = dupe_staged_name("");
  if (staged.size() <= suffix.size() || !staged.ends_with(suffix)) return false;
  if (!plat::is_file(staged)) return true;  // published before
  return plat::rename_file(staged, staged.substr(0, staged.size() - suffix.size())).ok();
}

uint32_t find_by_msgid(plexi_area* handle, const AREA* area, uint32_t hash, uint32_t serial,
                       int* entry) {
  if (handle == nullptr || area == nullptr || hash == 0 || cfg().dupe_count == 0) return 0;
  const plexi_ops* api = handle->api;
  const cached_table& t = *table_for(area);
  std::vector<char> ctrl;
  for (size_t i = 0; i < t.count; ++i) {
    const dupe_entry x = t.get(i);
    if (x.msgid_hash != hash || x.serial != serial || x.uid == 0) continue;
    uint32_t msgn = api->uid_to_msgn(handle, x.uid, PLEXI_UID_EXACT);
    if (msgn == 0) continue;
    plexi_msg* m = api->open_msg(handle, PLEXI_MSG_READ, msgn);
    if (m == nullptr) continue;
    uint32_t clen = api->get_ctrl_len(m);
    ctrl.assign(static_cast<size_t>(clen) + 1, '\0');
    int32_t got = api->read_msg(m, nullptr, 0, 0, nullptr, clen, ctrl.data());
    api->close_msg(m);
    if (got < 0) continue;
    uint32_t h2, s2;
    if (msgid_of_ctrl(ctrl.data(), &h2, &s2) && h2 == hash && s2 == serial) {
      if (entry != nullptr) *entry = static_cast<int>(i);
      return msgn;
    }
  }
  return 0;
}

void replace_dupe_msgid(const AREA* area, int entry, uint32_t hash, uint32_t serial) {
  if (area == nullptr || cfg().dupe_count == 0) return;
  cached_table* c = table_for(area);
  if (entry < 0 || static_cast<size_t>(entry) >= c->size()) return;
  dupe_entry e = c->get(static_cast<size_t>(entry));
  e.msgid_hash = hash;
  e.serial = serial;
  c->set(static_cast<size_t>(entry), e);
  c->dirty = true;
}
