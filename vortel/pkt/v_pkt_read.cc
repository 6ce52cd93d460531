// The packet reader: one buffer per toss run, refilled from the packet as
// messages are taken out of it, and read_packed_msg on top of it.
//
// The buffer's text area holds the largest message the run tosses. Every
// byte taken from the file counts in consumed_, skipped bytes included, so
// offset() is always a true file offset (for the resume record and the
// "Grunged" line).
#include "vortel/pkt/v_pkt_read.h"

#include <algorithm>
#include <cstring>

#include "common/stamp.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/pkt/v_pkt.h"

// ------------------------------------------------------------ sources

long pkt_file_source::read(std::span<uint8_t> buf) {
  size_t got = 0;
  if (!file_.read(buf, &got).ok()) return -1;
  return static_cast<long>(got);
}

long pkt_memory_source::read(std::span<uint8_t> buf) {
  size_t n = std::min(buf.size(), data_.size() - pos_);
  std::copy_n(data_.begin() + pos_, n, buf.begin());
  pos_ += n;
  return static_cast<long>(n);
}

void ctrl_free::operator()(char* p) const { MSGFREECTRLBUF(p); }

ctrl_line::ctrl_line(const char* ctrl, const char* name) {
  if (ctrl == nullptr) return;
  const int32_t len = VORTELCTRLTOKEN(ctrl, name, buf_, sizeof buf_);
  if (len < 0) return;
  if (static_cast<size_t>(len) < sizeof buf_) {
    line_ = buf_;
    return;
  }
  owned_ = GETCTRLTOKEN(ctrl, name);
  line_ = owned_;
}

ctrl_line::~ctrl_line() {
  if (owned_ != nullptr) MSGFREECTRLTOKEN(owned_);
}

// ------------------------------------------------------------ reader

pkt_reader::pkt_reader(size_t capacity)
    : capacity_(std::max(capacity, kMinCapacity)), buf_(capacity_ + kSpare) {}

void pkt_reader::reset(pkt_source* source, uint64_t offset) {
  source_ = source;
  pos_ = unread_ = 0;
  consumed_ = offset;
  eof_ = read_error_ = false;
}

std::span<uint8_t> pkt_reader::reload(uint64_t offset, size_t n) {
  n = std::min(n, capacity_);
  source_ = nullptr;
  pos_ = 0;
  unread_ = n;
  consumed_ = offset + n;
  eof_ = true;
  read_error_ = false;
  return std::span<uint8_t>(buf_.data(), n);
}

// Moves the unread bytes to the start and fills the rest of the area.
void pkt_reader::refill() {
  if (pos_ != 0 && unread_ != 0) std::memmove(buf_.data(), buf_.data() + pos_, unread_);
  pos_ = 0;
  while (!eof_ && unread_ < capacity_) {
    long got = source_ ? source_->read(std::span(buf_.data() + unread_, capacity_ - unread_)) : 0;
    if (got < 0) read_error_ = true;
    if (got <= 0) {
      eof_ = true;
      break;
    }
    unread_ += static_cast<size_t>(got);
    consumed_ += static_cast<uint64_t>(got);
  }
}

size_t pkt_reader::read_fixed(std::span<uint8_t, kPackedMsgHeaderSize> out) {
  if (unread_ < out.size()) refill();
  size_t n = std::min(unread_, out.size());
  std::copy_n(buf_.data() + pos_, n, out.begin());
  std::fill(out.begin() + static_cast<long>(n), out.end(), 0);
  pos_ += n;
  unread_ -= n;
  return n;
}

// The index (from pos_) of the next NUL, refilling while the area has room.
pkt_reader::read_status pkt_reader::find_nul(size_t* at) {
  size_t scanned = 0;
  for (;;) {
    const void* hit = std::memchr(buf_.data() + pos_ + scanned, 0, unread_ - scanned);
    if (hit != nullptr) {
      *at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - (buf_.data() + pos_));
      return read_status::kOk;
    }
    scanned = unread_;
    if (unread_ >= capacity_) return read_status::kFull;
    if (eof_) return read_error_ ? read_status::kError : read_status::kEnd;
    refill();  // keeps the unread bytes in front, so `scanned` stays valid
  }
}

pkt_reader::read_status pkt_reader::read_string(std::string_view* s) {
  size_t at = 0;
  read_status g = find_nul(&at);
  if (g != read_status::kOk) return g;
  *s = std::string_view(reinterpret_cast<const char*>(buf_.data() + pos_), at);
  pos_ += at + 1;
  unread_ -= at + 1;
  return read_status::kOk;
}

// Drops the buffer and reads on in chunks of the area's size until just
// after the next NUL (or the end of the file).
void pkt_reader::skip_past_nul() {
  pos_ = unread_ = 0;
  for (;;) {
    refill();
    if (unread_ == 0) return;
    const void* hit = std::memchr(buf_.data(), 0, unread_);
    if (hit != nullptr) {
      size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf_.data());
      pos_ = at + 1;
      unread_ -= at + 1;
      return;
    }
    unread_ = 0;
  }
}

pkt_reader::read_status pkt_reader::read_text(char** text, size_t* len, bool count_skip) {
  size_t at = 0;
  read_status g = find_nul(&at);
  if (g == read_status::kFull) {
    skip_past_nul();
    if (count_skip) ++skipped_long_;
    return read_status::kFull;
  }
  if (g != read_status::kOk) return g;
  *text = reinterpret_cast<char*>(buf_.data() + pos_);
  *len = at;
  pos_ += at + 1;
  unread_ -= at + 1;
  return read_status::kOk;
}

// ------------------------------------------------------------ messages

namespace {

// A packet we cannot read on from: what was tossed before stays tossed,
// the packet is set aside for the sysop.
int grunged(pkt_context& pc, uint64_t at) {
  log_printf("!Grunged: %s, offset=%lx hex", pc.path.c_str(), static_cast<unsigned long>(at));
  pc.bad = true;
  return -1;
}

int damaged_by_read(pkt_context& pc, uint64_t at) {
  if (pc.reader->read_error()) {
    log_printf("!Error reading packet %s at offset %lx hex", pc.path.c_str(),
               static_cast<unsigned long>(at));
    pc.bad = true;
    return -1;
  }
  return grunged(pc, at);
}

uint32_t stamp_value(stamp s) { return uint32_t(s.date) | uint32_t(s.time) << 16; }

// The local time as a stamp, converted once per second: a toss reads
// thousands of messages a second.
stamp arrival_stamp() {
  static int64_t last = -1;
  static stamp cached;
  int64_t now = plat::now_seconds();
  if (now != last) {
    cached = stamp_from_time(static_cast<std::time_t>(now));
    last = now;
  }
  return cached;
}

bool has_area_kludge(const char* ctrl) {
  char none[1];  // only whether there is one: nothing copied, nothing allocated
  return VORTELCTRLTOKEN(ctrl, "AREA", none, sizeof none) >= 0;
}

}  // namespace

int read_packed_msg(pkt_context& pc) {
  pkt_reader& r = *pc.reader;
  pc.ctrl.reset();
  pc.text = nullptr;
  pc.text_len = 0;

  // 1-2: the fixed header.
  uint64_t start = r.offset();
  std::array<uint8_t, kPackedMsgHeaderSize> raw{};
  size_t n = r.read_fixed(raw);
  if (r.read_error()) return damaged_by_read(pc, start);
  decode(raw, &pc.packed);  // missing bytes read as 0
  if (n < 4 || pc.packed.msg_type == 0) return -1;
  if (n < kPackedMsgHeaderSize || pc.packed.msg_type != kPackedMsgType) return grunged(pc, start);

  // 3: the four strings, each cut to its field.
  pc.msg = msg_header{};
  struct {
    char* field;
    size_t width;
  } strings[] = {{pc.msg.fts_date, sizeof pc.msg.fts_date},
                 {pc.msg.to_name, sizeof pc.msg.to_name},
                 {pc.msg.from_name, sizeof pc.msg.from_name},
                 {pc.msg.subject, sizeof pc.msg.subject}};
  for (auto& f : strings) {
    std::string_view s;
    // A string without a NUL in the whole area, or cut off by the end of
    // the file, leaves nothing sound to read on from.
    if (r.read_string(&s) != pkt_reader::read_status::kOk) return damaged_by_read(pc, start);
    size_t keep = std::min(s.size(), f.width - 1);
    std::memcpy(f.field, s.data(), keep);
    std::memset(f.field + keep, 0, f.width - keep);
  }

  // 4: the text.
  char* text = nullptr;
  size_t len = 0;
  switch (r.read_text(&text, &len)) {
    case pkt_reader::read_status::kOk:
      break;
    case pkt_reader::read_status::kFull:
      log_printf("!Msg too long to toss:  skipping to next msg.");
      pc.long_msg = true;
      pc.msg_end = r.offset();
      return 1;
    case pkt_reader::read_status::kEnd:
    case pkt_reader::read_status::kError:
      // Cut off by the end of the file: not tossed half, the packet is kept.
      return damaged_by_read(pc, start);
  }

  // 5: kludges (and the AREA line) into control information.
  char* rest = text;
  uint32_t rest_len = static_cast<uint32_t>(len);
  char* ctrl = COPYTOCONTROLBUF(text, &rest, &rest_len);
  if (ctrl == nullptr) {
    // Out of memory: stop here without losing the rest of the packet.
    log_printf("!Not enough memory to read %s", pc.path.c_str());
    pc.bad = true;
    return -1;
  }
  pc.ctrl.reset(ctrl);
  pc.text = rest;
  pc.text_len = rest_len;

  // 6-7: addresses.
  uint16_t primary = cfg().def_addr.zone;
  const pkt_header& h = pc.header;
  pc.msg.orig_addr = {h.orig_zone ? h.orig_zone : primary, pc.packed.orig_net,
                      pc.packed.orig_node, h.orig_point};
  pc.msg.dest_addr = {h.dest_zone ? h.dest_zone : primary, pc.packed.dest_net,
                      pc.packed.dest_node, h.dest_point};
  if (!has_area_kludge(ctrl)) CONVERTCONTROLINFO(ctrl, &pc.msg.orig_addr, &pc.msg.dest_addr);

  // 8: keep Private, Crash, Received, File attached, Hold, bit 10, and the
  // receipt and audit requests; drop the rest.
  pc.msg.attr = pc.packed.attr & 0x7617u;

  // 9: dates. An empty date text is filled with the arrival time.
  stamp written = NULL_STAMP;
  if (pc.msg.fts_date[0] == '\0') {
    std::string date;
    parse_fts_date(date, written);
    mb::set_field(pc.msg.fts_date, date.substr(0, sizeof pc.msg.fts_date - 1));
  } else {
    parse_fts_date(mb::field_view(pc.msg.fts_date), written);
  }
  pc.msg.date_written = stamp_value(written);
  pc.msg.date_arrived = stamp_value(arrival_stamp());

  // 10
  pc.msg_end = r.offset();
  return 0;
}

int skim_packed_msg(pkt_context& pc, std::string_view* area) {
  pkt_reader& r = *pc.reader;
  *area = {};
  std::array<uint8_t, kPackedMsgHeaderSize> raw{};
  size_t n = r.read_fixed(raw);
  if (r.read_error()) {
    pc.bad = true;
    return -1;
  }
  decode(raw, &pc.packed);
  if (n < 4 || pc.packed.msg_type == 0) return -1;
  if (n < kPackedMsgHeaderSize || pc.packed.msg_type != kPackedMsgType) {
    pc.bad = true;
    return -1;
  }
  for (int i = 0; i < 4; ++i) {
    std::string_view s;
    if (r.read_string(&s) != pkt_reader::read_status::kOk) {
      pc.bad = true;
      return -1;
    }
  }
  char* text = nullptr;
  size_t len = 0;
  switch (r.read_text(&text, &len, false)) {
    case pkt_reader::read_status::kOk:
      break;
    case pkt_reader::read_status::kFull:
      pc.long_msg = true;
      pc.msg_end = r.offset();
      return 1;
    case pkt_reader::read_status::kEnd:
    case pkt_reader::read_status::kError:
      pc.bad = true;
      return -1;
  }
  constexpr std::string_view kArea = "AREA:";
  std::string_view t(text, len);
  if (t.substr(0, kArea.size()) == kArea) {
    t.remove_prefix(kArea.size());
    *area = t.substr(0, t.find_first_of("\r\n"));
  }
  pc.msg_end = r.offset();
  return 0;
}
