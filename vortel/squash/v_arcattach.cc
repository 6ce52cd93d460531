// ArcmailAttach mode over the message base: the scan of the attach messages
// of the first netmail area, the attach messages for bundles, and Nuke (see
// v_arcattach.h; the table itself is v_attach_table).
#include "vortel/squash/v_arcattach.h"

#include <cstdio>
#include <vector>

#include "common/stamp.h"
#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_fatal.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/squash/v_attach_table.h"

namespace {

// Filled by the scan, extended by each recorded create and emptied by the close.
attach_table table;
// Null outside that span, which makes arcmail_attach_create refuse.
plexi_area* netmail = nullptr;  // open from the scan to the close

void too_many() {
  log_printf("!|Too many netmail attaches!");
  log_printf("!|Increase `MaxAttach' in VORTEL.CFG!");
}

// One message of the area into the table when it is an unsent file attach.
void scan_message(uint32_t n) {
  plexi_msg* m = netmail->api->open_msg(netmail, PLEXI_MSG_READ, n);
  if (m == nullptr) return;
  // Keeps the low 16 bits of the length: 65546 becomes 10.
  const uint32_t clen = netmail->api->get_ctrl_len(m) % 65536;
  // The extra zero byte ends the control text, which GETCTRLTOKEN takes without a length.
  std::vector<char> ctrl(clen + 1, '\0');
  msg_header h{};
  if (netmail->api->read_msg(m, &h, 0, 0, nullptr, clen, ctrl.data()) != -1) {
    attach_entry e;
    char* token = GETCTRLTOKEN(ctrl.data(), "FLAGS");
    attach_flags f = attach_flags_of(token);
    // The flags are copied out by now, so the token can be released.
    if (token != nullptr) MSGFREECTRLTOKEN(token);
    e.truncate = f.truncate;
    e.kill = f.kill;
    e.attr = h.attr;
    // A direct attach is kept in the table as crash and hold together, so 0x0191 becomes 0x0393.
    // The stored message is not changed.
    if (f.direct) e.attr |= kAttachCrash | kAttachHold;
    // Tests the message's own attributes. An attach already sent stays out of the table, so Nuke
    // may take its bundle.
    if ((h.attr & kAttachFile) && !(h.attr & kAttachSent)) {
      e.orig = {h.orig_addr.zone, h.orig_addr.net, h.orig_addr.node, h.orig_addr.point};
      e.dest = {h.dest_addr.zone, h.dest_addr.net, h.dest_addr.node, h.dest_addr.point};
      e.name = mb::field_text(h.subject);
      // A full table does not end the scan: each further unsent attach is refused and logged
      // again.
      if (!table.add_scanned(std::move(e), cfg().attach_limit)) too_many();
    }
  }
  // Reached after a failed read too, so an opened message is closed on either path.
  netmail->api->close_msg(m);
}

// Bundles in the hold area that no attach message names any more.
void nuke_bundles() {
  // File names are appended directly below, so the directory must end in a separator.
  const std::string dir = hold_dir();
  std::vector<plat::FileInfo> files;
  if (!plat::list_dir(dir, "*", &files).ok()) return;
  for (const plat::FileInfo& f : files) {
    // The table must be complete here, since a bundle it does not mention is deleted.
    if (!f.is_regular || !nuke_candidate(f.name) || table.mentions(f.name)) continue;
    plat::remove_file(dir + f.name);
  }
}

// The shift binds tighter than the `|`: the date fills the low 16 bits and the time the high 16,
// so date 0x5A21 and time 0x6000 give 0x60005A21.
uint32_t stamp_word(stamp s) { return uint32_t(s.date) | uint32_t(s.time) << 16; }

}  // namespace

void arcmail_attach_scan() {
  console_printf("\nScanning attaches in netmail area...\n");
  table.clear();
  // With no netmail area configured the path stays empty, which ends in the same fatal message as
  // an area that cannot be opened.
  const std::string path = cfg().net_areas.empty() ? std::string() : cfg().net_areas[0]->path;
  const uint16_t type = cfg().net_areas.empty() ? 0 : cfg().net_areas[0]->type;
  netmail = path.empty() ? nullptr : MSGOPENAREA(path.c_str(), PLEXI_OPEN_OR_CREATE, type);
  if (netmail == nullptr) {
    // A copy is prepared for display; `path` itself stays as configured.
    std::string shown_path = path;
    show_controls(shown_path);
    std::printf("Invalid netmail area: `%s'!\n", shown_path.c_str());
    std::fflush(stdout);
    fatal_abort(1);
  }
  // Message numbers start at 1, so an empty area with high_msg 0 runs no pass.
  for (uint32_t n = 1; n <= netmail->high_msg; ++n) scan_message(n);
  // Must follow the loop: run earlier, it would delete bundles whose attach messages had not been
  // read yet.
  if (cfg().flag2 & FLAG2_NUKE) nuke_bundles();
}

// May be called without an open area or twice, because the pointer is checked and then cleared.
void arcmail_attach_close() {
  if (netmail != nullptr) netmail->api->close_area(netmail);
  netmail = nullptr;
  table.clear();
}

int arcmail_attach_create(const fido_addr& to, const std::string& file, char flavour) {
  if (!(cfg().flag & FLAG_ARCMAILATTACH) || netmail == nullptr) return 0;
  bundle_attach b = attach_for_bundle(file, flavour);
  // Compares the name without its '^' and '#' prefixes, the form the table holds.
  if (table.announces(b.name, to)) return 0;

  const std::string dest = format_address(to);
  plexi_msg* m = netmail->api->open_msg(netmail, PLEXI_MSG_CREATE, 0);
  if (m == nullptr) {
    log_printf("!Err creating attach for %s", dest.c_str());
    return 0;
  }
  msg_header h{};
  mb::set_field(h.from_name, "ARCmail");
  mb::set_field(h.to_name, "SysOp");
  mb::set_field(h.subject, b.name);
  h.attr = b.attr;
  const fido_addr& me = cfg().addrs.empty() ? cfg().def_addr : cfg().addrs[0];
  h.orig_addr = {me.zone, me.net, me.node, me.point};
  h.dest_addr = {to.zone, to.net, to.node, to.point};
  h.date_written = h.date_arrived = stamp_word(now_stamp());
  const char text[1] = {'\0'};
  // The length includes the terminating zero: "FLAGS TFS" between two \x01 bytes is 11 characters,
  // so clen is 12. Without flags it is 0 and a null pointer is passed.
  const uint32_t clen = b.ctrl.empty() ? 0 : static_cast<uint32_t>(b.ctrl.size() + 1);
  if (netmail->api->write_msg(m, 0, &h, text, 1, 1, clen, clen ? b.ctrl.c_str() : nullptr) != 0)
    log_printf("!Err writing attach msg for %s", dest.c_str());
  if (netmail->api->close_msg(m) != 0)
    log_printf("!Err writing attach msg for %s", dest.c_str());

  // Recording the new message lets a later call for the same file and node stop at the `announces`
  // check.
  attach_entry e;
  e.orig = me;
  e.dest = to;
  e.name = b.name;
  e.attr = b.attr;
  if (!table.add_created(std::move(e), cfg().attach_limit)) {
    too_many();
    return 0;
  }
  return 1;
}

void arcmail_attach_bundle(const fido_addr& to, char letter, const std::string& bundle) {
  // Truncated after sending, as a flow file's '#' line asks.
  arcmail_attach_create(to, "#" + bundle, letter);
}

// The reference is to the live table, so arcmail_attach_close empties what the caller sees.
const std::vector<attach_entry>& arcmail_attach_entries() { return table.entries(); }
