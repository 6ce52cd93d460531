/*
 * Carries out a remote update: the sender is checked against the area's list, the ACUPDATE line is
 * split into a verb and a MSGID, and the message found by that MSGID is overwritten or killed. The
 * returned flags tell the caller what to do with the update message itself. One file-wide flag
 * keeps the refusal warning to a single log line until it is reset.
 */
#include "vortel/echo/v_remote.h"

#include <cstring>
#include <string>

#include "msgbase/plexint/include/plexint.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

bool g_warned = false;

// The control information without its ACUPDATE line.
std::string without_update(const char* ctrl) {
  std::string out(ctrl);
  REMOVEFROMCTRL(out.data(), "ACUPDATE");
  // The removal works inside the buffer and leaves size() unchanged; cutting at the NUL makes
  // size() + 1 the control length that MODIFY writes.
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool sender_allowed(const AREA& area, const fido_addr& sender) {
  for (const fido_addr& a : area.update_from) {
    // A zone of 0 on either side takes the zone out of the comparison.
    bool ignore_zone = a.zone == 0 || sender.zone == 0;
    if (addr_match_entry(sender, a, ignore_zone)) return true;
  }
  return false;
}

}  // namespace

void reset_remote_update_warning() { g_warned = false; }

remote_outcome remote_update(plexi_area* handle, const AREA& area, const msg_header& h,
                             const char* ctrl, std::string_view text, uint32_t uid,
                             uint32_t* cur_msgn) {
  remote_outcome out;
  if (ctrl == nullptr) return out;
  char* token = GETCTRLTOKEN(ctrl, "ACUPDATE");
  if (token == nullptr) return out;
  std::string line(token);
  MSGFREECTRLTOKEN(token);

  const fido_addr sender{h.orig_addr.zone, h.orig_addr.net, h.orig_addr.node, h.orig_addr.point};
  // This comes before the area type test, so an outsider's update is consumed even in areas where
  // updates are not carried out.
  if (!sender_allowed(area, sender)) {
    if (!g_warned) log_printf("!Insecure ACUPDATE message from %s!", format_address(sender).c_str());
    g_warned = true;
    out.insecure = out.consumed = true;
    return out;
  }
  if ((area.flag & AFLAG_PASSTHRU) || (area.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG ||
      handle == nullptr)
    return out;

  const std::string kept_ctrl = without_update(ctrl);
  // "ACUPDATE: MODIFY 1:2/3 12345678"
  std::string_view rest = std::string_view(line).substr(std::min<size_t>(line.size(), 10));
  const bool modify = rest.starts_with("MODIFY"), remove = rest.starts_with("DELETE");
  if (!modify && !remove) {
    log_printf("!Invalid ^aACUPDATE line in area %s (uid %lu)", area.tag.c_str(),
               static_cast<unsigned long>(uid));
    return out;
  }
  // Both verbs have six letters, so 7 drops the verb and its space: "DELETE 2:5020/100 11111111"
  // leaves "2:5020/100 11111111".
  rest.remove_prefix(std::min<size_t>(rest.size(), 7));
  uint32_t hash = 0, serial = 0;
  int entry = -1;
  uint32_t target = 0;
  if (parse_msgid(rest, &hash, &serial)) target = find_by_msgid(handle, &area, hash, serial, &entry);
  if (target != 0) {
    const plexi_ops* api = handle->api;
    if (modify) {
      log_printf("*  Remote modify: %s:%ld", area.tag.c_str(), static_cast<long>(target));
      plexi_msg* m = api->open_msg(handle, PLEXI_MSG_CREATE, target);
      msg_header nh = h;
      nh.attr |= ATTR_SCANNED;
      const uint32_t len = static_cast<uint32_t>(text.size() + 1);
      std::string body(text);
      if (m == nullptr ||
          api->write_msg(m, 0, &nh, body.c_str(), len, len,
                         static_cast<uint32_t>(kept_ctrl.size() + 1), kept_ctrl.c_str()) != 0 ||
          api->close_msg(m) != 0) {
        log_printf("!Error opening %s:%ld for update!", area.tag.c_str(), static_cast<long>(target));
      } else {
        uint32_t new_hash = 0, new_serial = 0;
        // The rewritten message now carries the update's own MSGID, so its duplicate entry has to
        // follow.
        if (msgid_of_ctrl(ctrl, &new_hash, &new_serial) && entry >= 0)
          replace_dupe_msgid(&area, entry, new_hash, new_serial);
      }
    } else {
      log_printf("*  Remote delete: %s:%ld", area.tag.c_str(), static_cast<long>(target));
      if (api->kill_msg(handle, target) != 0)
        log_printf("!Error deleting %s:%ld", area.tag.c_str(), static_cast<long>(target));
      else if (cur_msgn != nullptr && uid != 0)
        *cur_msgn = api->uid_to_msgn(handle, uid, PLEXI_UID_PREV);
    }
  }
  // An update whose target is not found, or whose write or kill fails, is consumed too.
  out.consumed = true;
  return out;
}
