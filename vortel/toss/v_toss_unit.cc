// A packet as one unit of work (see v_toss_unit.h).
#include "vortel/toss/v_toss_unit.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "vortel/base/v_areas_open.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/echo/v_export.h"

namespace {

// An area written in the unit.
struct touched_area {
  uint64_t serial = 0;       // the opening the open range belongs to
  uint32_t next_uid = 0;     // after our last write: where the open range ends
  bool unsynced = false;     // written since it was last synced
};

struct {
  bool open = false;
  bool durable = false;
  std::vector<std::string> packets;
  plat::File record;
  bool record_ok = true;
  std::unordered_map<const AREA*, touched_area> areas;
  size_t synced = 0;
  // A durable unit puts what it wrote on disk with one sync of each
  // filesystem it wrote to, not an fsync per file: with hundreds of areas
  // that is the difference between one wait and thousands. Each filesystem
  // is held open from before the unit's first write to it, so a write-back
  // error since then is reported by its sync.
  std::set<std::string> dirs;        // directories whose filesystem is held
  std::vector<plat::File> filesystems;  // one open directory per filesystem
} unit;

// Holds the filesystem of the directory `dir` for the commit's sync.
bool watch_filesystem(const std::string& dir) {
  if (!unit.durable || !unit.dirs.insert(dir).second) return true;
  plat::File f;
  plat::Status st = f.open(dir, plat::OpenMode::kRead);
  uint64_t dev = st.ok() ? f.device() : 0;
  if (!st.ok() || dev == 0) {
    log_printf("!Can't sync %s (%d)", dir.c_str(), st.ok() ? EIO : st.err);
    unit.record_ok = false;  // the commit must not go ahead
    return false;
  }
  for (const plat::File& held : unit.filesystems)
    if (held.device() == dev) return true;
  unit.filesystems.push_back(std::move(f));
  return true;
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A *.MSG area's files are in its directory, an own-format area's beside it.
std::string area_dir(const AREA& area) {
  return (area.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG ? area.path : dir_of(area.path);
}

void release_filesystems() {
  unit.dirs.clear();
  unit.filesystems.clear();
}

const char* fate_name(unit_fate f) {
  switch (f) {
    case unit_fate::kBad: return "bad";
    case unit_fate::kLong: return "lng";
    case unit_fate::kResume: return "resume";
    case unit_fate::kDelete: break;
  }
  return "delete";
}

bool append_line(const std::string& line) {
  if (!unit.record_ok) return false;
  if (!unit.record.write(line + "\n").ok()) {
    log_printf("!Can't write %s", kTossUnitFile);
    unit.record_ok = false;
  }
  return unit.record_ok;
}

void note_staged_table(const std::string& staged) {
  watch_filesystem(dir_of(staged));
  append_line("D " + staged);
}
// "<length> <path>" of a staged packet of forwarded mail, before the unit
// first writes to it: its filesystem is synced with the areas' at the
// commit, through a directory held from before that write.
void note_staged_forward(const std::string& staged) {
  const size_t space = staged.find(' ');
  (void)watch_filesystem(dir_of(space == std::string::npos ? staged : staged.substr(space + 1)));
  append_line("F " + staged);
}

// A range of unique ids one opening of an area wrote.
struct uid_range {
  uint32_t from = 0;
  uint32_t to = UINT32_MAX;  // exclusive; open while the opening was not closed
};
struct area_ranges {
  int type = 0;
  std::vector<uid_range> ranges;
};

// The rest of a line after `fields` blank-separated fields.
std::string rest_after(const std::string& line, int fields) {
  size_t at = 0;
  for (int i = 0; i < fields && at != std::string::npos; ++i) {
    at = line.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : line.substr(at);
}

struct parsed_record {
  unit_leftover head;
  std::string first;  // the first packet, for the log
  std::map<std::string, area_ranges> areas;
  std::vector<std::string> tables, forwards;
  bool has_head = false;
};

bool parse_record(const std::string& text, parsed_record* out) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut by a kill was never acted on
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() < 2) continue;
    char kind = line[0];
    if (kind == 'P') {
      unsigned long long size = 0;
      long long mtime = 0;
      unsigned offset = 0, long_msg = 0, flags = 0;
      if (std::sscanf(line.c_str(), "P %llu %lld %u %u %u", &size, &mtime, &offset, &long_msg,
                      &flags) != 5)
        return false;
      unit_leftover_packet p;
      p.size = size;
      p.mtime = mtime;
      p.packet = rest_after(line, 6);
      p.from = resume_record{p.packet, offset, long_msg, static_cast<uint16_t>(flags)};
      if (!out->has_head) out->first = p.packet;
      out->head.packets.push_back(std::move(p));
      out->has_head = true;
    } else if (kind == 'A') {
      int type = 0;
      unsigned uid = 0;
      if (std::sscanf(line.c_str(), "A %d %u", &type, &uid) != 2) return false;
      area_ranges& a = out->areas[rest_after(line, 3)];
      a.type = type;
      a.ranges.push_back({uid, UINT32_MAX});
    } else if (kind == 'E') {
      unsigned uid = 0;
      if (std::sscanf(line.c_str(), "E %u", &uid) != 1) return false;
      area_ranges& a = out->areas[rest_after(line, 2)];
      if (!a.ranges.empty()) a.ranges.back().to = uid;
    } else if (kind == 'D') {
      out->tables.push_back(line.substr(2));
    } else if (kind == 'F') {
      out->forwards.push_back(line.substr(2));
    } else if (kind == 'C') {
      // One triple per packet; the line is whole (it ended in a newline).
      std::vector<unit_end> ends;
      size_t pos = 1;
      for (;;) {
        char fate[16] = {};
        unsigned offset = 0, long_msg = 0;
        int used = 0;
        if (std::sscanf(line.c_str() + pos, " %15s %u %u%n", fate, &offset, &long_msg, &used) != 3)
          break;
        pos += static_cast<size_t>(used);
        std::string f = fate;
        ends.push_back({f == "bad"      ? unit_fate::kBad
                        : f == "lng"    ? unit_fate::kLong
                        : f == "resume" ? unit_fate::kResume
                                        : unit_fate::kDelete,
                        offset, long_msg});
      }
      if (ends.size() != out->head.packets.size()) return false;
      for (size_t i = 0; i < ends.size(); ++i) out->head.packets[i].end = ends[i];
      out->head.committed = true;
    }
  }
  return out->has_head;
}

bool read_record(parsed_record* out) {
  std::string text;
  if (!plat::is_file(kTossUnitFile) || !plat::read_file(kTossUnitFile, &text).ok()) return false;
  if (!parse_record(text, out)) {
    // A record cut before its packet line: the unit had written nothing.
    log_printf("!%s names no packet; removed", kTossUnitFile);
    plat::remove_file(kTossUnitFile);
    return false;
  }
  return true;
}

// The header of message n, or nothing.
std::optional<msg_header> header_of(plexi_area* h, uint32_t n) {
  plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_READ, n);
  if (m == nullptr) return std::nullopt;
  msg_header mh{};
  int32_t got = h->api->read_msg(m, &mh, 0, 0, nullptr, 0, nullptr);
  h->api->close_msg(m);
  if (got < 0) return std::nullopt;
  return mh;
}

// Kills the messages of `path` whose unique ids fall in the ranges. A range
// left open (the run was killed while it held the area) ends where the area
// ends now; another program may have written after the kill, so there only
// messages `ours` knows are taken.
bool take_back(const std::string& packet, const std::string& path, const area_ranges& a,
               const unit_ours& ours) {
  plexi_area* h = MSGOPENAREA(path.c_str(), PLEXI_OPEN, a.type);
  if (h == nullptr) {
    if (_plexierr == PLEXI_ENOTFOUND) return true;  // never made: nothing to take back
    log_printf("!Can't take back messages of %s in %s (%d)", packet.c_str(), path.c_str(),
               _plexierr);
    return false;
  }
  const plexi_ops* api = h->api;
  bool ok = api->lock_area(h) == 0;
  uint32_t lowest = UINT32_MAX;
  for (const uid_range& r : a.ranges) lowest = std::min(lowest, r.from);
  bool numbered_by_uid = (a.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG;
  for (uint32_t n = h->high_msg; ok && n >= 1; --n) {
    if (numbered_by_uid && n < lowest) break;
    uint32_t uid = api->msgn_to_uid(h, n);
    if (uid == 0) continue;
    auto in = std::find_if(a.ranges.begin(), a.ranges.end(),
                           [&](const uid_range& r) { return uid >= r.from && uid < r.to; });
    if (in == a.ranges.end()) continue;
    if (in->to == UINT32_MAX && ours) {
      std::optional<msg_header> mh = header_of(h, n);
      if (mh && !ours(*mh)) continue;
    }
    if (api->kill_msg(h, n) != 0 && _plexierr != PLEXI_ENOTFOUND) {
      log_printf("!Can't take back messages of %s in %s (%d)", packet.c_str(), path.c_str(),
                 _plexierr);
      ok = false;
    }
  }
  api->unlock_area(h);
  if (api->close_area(h) != 0) ok = false;
  return ok;
}

bool roll_back(const parsed_record& r, const unit_ours& ours) {
  bool ok = true;
  for (const auto& [path, a] : r.areas) ok = take_back(r.first, path, a, ours) && ok;
  for (const std::string& t : r.tables) plat::remove_file(t);
  for (const std::string& f : r.forwards) forward_discard(f);
  return ok;
}

bool roll_forward(const parsed_record& r) {
  bool ok = true;
  for (const std::string& t : r.tables) ok = dupe_publish(t) && ok;
  for (const std::string& f : r.forwards) ok = forward_publish(f) && ok;
  return ok;
}

// The packet as the unit began with it is still there.
bool unchanged(const unit_leftover_packet& p) {
  plat::FileInfo now;
  return plat::stat_path(p.packet, &now).ok() && now.size == p.size && now.mtime == p.mtime;
}

}  // namespace

bool unit_read_leftover(unit_leftover* out) {
  parsed_record r;
  if (!read_record(&r)) return false;
  *out = r.head;
  return true;
}

bool unit_settle_leftover(const unit_leftover& u, const unit_ours& ours) {
  parsed_record r;
  if (!read_record(&r)) return true;
  const char* first = r.first.c_str();
  if (u.committed) {
    log_printf("!Toss of %s was cut short after its commit; finished now", first);
    if (!roll_forward(r)) log_printf("!Can't publish what %s left staged", kTossUnitFile);
    return true;
  }
  for (const unit_leftover_packet& p : u.packets) {
    if (unchanged(p)) continue;
    // Whoever took a packet away took it as tossed: what the unit stored
    // stays (the ranges do not tell one packet's messages from another's).
    log_printf("!Toss of %s was cut short and the packet is gone; its messages are kept",
               p.packet.c_str());
    for (const std::string& t : r.tables) plat::remove_file(t);
    // Its forwards stay with its messages.
    for (const std::string& f : r.forwards) (void)forward_publish(f);
    return true;
  }
  for (const unit_leftover_packet& p : u.packets)
    log_printf("!Toss of %s was cut short; its messages are taken back", p.packet.c_str());
  return roll_back(r, ours);
}

// An area the open-area table closes in the middle of a unit wrote back
// what it held then; when that failed, messages the unit counts as stored
// are not, and the unit cannot stand.
void area_closed(const AREA* area, bool written) {
  if (!written && unit.open && unit.areas.count(area) != 0) unit.record_ok = false;
}

bool unit_begin(bool durable) {
  set_area_close_hook(area_closed);
  unit.open = false;
  unit.durable = durable;
  unit.packets.clear();
  unit.areas.clear();
  unit.synced = 0;
  unit.record_ok = true;
  release_filesystems();
  unit.record = plat::File();
  if (!unit.record.open(kTossUnitFile, plat::OpenMode::kTruncate).ok()) {
    log_printf("!Can't write %s", kTossUnitFile);
    return false;
  }
  unit.open = true;
  // The tables are synced with their filesystems at the commit.
  dupe_stage_begin(false, note_staged_table);
  forward_unit_begin(note_staged_forward);
  return true;
}

bool unit_add_packet(const std::string& packet, const plat::FileInfo& info,
                     const resume_record& from) {
  if (!unit.open) return false;
  char head[96];
  std::snprintf(head, sizeof head, "P %" PRIu64 " %" PRId64 " %u %u %u ", info.size,
                static_cast<int64_t>(info.mtime), from.offset, from.long_msg,
                static_cast<unsigned>(from.flags));
  unit.packets.push_back(packet);
  return append_line(head + packet);
}

size_t unit_packets() { return unit.open ? unit.packets.size() : 0; }
size_t unit_areas() { return unit.open ? unit.areas.size() : 0; }

bool unit_before_write(const AREA& area, plexi_area* h, uint64_t serial) {
  if (!unit.open) return true;
  // Every message comes here: an opening already recorded (its filesystem
  // held since its first write) costs one lookup.
  auto found = unit.areas.find(&area);
  if (found != unit.areas.end() && found->second.serial == serial) return unit.record_ok;
  if (!watch_filesystem(area_dir(area))) return false;
  auto [it, fresh] = unit.areas.try_emplace(&area);
  touched_area& t = it->second;
  if (!fresh && !append_line("E " + std::to_string(t.next_uid) + " " + area.path)) return false;
  t.serial = serial;
  t.next_uid = h->api->get_next_uid(h);
  return append_line("A " + std::to_string(area.type) + " " + std::to_string(t.next_uid) + " " +
                     area.path);
}

void unit_after_write(const AREA& area, plexi_area* h) {
  if (!unit.open) return;
  touched_area& t = unit.areas[&area];
  t.next_uid = h->api->get_next_uid(h);
  t.unsynced = true;
}

commit_result unit_commit(const std::vector<unit_end>& ends) {
  if (!unit.open) return commit_result::kCommitted;
  bool ok = unit.record_ok && dupe_stage_write() && forward_unit_prepare();
  // An area still open writes back what it holds and defers (flushing or
  // not: its new messages may not be in the file before); one the
  // open-area table closed did so then.
  for (auto& [area, t] : unit.areas) {
    if (!ok) break;
    if (!t.unsynced) continue;
    plexi_area* h = open_handle_of(area);
    if (h != nullptr && VORTELWRITEAREA(h) != 0) {
      log_printf("!Can't sync %s (%d)", area->path.c_str(), _plexierr);
      ok = false;
      break;
    }
    t.unsynced = false;
    ++unit.synced;
  }
  if (ok && unit.durable) {
    for (plat::File& fs : unit.filesystems) {
      if (!ok) break;
      plat::Status st = fs.sync_filesystem();
      if (!st.ok()) {
        log_printf("!Can't sync %s (%d)", st.path.c_str(), st.err);
        ok = false;
      }
    }
  }
  if (!ok) return commit_result::kNotCommitted;
  std::string line = "C";
  for (const unit_end& e : ends)
    line += std::string(" ") + fate_name(e.fate) + " " + std::to_string(e.offset) + " " +
            std::to_string(e.long_msg);
  if (!append_line(line)) return commit_result::kNotCommitted;  // a cut line counts for nothing
  if (unit.durable && !unit.record.sync().ok()) {
    // The line is written: the next start rolls the unit forward, so it
    // cannot be taken back now; and until the line is on disk the packet
    // must stay.
    log_printf("!Can't sync %s", kTossUnitFile);
    return commit_result::kUndecided;
  }
  // From here the unit stands; what fails is finished by the next start.
  const char* first = unit.packets.empty() ? "" : unit.packets.front().c_str();
  if (!dupe_stage_publish()) log_printf("!Can't publish the duplicate tables of %s", first);
  if (!forward_unit_publish()) log_printf("!Can't publish the forwarded mail of %s", first);
  return commit_result::kCommitted;
}

void unit_leave() {
  release_filesystems();
  dupe_stage_end();
  forward_unit_end();
  unit.record.close();
  unit.open = false;
  unit.areas.clear();
}

bool unit_roll_back() {
  if (!unit.open) return true;
  // Every range ends where our writes ended: the areas are let go below.
  for (const auto& [area, t] : unit.areas) append_line("E " + std::to_string(t.next_uid) + " " + area->path);
  release_filesystems();
  close_open_areas();
  dupe_stage_discard();
  forward_unit_discard();
  dupe_stage_end();
  forward_unit_end();
  unit.record.close();
  parsed_record r;
  bool ok = read_record(&r) && roll_back(r, nullptr);
  if (ok) unit_forget();
  unit.open = false;
  return ok;
}

void unit_forget() {
  if (unit.open) {
    dupe_stage_end();
    forward_unit_end();
    release_filesystems();
  }
  unit.record.close();
  unit.open = false;
  unit.areas.clear();
  plat::remove_file(kTossUnitFile);
}

bool unit_open() { return unit.open; }
size_t unit_synced_areas() { return unit.synced; }
