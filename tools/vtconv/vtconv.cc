#include "tools/vtconv/vtconv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "msgbase/plexint/include/plexint.h"

namespace tools {

namespace {

constexpr uint32_t kTextPiece = 4096;

// "*.msg" (1), "vortel" (2) or a number.
int area_type(const std::string& word) {
  if (text_compare(word, "*.msg") == 0) return PLEXI_TYPE_MSG;
  if (text_compare(word, "vortel") == 0) return PLEXI_TYPE_OWN;
  return std::atoi(word.c_str());
}

// True for the high-water record of a *.MSG area: 1.msg without control
// lines or text, as the library (and other tossers) write it. A 1.msg with
// something in it is a real message.
bool is_mark_record(plexi_area* from, plexi_msg* m) {
  if (from->api->get_ctrl_len(m) > 1) return false;
  char first[2] = {};
  return from->api->read_msg(m, nullptr, 0, 1, first, 0, nullptr) <= 0 || first[0] == '\0';
}

// Copies message `n` of `from` into a new message of `to`. Returns false
// when the target message could not be written whole.
bool copy_message(plexi_area* from, int from_type, plexi_area* to, uint32_t n,
                  std::vector<char>& buf, Console& con) {
  plexi_msg* src = from->api->open_msg(from, PLEXI_MSG_READ, n);
  if (src == nullptr) return true;  // no such message: nothing to copy
  if (n == 1 && from_type == PLEXI_TYPE_MSG && is_mark_record(from, src)) {
    from->api->close_msg(src);
    return true;
  }
  plexi_msg* dst = to->api->open_msg(to, PLEXI_MSG_CREATE, 0);
  if (dst == nullptr) {
    con.print("Error writing to output area; msg#%ld (%d).\n", long(n), int(_plexierr));
    from->api->close_msg(src);
    return false;
  }
  uint32_t clen = from->api->get_ctrl_len(src);
  std::vector<char> ctrl;
  try {
    ctrl.assign(size_t(clen) + 1, '\0');
  } catch (const std::bad_alloc&) {
    clen = 0;
    ctrl.assign(1, '\0');
  }
  msg_header h{};
  from->api->read_msg(src, &h, 0, 0, nullptr, clen, ctrl.data());
  // Copies carry no reply links (ids differ in the new area) and count as
  // exported, so that the scanner does not send them again.
  h.attr |= ATTR_SCANNED;
  h.reply_to = 0;
  std::fill(std::begin(h.replies), std::end(h.replies), 0u);
  uint32_t ctrl_bytes = clen == 0 ? 0 : uint32_t(strnlen(ctrl.data(), clen) + 1);
  uint32_t total = from->api->get_text_len(src);
  bool ok = to->api->write_msg(dst, 0, &h, nullptr, 0, total, ctrl_bytes, ctrl.data()) != -1;
  for (uint32_t done = 0; ok && done < total;) {
    int32_t got = from->api->read_msg(src, nullptr, done, std::min(kTextPiece, total - done),
                                      buf.data(), 0, nullptr);
    if (got < 1) break;
    ok = to->api->write_msg(dst, 1, nullptr, buf.data(), uint32_t(got), total, 0, nullptr) != -1;
    done += uint32_t(got);
  }
  if (to->api->close_msg(dst) != 0) ok = false;
  if (!ok) con.print("Error writing to output area; msg#%ld (%d).\n", long(n), int(_plexierr));
  from->api->close_msg(src);
  return ok;
}

}  // namespace

int vtconv_main(const std::vector<std::string>& args, Console& con) {
  if (args.size() < 5) {
    con.put("format:  vtconv <from_name> <from_type>  <to_name> <to_type> <default_zone>\n");
    con.put("example: vtconv \\msg\\foo     *.msg     \\msg\\foovt  vortel       1\n");
    return 1;
  }
  const std::string &from_name = args[0], &to_name = args[2];
  int from_type = area_type(args[1]), to_type = area_type(args[3]);
  con.print("Converting area %s...\n", from_name.c_str());
  // Version 1, so that the library takes the default zone.
  plexi_startup start{};
  start.version = 1;
  start.def_zone = uint16_t(std::atoi(args[4].c_str()));
  MSGOPENAPI(&start);

  plexi_area* from = MSGOPENAREA(from_name.c_str(), PLEXI_OPEN, from_type);
  if (from == nullptr) {
    con.print("Error opening area `%s' (type %d) for read!\n", from_name.c_str(), from_type);
    MSGCLOSEAPI();
    return 1;
  }
  from->api->lock_area(from);
  plexi_area* to = MSGOPENAREA(to_name.c_str(), PLEXI_OPEN_OR_CREATE, to_type);
  if (to == nullptr) {
    con.print("Error opening area `%s' (type %d) for write!\n", to_name.c_str(), to_type);
    from->api->close_area(from);
    MSGCLOSEAPI();
    return 1;
  }
  to->api->lock_area(to);

  std::vector<char> buf(kTextPiece);
  bool failed = false;
  for (uint32_t n = 1; n <= from->high_msg; ++n) {
    if (con.tty && n % 5 == 0) {
      con.print("Msg: %ld\r", long(n));
      con.flush();
    }
    if (!copy_message(from, from_type, to, n, buf, con)) failed = true;
  }
  if (to->api->close_area(to) != 0) {
    con.print("Error writing to output area `%s' (%d).\n", to_name.c_str(), int(_plexierr));
    failed = true;
  }
  from->api->close_area(from);
  MSGCLOSEAPI();
  con.put("\nDone!\n");
  return failed ? 1 : 0;
}

}  // namespace tools
