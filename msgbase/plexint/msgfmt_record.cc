// *.MSG stored-message header codec and body split (see msgfmt_record.h).
#include "msgbase/plexint/msgfmt_record.h"

#include <cstdio>

#include "common/le.h"
#include "common/stamp.h"
#include "msgbase/plexint/ctrl.h"

namespace plexi::msgfmt {

namespace {

// A plain cast would keep the low bits and name some other message: 70000 would become 4464. Here
// 65535 still passes and 65536 gives 0.
uint16_t fit16(uint32_t v) { return v <= 0xFFFF ? static_cast<uint16_t>(v) : 0; }

}  // namespace

// The offsets cover the 190 bytes without a gap, so the caller need not clear the buffer first.
// The order is uneven: dest comes before orig for node, zone and point, but after it for net.
// decode() has to use the same offsets.
void encode(const FileHeader& h, std::span<uint8_t, kHeaderSize> out) {
  put_str(out, 0, 36, h.from_name);
  put_str(out, 36, 36, h.to_name);
  put_str(out, 72, 72, h.subject);
  put_str(out, 144, 20, h.date);
  put_u16(out, 164, h.times_read);
  put_u16(out, 166, h.dest_node);
  put_u16(out, 168, h.orig_node);
  put_u16(out, 170, h.cost);
  put_u16(out, 172, h.orig_net);
  put_u16(out, 174, h.dest_net);
  put_u16(out, 176, h.dest_zone);
  put_u16(out, 178, h.orig_zone);
  put_u16(out, 180, h.dest_point);
  put_u16(out, 182, h.orig_point);
  put_u16(out, 184, h.reply_to);
  put_u16(out, 186, h.attr);
  put_u16(out, 188, h.next_reply);
}

bool decode(std::span<const uint8_t> in, FileHeader* h) {
  // Has to come before the fixed-offset reads; on false *h is left untouched. Longer input is
  // accepted, which lets MsgfmtMessage::load() pass the whole file, body included.
  if (in.size() < kHeaderSize) return false;
  h->from_name = get_str(in, 0, 36);
  h->to_name = get_str(in, 36, 36);
  h->subject = get_str(in, 72, 72);
  h->date = get_str(in, 144, 20);
  h->times_read = get_u16(in, 164);
  h->dest_node = get_u16(in, 166);
  h->orig_node = get_u16(in, 168);
  h->cost = get_u16(in, 170);
  h->orig_net = get_u16(in, 172);
  h->dest_net = get_u16(in, 174);
  h->dest_zone = get_u16(in, 176);
  h->orig_zone = get_u16(in, 178);
  h->dest_point = get_u16(in, 180);
  h->orig_point = get_u16(in, 182);
  h->reply_to = get_u16(in, 184);
  h->attr = get_u16(in, 186);
  h->next_reply = get_u16(in, 188);
  return true;
}

msg_header to_msg_header(const FileHeader& f, std::string_view ctrl, const ReadContext& ctx) {
  msg_header h{};
  h.attr = f.attr;
  mb::set_field(h.from_name, f.from_name);
  mb::set_field(h.to_name, f.to_name);
  mb::set_field(h.subject, f.subject);
  h.orig_addr = {f.orig_zone, f.orig_net, f.orig_node, f.orig_point};
  h.dest_addr = {f.dest_zone, f.dest_net, f.dest_node, f.dest_point};
  if (!ctx.echo) ctrl::apply_zone_point(ctrl, &h.orig_addr, &h.dest_addr);
  // Runs after the kludges, so it fills only a zone they left at 0. With def_zone 2, 0:5020/1
  // becomes 2:5020/1. The point is not looked at: an address with nothing but a point keeps zone
  // 0.
  for (msg_addr* a : {&h.orig_addr, &h.dest_addr})
    if (a->zone == 0 && (a->net != 0 || a->node != 0)) a->zone = ctx.def_zone;
  stamp st;
  // The date goes into the low 16 bits, the time into the high 16. Text that does not parse leaves
  // date_written 0, while fts_date still carries it as stored.
  if (parse_fts_date(std::string_view(f.date), st))
    h.date_written = uint32_t(st.date) | uint32_t(st.time) << 16;
  h.reply_to = f.reply_to;
  h.replies[0] = f.next_reply;
  h.umsgid = ctx.number;
  mb::set_field(h.fts_date, f.date);
  return h;
}

void from_msg_header(const msg_header& h, FileHeader* f) {
  f->from_name = mb::field_text(h.from_name);
  f->to_name = mb::field_text(h.to_name);
  f->subject = mb::field_text(h.subject);
  f->date = mb::field_text(h.fts_date);
  if (f->date.empty()) f->date = fts_date_text(h.date_written);
  f->orig_zone = h.orig_addr.zone;
  f->orig_net = h.orig_addr.net;
  f->orig_node = h.orig_addr.node;
  f->orig_point = h.orig_addr.point;
  f->dest_zone = h.dest_addr.zone;
  f->dest_net = h.dest_addr.net;
  f->dest_node = h.dest_addr.node;
  f->dest_point = h.dest_addr.point;
  f->reply_to = fit16(h.reply_to);
  f->next_reply = fit16(h.replies[0]);
  f->attr = static_cast<uint16_t>(h.attr & 0xFFFF);
}

std::string fts_date_text(uint32_t st) {
  unsigned date = st & 0xFFFF, time = st >> 16;
  unsigned year = date >> 9, month = (date >> 5) & 0x0F, day = date & 0x1F;
  // A zero stamp means no date; the year counts from 1980, so every stamp of 1980 gives "" too.
  if (year == 0) return {};
  char buf[32];
  // Out-of-range fields are wrapped to keep two digits each: hour 24 prints as 00, a seconds field
  // of 30 (60 s) as 00, day 0 as 01. Year field 46 gives (46 + 80) % 100 = 26.
  std::snprintf(buf, sizeof buf, "%02u %s %02u  %02u:%02u:%02u", day == 0 ? 1 : day,
                month_abbrev(month, "Jan"), (year + 80) % 100,
                (time >> 11) % 24, ((time >> 5) & 0x3F) % 60, (time & 0x1F) * 2 % 60);
  return buf;
}

Body split_body(std::span<const uint8_t> body) {
  std::string_view all(reinterpret_cast<const char*>(body.data()), body.size());
  size_t nul = all.find('\0');
  // Cut before the kludge split, so that a \x01 among leftovers behind the NUL is never seen as
  // control information.
  if (nul != std::string_view::npos) all = all.substr(0, nul);
  Body b;
  size_t at = ctrl::split_kludges(all, false, &b.ctrl);
  b.text.assign(all.substr(at));
  return b;
}

std::string join_body(std::string_view ctrl, std::string_view text) {
  size_t nul = text.find('\0');
  // split_body() stops at the first NUL, so an inner one would hide whatever followed it; the NUL
  // pushed at the end stays the only one from the text.
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string out = ctrl::kludge_lines(ctrl, false);
  out.append(text);
  out.push_back('\0');
  return out;
}

}  // namespace plexi::msgfmt
