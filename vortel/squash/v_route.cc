// The route file's commands on the outbound (see v_route.h).
#include "vortel/squash/v_route.h"

#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_fatal.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_misc.h"
#include "vortel/outbound/v_arcintent.h"
#include "vortel/outbound/v_busy.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_outenum.h"
#include "vortel/outbound/v_outfiles.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/squash/v_arcattach.h"
#include "vortel/squash/v_route_read.h"

namespace {

// Poll passes this as wild_from: no word of a line has so high an index.
constexpr size_t kNone = std::string::npos;

char up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool arcmail_attach() { return (cfg().flag & FLAG_ARCMAILATTACH) != 0; }
bool word_is(const std::string& w, const char* what) { return text_compare(w, what) == 0; }

void log_busy(const std::string& path) { log_printf(":%s busy - packet queued", path.c_str()); }

// True when the last directory ends in ".pnt", whatever its case. The slash is dropped first, and
// more than four characters are required, so a bare ".pnt" does not count.
bool in_point_dir(const std::string& path) {
  std::string dir = dir_part(path);
  if (!dir.empty()) dir.pop_back();
  return dir.size() > 4 && text_compare(dir.substr(dir.size() - 4), ".pnt") == 0;
}


// How soon the mailer sends what a flow file lists: crash first, hold last.
int urgency(const std::string& flow) {
  // The result is the letter's place in kOrder, with O counted as F since both are normal mail: C
  // 0, D 1, F and O 2, H 4. An unknown letter ranks last with 5, and a name without a dot counts
  // as F.
  const size_t dot = flow.rfind('.');
  const char letter = dot == std::string::npos ? 'F' : up(flow[dot + 1]);
  static constexpr std::string_view kOrder = "CDFOH";
  const size_t at = kOrder.find(letter);
  return at == std::string_view::npos ? static_cast<int>(kOrder.size())
                                      : static_cast<int>(at == 3 ? 2 : at);
}

// The flow file that lists `bundle` of `route` for flavour `letter`. Every
// packet of `route` of a day goes into the same bundle, whatever its
// flavour; listed in two flow files, each with "#", the bundle would be sent
// twice, the second time after the mailer truncated it. So it is listed in
// one only: the most urgent of the one asked for and those that list it
// already; the others (in *drop) lose their line once it is listed.
std::string bundle_flow(const fido_addr& route, char letter, const std::string& bundle,
                        std::vector<std::string>* drop) {
  std::string flow = flow_file_name(route, letter, true);
  for (std::string& other : flow_files_listing(outbound_base(route), bundle)) {
    if (text_compare(other, flow) == 0 && other.size() == flow.size()) continue;
    // On a tie the file that already lists the bundle is kept. Asked for Hold while a crash file
    // lists it, the two are swapped: the crash file stays the choice and the hold file goes into
    // drop. Since flow may change here, later files are compared with the new choice.
    if (urgency(other) <= urgency(flow)) std::swap(other, flow);
    drop->push_back(std::move(other));
  }
  return flow;
}

// Compresses the packet at `path` for `dest` into the bundle of `route`.
void bundle_packet(const std::string& path, const fido_addr& dest, const fido_addr& route,
                   char letter, bool via) {
  // The mailer reads flow files from its own directory: the bundle's full name.
  const std::string bundle = full_path(bundle_name(bundle_base(route)));
  prepared_packet p;
  if (!prepare_for_compression(path, &p)) return;
  // The hold entry goes only after the preparation worked; a packet that could not be prepared
  // keeps its entry.
  hold_forget(path);
  // The bundle is listed in a flow file, or with ArcmailAttach announced by
  // an attach message. The note lets a run cut short here finish the job.
  std::vector<std::string> drop;
  // With ArcmailAttach the flow name stays empty, and the note then records that no flow file is
  // involved.
  const std::string flow = arcmail_attach() ? std::string() : bundle_flow(route, letter, bundle, &drop);
  arc_intent_note(p.path, bundle, flow);
  if (compress_packet(bundle, dest, p, via ? &route : nullptr) == 0) {
    if (arcmail_attach()) {
      arcmail_attach_bundle(route, letter, bundle);
    } else if (flow_add_line(flow, "#" + bundle) == 0) {
      for (const std::string& other : drop) (void)flow_drop_line(other, bundle);
    }
  }
  // Reached whether or not the compression succeeded, so a note survives only when the run itself
  // was cut short.
  arc_intent_done(p.path);
}

// "File" and "NoArc" from word 3 on; false when no node word follows.
bool send_options(const route_line& l, bool* files_too, bool* no_arc) {
  // Word 0 is the command and word 1 the flavour. For "Send Crash NoArc File 1:2/3" the scan stops
  // at word 4; the two options may come in either order, and the first other word ends them.
  size_t i = 2;
  for (; i < l.words.size(); ++i) {
    if (word_is(l.words[i], "file")) {
      *files_too = true;
    } else if (word_is(l.words[i], "noarc")) {
      *no_arc = true;
    } else {
      break;
    }
  }
  if (i >= l.words.size()) {
    log_printf("!Err line %d of route file:  Must specify at least 1 node", static_cast<int>(l.line_no));
    return false;
  }
  return true;
}

void cmd_send(const route_line& l, const std::vector<fido_addr>& addrs) {
  bool files_too = false, no_arc = false;
  if (!send_options(l, &files_too, &no_arc)) return;
  const char letter = route_flavour(l.words, 1);
  const bool bink_point = (cfg().flag2 & FLAG2_BINKPOINT) != 0;
  for (const fido_addr& a : addrs) {
    // Only files of normal flavour are picked up, so mail that already has another flavour keeps
    // it.
    out_enum e(a, kOutFlow | kOutPacket, 'F');
    out_file f;
    while (e.next(&f)) {
      fido_addr node = f.addr;
      // Mail in a point directory goes to the point's node when the command covered all points: a
      // packet for 1:5/6.7 is readdressed to 1:5/6. Files from the hold area and those for our own
      // points are excluded. The change must precede the busy flag, which is taken for the node
      // that will receive the mail.
      if (!f.from_hold && in_point_dir(f.path) && a.point == ADDR_ALL && bink_point &&
          !is_our_address({node.zone, node.net, node.node, 0}, cfg().addrs)) {
        node.point = 0;
        if (f.kind == kOutPacket) (void)stomp_pkt_header(f.path, node);
      }
      busy_flag flag;
      if (!flag.acquire(node)) {
        log_busy(f.path);
        hold_forget(f.path);
        continue;
      }
      if (f.kind == kOutFlow) {
        // For normal flavour the file is already where it belongs, so there is nothing to merge;
        // the packet branch tests the same.
        if (up(letter) != 'F' && !arcmail_attach())
          (void)flow_merge(f.path, flow_file_name(node, letter, true));
      } else if (no_arc) {
        if (up(letter) != 'F') {
          // The hold entry is forgotten only if the move succeeded, since otherwise the packet is
          // still at its old path.
          if (move_packet(f.path, packet_file_name(node, letter)) == 0) hold_forget(f.path);
        }
      } else {
        bundle_packet(f.path, node, node, letter, false);
      }
    }
  }
}

void cmd_route(const route_line& l, std::vector<fido_addr> addrs, bool host_route) {
  bool files_too = false, no_arc = false;
  if (!send_options(l, &files_too, &no_arc) || addrs.empty()) return;
  const char letter = route_flavour(l.words, 1);
  // The target's own files are found by the address as written (HostRoute
  // World: every node); its flag and the Route target are the filled-in one.
  fido_addr target = addrs[0];
  // Wildcards in zone, net and node are taken from our default address, and a wild point becomes
  // 0: with 1:2/3 as default, a target covering every node becomes 1:2/3.
  const fido_addr& def = cfg().def_addr;
  if (target.zone == ADDR_ALL) target.zone = def.zone;
  if (target.net == ADDR_ALL) target.net = def.net;
  if (target.node == ADDR_ALL) target.node = def.node;
  if (target.point == ADDR_ALL) target.point = 0;
  const fido_addr tgt = target;
  for (const fido_addr& a : addrs) {
    out_enum e(a, kOutFlow | kOutPacket, 'F');
    out_file f;
    while (e.next(&f)) {
      const bool own = f.addr == tgt;
      busy_flag tflag, fflag;
      // The target's flag comes first. A file already addressed to the target is covered by that
      // flag, so asking for its own as well would find it busy because of us.
      if (!tflag.acquire(tgt) || (!own && !fflag.acquire_path(f.path))) {
        tflag.release();
        log_busy(f.path);
        hold_forget(f.path);
        continue;
      }
      // HostRoute sends each file to node 0 of its own net, so one for 1:5/6.7 goes to 1:5/0;
      // Route sends every file to the one target.
      const fido_addr route = host_route ? fido_addr{f.addr.zone, f.addr.net, 0, 0} : tgt;
      if (f.kind == kOutFlow) {
        // Flow files of other nodes move only with the File option. The target's own file stays
        // when the flavour is normal, because it would be merged into itself.
        if ((own || files_too) && !arcmail_attach() && !(own && up(letter) == 'F'))
          (void)flow_merge(f.path, flow_file_name(route, letter, true));
      } else if (no_arc) {
        (void)stomp_pkt_header(f.path, route);
        // Packets of normal flavour use the letter O in their name where flow files use F. If the
        // name comes out the same, the packet is already in place and only its header was
        // rewritten.
        const std::string to = packet_file_name(route, up(letter) == 'F' ? 'O' : letter);
        if (text_compare(to, f.path) != 0 && move_packet(f.path, to) == 0) hold_forget(f.path);
      } else {
        (void)stomp_pkt_header(f.path, route);
        // The bundle belongs to route, while the packet's own address is passed along with via
        // set, so that compress_packet knows both.
        bundle_packet(f.path, f.addr, route, letter, true);
      }
    }
  }
}

// Leave, Unleave and Change: a new extension for each file.
bool flavour_change(const std::vector<fido_addr>& addrs, unsigned kinds, char from, char to) {
  for (const fido_addr& a : addrs) {
    out_enum e(a, kinds, from);
    out_file f;
    while (e.next(&f)) {
      busy_flag flag;
      if (!flag.acquire_path(f.path)) {
        log_busy(f.path);
        hold_forget(f.path);
        continue;
      }
      const size_t dot = f.path.rfind('.');
      // The last dot must belong to the file name itself; in "out.vt/name" it belongs to the
      // directory, and the file has no extension to change.
      if (dot == std::string::npos || f.path.find('/', dot) != std::string::npos) continue;
      const std::string ext = f.path.substr(dot + 1);
      const std::string next = changed_extension(ext, to);
      if (text_compare(next, ext) == 0) continue;
      const std::string to_path = f.path.substr(0, dot + 1) + next;
      console_printf("CHANGE: %s -> %s\n", f.path.c_str(), to_path.c_str());
      // The search ignores case, so a file spelled differently is found too. An existing file
      // takes in the contents instead of being replaced.
      const std::optional<std::string> existing = plat::find_case_blind(to_path);
      if (existing) {
        if (next.size() >= 2 && up(next[1]) == 'U')
          (void)move_packet(f.path, *existing);
        else
          (void)flow_merge(f.path, *existing);
      } else if (!plat::rename_no_replace(f.path, to_path).ok()) {
        log_printf("!Err renaming `%s' to `%s'", f.path.c_str(), to_path.c_str());
        return false;
      }
      // The hold entry follows the file to the name that received it, which is the existing
      // spelling after a move or merge.
      hold_rename(f.path, existing ? *existing : to_path);
    }
  }
  return true;
}

bool refuse_with_arcmail(const char* cmd) {
  if (!arcmail_attach()) return false;
  log_printf("!Cmd `%s' can't be used with ArcmailAttach", cmd);
  return true;
}

// A poll file: an empty flow file, or a packet with no messages. Created
// whole under a temporary name, so the mailer never sees half a packet.
void create_poll_file(const std::string& path, const fido_addr& a, bool packet) {
  // A file already there serves as the poll, so it is left as it is and its contents are kept.
  if (plat::find_case_blind(path)) return;
  if (!packet) {
    plat::File f;
    if (!f.open(path, plat::OpenMode::kCreate).ok()) log_printf("!Err creating `%s'", path.c_str());
    return;
  }
  pkt_header h;
  write_pkt_header(h, cfg().addrs.front(), a.zone, a.net, a.node, a.point);
  std::vector<uint8_t> bytes(kPktHeaderSize);
  encode(h, std::span<uint8_t, kPktHeaderSize>(bytes.data(), kPktHeaderSize));
  append_pkt_terminator(bytes);
  const std::string tmp = hold_dir() + stamp_text(packet_stamp()) + ".tmp";
  plat::File f;
  bool ok = f.open(tmp, plat::OpenMode::kCreateExclusive).ok() && f.write_at(0, bytes).ok() &&
            f.close().ok();
  // Linking gives the finished packet its final name in one step. The temporary name is removed
  // whatever happened, and a failure goes unreported if the file exists by then, because the poll
  // is in place anyway.
  ok = ok && plat::link_file(tmp, path).ok();
  (void)plat::remove_file(tmp);
  if (!ok && !plat::exists(path)) log_printf("!Err creating `%s'", path.c_str());
}

void cmd_poll(const route_line& l, const std::vector<fido_addr>& addrs) {
  if (refuse_with_arcmail("Poll")) return;
  if (addrs.empty()) {
    log_printf("!Line %d of route file: Must specify at least one node.\n", static_cast<int>(l.line_no));
    return;
  }
  const char letter = route_flavour(l.words, 1);
  // Express is the one flavour that polls with a packet holding no messages; the others use an
  // empty flow file.
  const bool express = l.words.size() > 1 && word_is(l.words[1], "express");
  for (const fido_addr& a : addrs) {
    const std::string path = express ? packet_file_name(a, letter) : flow_file_name(a, letter, false);
    console_printf("POLL: %hu:%hu/%hu.%hu (%s)\n", a.zone, a.net, a.node, a.point,
                   flavour_word(letter));
    create_poll_file(path, a, express);
  }
}

void run_line(const route_line& l) {
  const std::string& cmd = l.words[0];
  const fido_addr first = cfg().def_addr;
  auto addrs = [&](size_t from, size_t wild_from) {
    return route_addresses(l.words, from, wild_from, first);
  };
  if (word_is(cmd, "send")) {
    cmd_send(l, addrs(1, 2));
  } else if (word_is(cmd, "route")) {
    cmd_route(l, addrs(1, 2), false);
  } else if (word_is(cmd, "hostroute")) {
    cmd_route(l, addrs(1, 2), true);
  } else if (word_is(cmd, "leave") || word_is(cmd, "unleave")) {
    const bool leave = word_is(cmd, "leave");
    // Leave turns normally named files into left ones and Unleave does the opposite, so one call
    // serves both with its two letters exchanged.
    if (refuse_with_arcmail(leave ? "Leave" : "Unleave")) return;
    (void)flavour_change(addrs(1, 1), kOutFlow | kOutPacket | kOutOther, leave ? 'U' : 'L',
                         leave ? 'L' : 'U');
  } else if (word_is(cmd, "change")) {
    if (refuse_with_arcmail("Change")) return;
    // The shortest valid line is like "Change Hold Crash 1:2/3": the command, the old flavour, the
    // new one and a node.
    if (l.words.size() < 4) {
      log_printf("!Line %d of route cfg: need 2 flavours and at least 1 node", static_cast<int>(l.line_no));
      return;
    }
    (void)flavour_change(addrs(3, 3), kOutFlow | kOutPacket, route_flavour(l.words, 1),
                         route_flavour(l.words, 2));
  } else if (word_is(cmd, "poll")) {
    cmd_poll(l, addrs(1, kNone));
  } else if (word_is(cmd, "dos")) {
    // The sysop's own command: run as written in the route file, and only that.
    (void)run_dos_command(route_rest(l.text, 1));
  } else if (word_is(cmd, "attach") || word_is(cmd, "get") || word_is(cmd, "update")) {
    // Accepted and ignored.
  } else {
    log_printf("!Bad cmd in route file (line %d): `%s'", static_cast<int>(l.line_no),
               shown(cmd).c_str());
  }
}

}  // namespace

// Matching is done in capitals and a new extension is returned in small letters. An extension that
// cannot take the flavour comes back exactly as given, which flavour_change reads as nothing to
// do.
std::string changed_extension(std::string_view ext, char to) {
  std::string e(ext);
  for (char& c : e) c = up(c);
  to = up(to);
  std::string out = e;
  if (e.empty()) return std::string(ext);
  switch (to) {
    case 'C':
    case 'D':
    case 'F':
    case 'H':
    case 'O':
      // Packets and flow files name normal flavour differently, so the letter is swapped to fit: F
      // on "cut" gives "out", and O on "clo" gives "flo".
      out[0] = (to == 'F' && e.size() >= 2 && e[1] == 'U') ? 'O' : to;
      if (to == 'O' && e.size() >= 2 && e[1] == 'L') out[0] = 'F';
      break;
    case 'L':
      if (e[0] == 'P') return std::string(ext);
      // A left file is named N, the old first letter and the old last letter: "flo" becomes "nfo",
      // "out" becomes "not" and "req" becomes "nrq". The middle letter is lost here.
      if (e.size() >= 3 && (e[2] == 'O' || e[2] == 'Q' || e[2] == 'T'))
        out = std::string("N") + e[0] + e[2];
      else if (e == "Z")
        out = "NZ";
      else
        return std::string(ext);
      break;
    case 'U':
      if (e[0] == 'P' || e.size() < 2) return std::string(ext);
      // The lost middle letter is worked out from the last one: T gives U, O gives L and Q gives
      // E. So "nfo" returns to "flo" and "nrq" to "req", while "nz" simply becomes "z".
      out = std::string(1, e[1]);
      if (e.size() >= 3) {
        if (e[2] == 'T') out += 'U';
        else if (e[2] == 'O') out += 'L';
        else if (e[2] == 'Q') out += 'E';
        else return std::string(ext);
        out += e[2];
      }
      break;
    default:
      return std::string(ext);
  }
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void route_text(std::string text, const std::string& sched_tag) {
  console_printf("\nScanning outbound areas...\n\n");
  // The zone table is rebuilt and stale busy flags are cleared before the first command, because
  // commands look up outbound files and would otherwise skip those behind a dead flag.
  rebuild_zone_table();
  clear_stale_busy_flags();
  route_reader r(std::move(text), sched_tag);
  route_line l;
  while (r.next(&l)) {
    // The signal is tested between lines, so a command that has begun is carried through before
    // the run stops.
    if (plat::stop_signal() != 0) break;
    run_line(l);
  }
  console_printf("\n");
}

void route_outbound(const std::string& route_file, const std::string& sched_tag) {
  // With ArcmailAttach the scan has to come before the first command and the close after the last,
  // since bundle_packet announces bundles by attach message in between.
  if (arcmail_attach()) arcmail_attach_scan();
  std::string text;
  if (!plat::read_file(route_file, &text).ok()) fatal_open("config", route_file.c_str());
  route_text(std::move(text), sched_tag);
  if (arcmail_attach()) arcmail_attach_close();
}
