// The statistics file: the append-only writer and the traffic counters it
// keeps per area (docs/statistics.md).
#include "vortel/base/v_stat.h"

#include <array>
#include <unordered_map>
#include <vector>

#include "common/le.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

// The open statistics file; closed when statistics are off or it failed to open.
plat::File stat_file;

// What an area's links received since the last flush.
struct link_traffic {
  fido_addr addr;
  uint32_t msgs = 0;
  uint32_t bytes = 0;
};

// An area's traffic since the last flush.
struct area_traffic {
  uint32_t msgs = 0, bytes = 0;  // tossed into the area
  uint16_t dupes = 0;            // duplicates it received
  bool changed = false;          // an area record is due
  std::vector<link_traffic> links;  // the area's links, in its order
};

std::unordered_map<const AREA*, area_traffic> traffic;

// Records held back until the toss's unit stands (stat_hold).
bool holding = false;
std::vector<uint8_t> held;

area_traffic& traffic_of(const AREA& area) {
  auto [it, added] = traffic.try_emplace(&area);
  if (added)
    for (const fido_addr& l : area.links) it->second.links.push_back({l, 0, 0});
  return it->second;
}

// Appends one whole record (header, body) in a single write, so that a
// reader never meets a record cut between its header and body by a crash
// or by a second writer appending at the same moment.
void write_whole(std::span<const uint8_t> rec) {
  if (!stat_file.is_open()) return;
  if (holding) {
    held.insert(held.end(), rec.begin(), rec.end());
    return;
  }
  if (!stat_file.write(rec).ok()) log_printf("!Error writing to statistics file!");
}

void append_header(std::vector<uint8_t>& out, uint16_t type, size_t length) {
  std::array<uint8_t, kStatHeaderSize> h{};
  encode(stat_rec_header{type, static_cast<uint16_t>(length)}, h);
  out.insert(out.end(), h.begin(), h.end());
}

}  // namespace

// ------------------------------------------------------------ the run

void stat_open() {
  stat_file.close();
  traffic.clear();
  holding = false;
  held.clear();
  if (!(cfg().flag & FLAG_STATISTICS)) return;
  plat::Status st = stat_file.open(cfg().stats_file, plat::OpenMode::kAppend);
  if (!st.ok()) {
    log_printf("!Can't open %s", cfg().stats_file.c_str());
    return;
  }
  stat_write_record(STAT_BEGIN);
}

void stat_close() {
  if (!stat_file.is_open()) return;
  holding = false;  // a unit not settled by now never stood
  held.clear();
  stat_write_record(STAT_END);
  stat_file.close();
}

bool stat_is_open() { return stat_file.is_open(); }

void stat_write_record(uint16_t type, std::span<const uint8_t> body) {
  if (!stat_file.is_open()) return;
  std::array<uint8_t, kStatTimeSize> now{};
  if (type == STAT_BEGIN || type == STAT_END) {
    put_u32(now, 0, static_cast<uint32_t>(plat::now_seconds()));
    body = now;
  }
  std::vector<uint8_t> rec;
  rec.reserve(kStatHeaderSize + body.size());
  append_header(rec, type, body.size());
  rec.insert(rec.end(), body.begin(), body.end());
  write_whole(rec);
}

void stat_packet(const fido_addr& orig, std::string_view file_name, uint64_t size) {
  if (!stat_file.is_open()) return;
  size_t slash = file_name.find_last_of('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  stat_packet_rec r;
  r.orig = orig;
  r.name = std::string(file_name.substr(0, kStatNameWidth));
  r.size = static_cast<uint32_t>(size);
  r.written = now_stamp();
  std::array<uint8_t, kStatPacketSize> body{};
  encode(r, body);
  stat_write_record(STAT_PACKET, body);
}

void stat_retoss() { stat_write_record(STAT_RETOSS); }

void stat_flush() {
  // Areas in tag order, each with its traffic record and then its dupe record.
  for (const auto& [tag, ap] : cfg().areas) {
    auto it = traffic.find(ap.get());
    if (it == traffic.end()) continue;
    const AREA& a = *ap;
    area_traffic& t = it->second;
    if (t.changed) {
      stat_area_rec r;
      r.tag = a.tag;
      r.msgs = t.msgs;
      r.bytes = t.bytes;
      r.passthru = (a.flag & AFLAG_PASSTHRU) ? 1 : 0;
      for (const link_traffic& l : t.links)
        if (l.msgs != 0) ++r.nodes;
      size_t length = kStatAreaSize + kStatNodeSize * r.nodes;
      std::vector<uint8_t> rec;
      rec.reserve(kStatHeaderSize + length);
      append_header(rec, STAT_AREA, length);
      rec.resize(kStatHeaderSize + length);
      std::span<uint8_t> body(rec.data() + kStatHeaderSize, length);
      encode(r, body.first<kStatAreaSize>());
      size_t off = kStatAreaSize;
      for (const link_traffic& l : t.links) {
        if (l.msgs == 0) continue;
        encode(stat_node_rec{l.addr, l.msgs, l.bytes}, body.subspan(off).first<kStatNodeSize>());
        off += kStatNodeSize;
      }
      write_whole(rec);
    }
    if (t.dupes != 0) {
      std::array<uint8_t, kStatDupesSize> body{};
      encode(stat_dupes_rec{a.tag, t.dupes}, body);
      stat_write_record(STAT_DUPES, body);
    }
  }
  // Written or not, they are gone: a record that failed is not tried again.
  traffic.clear();
}

void stat_forget() {
  traffic.clear();
  holding = false;
  held.clear();
}

void stat_hold() { holding = true; }

size_t stat_held_bytes() { return held.size(); }

void stat_release() {
  holding = false;
  std::vector<uint8_t> out;
  out.swap(held);
  if (!out.empty()) write_whole(out);
}

// ------------------------------------------------------------ counting

uint32_t stat_msg_bytes(const msg_header& h, std::string_view ctrl, size_t text_len_with_nul) {
  size_t ctrl_len = ctrl.find('\0');
  if (ctrl_len == std::string_view::npos) ctrl_len = ctrl.size();
  return static_cast<uint32_t>(mb::field_text(h.from_name).size() +
                               mb::field_text(h.to_name).size() +
                               mb::field_text(h.subject).size() + ctrl_len + 4 +
                               text_len_with_nul);
}

void stat_count_in(const AREA& area, uint32_t bytes) {
  if (!(cfg().flag & FLAG_STATISTICS)) return;
  area_traffic& t = traffic_of(area);
  t.msgs += 1;
  t.bytes += bytes;
  t.changed = true;
}

bool stat_count_out(const AREA& area, const fido_addr& node, uint32_t bytes) {
  if (!(cfg().flag & FLAG_STATISTICS)) return false;
  area_traffic& t = traffic_of(area);
  for (link_traffic& l : t.links) {
    if (l.addr == node) {
      l.msgs += 1;
      l.bytes += bytes;
      t.changed = true;
      return true;
    }
  }
  return false;
}

void stat_count_dupe(const AREA& area) {
  if (!(cfg().flag & FLAG_STATISTICS)) return;
  ++traffic_of(area).dupes;
}
