// Packet headers (outbound fill, inbound classification and password check)
// and the packed-message writer.
#include "vortel/pkt/v_pkt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common/le.h"
#include "common/stamp.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

// Password entries match on net, node and point; zones only with
// CheckZones, and then a zone of 0 or ADDR_ALL on either side matches any.
bool password_entry_matches(const fido_addr& entry, const fido_addr& a) {
  if (entry.net != a.net || entry.node != a.node || entry.point != a.point) return false;
  if (!(cfg().flag & FLAG_CHECKZONES)) return true;
  if (entry.zone == 0 || a.zone == 0 || entry.zone == ADDR_ALL || a.zone == ADDR_ALL) return true;
  return entry.zone == a.zone;
}

const password_entry* find_password(const fido_addr& a) {
  for (const password_entry& p : cfg().passwords)  // last statement first
    if (password_entry_matches(p.addr, a)) return &p;
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------ headers

void fill_pkt_header(pkt_header& h, const fido_addr& from, const fido_addr& to,
                     const plat::TimeParts& now, std::string_view password) {
  h = pkt_header{};
  h.orig_node = from.node;
  h.dest_node = to.node;
  h.year = static_cast<uint16_t>(now.year);
  h.month = static_cast<uint16_t>(now.month - 1);
  h.day = static_cast<uint16_t>(now.day);
  h.hour = static_cast<uint16_t>(now.hour);
  h.minute = static_cast<uint16_t>(now.minute);
  h.second = static_cast<uint16_t>(now.second);
  h.baud = 0;
  h.pkt_type = kPktType;
  h.orig_net = from.net;
  h.dest_net = to.net;
  h.product_lo = kOwnProductCode;
  h.rev_major = kRevMajor;
  put_chars(h.password, 0, h.password.size(), password);
  h.orig_zone_old = from.zone;
  h.dest_zone_old = to.zone;
  h.aux_net = from.net;
  h.cap_valid = 0x0100;
  h.product_hi = 0;
  h.rev_minor = kRevMinor;
  h.cap_word = 0x0001;
  h.orig_zone = from.zone;
  h.dest_zone = to.zone;
  h.orig_point = from.point;
  h.dest_point = to.point;
  h.product_data = {'X', 'P', 'K', 'T'};
}

std::string pkt_password_for(const fido_addr& dest) {
  const password_entry* p = find_password(dest);
  return p ? p->password.substr(0, 8) : std::string();
}

void write_pkt_header(pkt_header& h, const fido_addr& from, uint16_t zone, uint16_t net,
                      uint16_t node, uint16_t point) {
  fido_addr to{zone, net, node, point};
  fill_pkt_header(h, from, to, plat::local_time(plat::now_seconds()), pkt_password_for(to));
}

int normalize_pkt_header(pkt_header& h) {
  uint16_t swapped = static_cast<uint16_t>(h.cap_valid >> 8 | h.cap_valid << 8);
  int type2plus = (h.cap_word == swapped && (h.cap_word & 1)) ? 1 : 0;
  if (type2plus) {
    h.cap_word = 1;
  } else {
    h.cap_word = 0;
    h.orig_point = h.dest_point = 0;
    h.rev_minor = 0;
    h.orig_zone = h.orig_zone_old;
    h.dest_zone = h.dest_zone_old;
  }
  if (h.orig_zone == 0) h.orig_zone = cfg().def_addr.zone;
  if (h.dest_zone == 0) h.dest_zone = cfg().def_addr.zone;
  return type2plus;
}

fido_addr pkt_orig_addr(const pkt_header& h) {
  return {h.orig_zone, h.orig_net, h.orig_node, h.orig_point};
}

fido_addr pkt_dest_addr(const pkt_header& h) {
  return {h.dest_zone, h.dest_net, h.dest_node, h.dest_point};
}

int check_pkt_password(const pkt_header& h) {
  const password_entry* p = find_password(pkt_orig_addr(h));
  if (p == nullptr) return 1;
  std::string got = get_str(h.password, 0, h.password.size());
  if (text_compare(got, std::string_view(p->password).substr(0, 8)) == 0) return 1;
  log_printf("!Bad pwd in packet");
  return 0;
}

// ------------------------------------------------------------ writing

namespace {

// The date text of pkt_date_text into `buf`, without a copy when the header
// has its own. Every number of a packed stamp is below 100, so two digits
// each hold them.
std::string_view date_text(const msg_header& h, char (&buf)[24]) {
  std::string_view own = mb::field_view(h.fts_date);
  if (!own.empty()) return own;
  stamp s{static_cast<uint16_t>(h.date_written), static_cast<uint16_t>(h.date_written >> 16)};
  char* p = buf;
  auto two = [&p](unsigned v) {
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  two(stamp_day(s) ? stamp_day(s) : 1);
  *p++ = ' ';
  for (const char* name = month_abbrev(stamp_month(s), "Jan"); *name != '\0' && p < buf + 6; ++name)
    *p++ = *name;
  *p++ = ' ';
  two((static_cast<unsigned>(s.date >> 9) + 80) % 100);
  *p++ = ' ';
  *p++ = ' ';
  two(stamp_hours(s));
  *p++ = ':';
  two(stamp_minutes(s));
  *p++ = ':';
  two(stamp_seconds(s));
  return {buf, static_cast<size_t>(p - buf)};
}

}  // namespace

std::string pkt_date_text(const msg_header& h) {
  char buf[24];
  return std::string(date_text(h, buf));
}

packed_msg_header packed_header_of(const msg_header& h) {
  return {kPackedMsgType, h.orig_addr.node, h.dest_addr.node, h.orig_addr.net,
          h.dest_addr.net, static_cast<uint16_t>(h.attr), 0};
}

void append_packed_msg(std::vector<uint8_t>& out, const msg_header& h, std::string_view text) {
  append_packed_msg(out, h, {}, text);
}

void append_packed_msg(std::vector<uint8_t>& out, const msg_header& h, std::string_view prefix,
                       std::string_view text) {
  // The text field is prefix and text together, up to their first NUL.
  const size_t nul = prefix.find('\0');
  const bool prefix_whole = nul == std::string_view::npos;
  prefix = prefix.substr(0, nul);
  char date[24];
  const std::string_view fields[] = {date_text(h, date), mb::field_view(h.to_name),
                                     mb::field_view(h.from_name), mb::field_view(h.subject)};
  size_t need = kPackedMsgHeaderSize + prefix.size() + text.size() + 5;
  for (std::string_view f : fields) need += f.size();
  // Grown at most once (geometrically, as a buffer of many messages must),
  // and filled by appends: a resize would first zero every byte.
  if (out.capacity() - out.size() < need)
    out.reserve(std::max(out.size() + need, 2 * out.capacity()));
  uint8_t head[kPackedMsgHeaderSize];
  encode(packed_header_of(h), std::span<uint8_t, kPackedMsgHeaderSize>(head, kPackedMsgHeaderSize));
  out.insert(out.end(), head, head + kPackedMsgHeaderSize);
  auto put = [&out](std::string_view s) {
    const auto* b = reinterpret_cast<const uint8_t*>(s.data());  // same type: one memmove
    out.insert(out.end(), b, b + s.size());
  };
  for (std::string_view f : fields) {
    put(f);
    out.push_back(0);
  }
  put(prefix);
  if (prefix_whole) put(text.substr(0, text.find('\0')));
  out.push_back(0);
}

void append_pkt_terminator(std::vector<uint8_t>& out) {
  out.push_back(0);
  out.push_back(0);
}

// ------------------------------------------------------------ appending

namespace {

// Reads a packet front to back through one buffer, so that walking a large
// packet costs one read a chunk rather than one a message.
class pkt_window {
 public:
  pkt_window(const plat::File& f, uint64_t size) : f_(f), size_(size) {}

  bool failed() const { return failed_; }

  // The `n` bytes at `at`, or nullptr when the file ends before them.
  const uint8_t* bytes(uint64_t at, size_t n) {
    if (at + n > size_) return nullptr;
    if (at < start_ || at + n > start_ + len_) load(at);
    return failed_ ? nullptr : buf_.data() + (at - start_);
  }

  // The offset just past the next NUL at or after `at`, or 0 when the file
  // ends first.
  uint64_t past_nul(uint64_t at) {
    while (at < size_) {
      if (at < start_ || at >= start_ + len_) load(at);
      if (failed_) return 0;
      const uint8_t* from = buf_.data() + (at - start_);
      const size_t left = len_ - static_cast<size_t>(at - start_);
      if (const void* nul = std::memchr(from, 0, left))
        return at + static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - from) + 1;
      at += left;
    }
    return 0;
  }

 private:
  void load(uint64_t at) {
    start_ = at;
    len_ = static_cast<size_t>(std::min<uint64_t>(buf_.size(), size_ - at));
    if (!f_.read_exact_at(at, std::span<uint8_t>(buf_.data(), len_)).ok()) failed_ = true;
  }

  static constexpr size_t kChunk = 64 * 1024;
  const plat::File& f_;
  uint64_t size_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(kChunk);
  uint64_t start_ = 0;
  size_t len_ = 0;
  bool failed_ = false;
};

// The date, addressee, sender, subject and text of a packed message.
constexpr int kPackedStrings = 5;

}  // namespace

pkt_end find_pkt_end(const plat::File& f, uint64_t size) {
  if (size < kPktHeaderSize) return {};
  pkt_window w(f, size);
  uint64_t at = kPktHeaderSize;
  while (true) {
    const uint8_t* type = w.bytes(at, 2);
    if (type == nullptr) break;  // the end of the file, or half a terminator
    const uint16_t t = get_u16(std::span<const uint8_t>(type, 2), 0);
    if (t == 0) return {at + 2 == size ? pkt_end::kWhole : pkt_end::kTorn, at};
    if (t != kPackedMsgType) return {};
    uint64_t next = at + kPackedMsgHeaderSize;
    for (int i = 0; i < kPackedStrings && next != 0; ++i) next = w.past_nul(next);
    if (next == 0) break;  // cut off by the end of the file
    at = next;
  }
  if (w.failed()) return {};
  return {pkt_end::kTorn, at};
}

bool mend_pkt_tail(plat::File& f, const std::string& path, uint64_t* size) {
  const pkt_end end = find_pkt_end(f, *size);
  if (end.kind == pkt_end::kWhole) return true;
  if (end.kind != pkt_end::kTorn) return false;
  // The terminator first: cut short here, the file still reads as a packet.
  static constexpr std::array<uint8_t, 2> kTerminator{0, 0};
  if (!f.write_at(end.at, kTerminator).ok() || !f.truncate(end.at + 2).ok()) return false;
  *size = end.at + 2;
  log_printf("!Packet %s ended in an unfinished write; cut back to %llu bytes", path.c_str(),
             static_cast<unsigned long long>(*size));
  return true;
}
