// The statistics file: the append-only writer and the
// traffic counters kept in the area records (docs/statistics.md).
#include "vortel/base/v_stat.h"

#include <array>
#include <vector>

#include "common/le.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

// The open statistics file; closed when statistics are off or it failed to open.
plat::File stat_file;

// Appends one whole record (header, body) in a single write, so that a
// reader never meets a record cut between its header and body by a crash
// or by a second writer appending at the same moment.
void write_whole(std::span<const uint8_t> rec) {
  if (!stat_file.is_open()) return;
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
  if (!(config.flag & FLAG_STATISTICS)) return;
  plat::Status st = stat_file.open(config.stats_file, plat::OpenMode::kAppend);
  if (!st.ok()) {
    log_printf("!Can't open %s", config.stats_file.c_str());
    return;
  }
  stat_write_record(STAT_BEGIN);
}

void stat_close() {
  if (!stat_file.is_open()) return;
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
  for (auto& [tag, ap] : config.areas) {
    AREA& a = *ap;
    if (a.flag & AFLAG_STATCHANGE) {
      a.flag &= static_cast<uint16_t>(~AFLAG_STATCHANGE);
      stat_area_rec r;
      r.tag = a.tag;
      r.msgs = a.stat_msgs;
      r.bytes = a.stat_bytes;
      r.passthru = (a.flag & AFLAG_PASSTHRU) ? 1 : 0;
      for (const link_stat& l : a.link_stats)
        if (l.msgs != 0) ++r.nodes;
      size_t length = kStatAreaSize + kStatNodeSize * r.nodes;
      std::vector<uint8_t> rec;
      rec.reserve(kStatHeaderSize + length);
      append_header(rec, STAT_AREA, length);
      rec.resize(kStatHeaderSize + length);
      std::span<uint8_t> body(rec.data() + kStatHeaderSize, length);
      encode(r, body.first<kStatAreaSize>());
      size_t off = kStatAreaSize;
      for (link_stat& l : a.link_stats) {
        if (l.msgs == 0) continue;
        encode(stat_node_rec{l.addr, l.msgs, l.bytes},
               body.subspan(off).first<kStatNodeSize>());
        off += kStatNodeSize;
        l.msgs = l.bytes = 0;
      }
      a.stat_msgs = a.stat_bytes = 0;
      write_whole(rec);
    }
    if (a.dupes != 0) {
      std::array<uint8_t, kStatDupesSize> body{};
      encode(stat_dupes_rec{a.tag, a.dupes}, body);
      stat_write_record(STAT_DUPES, body);
    }
  }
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

void stat_count_in(AREA& area, uint32_t bytes) {
  if (!(config.flag & FLAG_STATISTICS)) return;
  area.stat_msgs += 1;
  area.stat_bytes += bytes;
  area.flag |= AFLAG_STATCHANGE;
}

void stat_count_out(AREA& area, link_stat& link, uint32_t bytes) {
  if (!(config.flag & FLAG_STATISTICS)) return;
  link.msgs += 1;
  link.bytes += bytes;
  area.flag |= AFLAG_STATCHANGE;
}

bool stat_count_out(AREA& area, const fido_addr& node, uint32_t bytes) {
  for (link_stat& l : area.link_stats) {
    if (l.addr == node) {
      stat_count_out(area, l, bytes);
      return (config.flag & FLAG_STATISTICS) != 0;
    }
  }
  return false;
}
