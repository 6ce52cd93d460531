// The hold area and its table (see v_hole.h).
#include "vortel/outbound/v_hole.h"

#include <array>
#include <cctype>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_fatal.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_arcintent.h"
#include "vortel/outbound/v_busy.h"
#include "vortel/outbound/v_outfiles.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"

namespace {

std::vector<hold_entry> g_table;

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// The flavour letter after the last '.' of a name, upper case; 'O' when none.
char letter_of_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return 'O';
  return upper(name[dot + 1]);
}

bool table_full() {
  if (g_table.size() < cfg().pkt_limit) return false;
  log_printf("!|Too many packets in .VT hold area!");
  log_printf("!|Remaining packets queued for next run");
  return true;
}

// The name of `path` inside the hold area; ends the run when `path` is not
// in it, since the table would then point outside the hold area.
std::string name_in_hold(const std::string& path) {
  const std::string dir = hold_dir();
  if (path.size() < dir.size() || text_compare_n(path, dir, dir.size()) != 0) {
    log_printf("!Internal error in path compare!");
    log_printf("!Internal error - have '%s', need substring '%s'!\n", path.c_str(), dir.c_str());
    fatal_abort(1);
  }
  std::string rest = path.substr(dir.size());
  if (rest.size() > kHoldNameMax || rest.empty() || rest.find('/') != std::string::npos) {
    log_printf("!Internal error - from pkt '%s' is more than %d", rest.c_str(),
               static_cast<int>(kHoldNameMax + 2));
    fatal_abort(1);
  }
  return rest;
}

bool same_path(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text_compare(a, b) == 0;
}

// `path` is the entry `name` of the hold area `dir`; compared in place, since
// every packet routed looks through the whole table.
bool is_entry(std::string_view dir, std::string_view name, std::string_view path) {
  return path.size() == dir.size() + name.size() && same_path(path.substr(dir.size()), name) &&
         same_path(path.substr(0, dir.size()), dir);
}

// A "*.pkt" in the hold area is a packet whose compression was cut short. One
// that no other vortel holds locked goes back to a normal packet, so that it
// is listed and sent rather than forgotten.
void recover_prepared_packets(const std::string& dir) {
  std::vector<plat::FileInfo> found;
  if (!plat::list_dir(dir, "*.pkt", &found).ok()) return;
  for (const plat::FileInfo& f : found) {
    if (f.is_dir) continue;
    plat::File lock;
    if (!lock.open(dir + f.name, plat::OpenMode::kRead).ok() ||
        !lock.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok())
      continue;
    if (arc_intent_recover(dir + f.name)) continue;
    std::string to = rename_to_new_stamp(dir + f.name, dir, "out");
    if (!to.empty()) log_printf("!Packet %s moved back to %s", (dir + f.name).c_str(), to.c_str());
  }
  arc_intent_recover_orphans(dir);
}

}  // namespace

void hold_begin_cycle() { g_table.clear(); }

void hold_end_cycle() {
  g_table.clear();
  g_table.shrink_to_fit();
}

std::span<const hold_entry> hold_entries() { return g_table; }

namespace {

// A packet shorter than its header and terminator is one whose making was
// cut short: it holds no message. It goes once its lock is ours (whoever
// makes a packet locks it and then checks that its name still holds).
void remove_unfinished(plat::File& file, const std::string& path) {
  uint64_t size = 0;
  if (!file.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok()) return;
  if (file.size(&size).ok() && size < kPktHeaderSize + 2 && plat::still_named(file, path) &&
      plat::remove_file(path).ok())
    log_printf("!Removed %s, a packet left unfinished", path.c_str());
}

}  // namespace

void hold_list_leftovers() {
  const std::string dir = hold_dir();
  console_printf("Checking %s...\n\n", dir.c_str());
  recover_prepared_packets(dir);
  std::vector<plat::FileInfo> found;
  if (!plat::list_dir(dir, "*.?ut", &found).ok()) return;
  for (const plat::FileInfo& f : found) {
    if (f.is_dir) continue;
    // Only vortel's own packets are listed: a FIFO would hang the cycle at
    // its open, and a link or device is not a packet it made.
    if (!f.is_regular) {
      log_printf("!Not a regular file, left alone: %s", (dir + f.name).c_str());
      continue;
    }
    plat::File file;
    std::array<uint8_t, kPktHeaderSize> bytes{};
    pkt_header h;
    if (!file.open(dir + f.name, plat::OpenMode::kReadRegular).ok()) continue;
    if (!file.read_exact_at(0, bytes).ok()) {
      remove_unfinished(file, dir + f.name);
      continue;
    }
    if (!(decode(bytes, &h) == mb::Status::kOk)) continue;
    normalize_pkt_header(h);
    if (table_full()) continue;
    g_table.push_back({pkt_orig_addr(h), pkt_dest_addr(h), f.name,
                       flavour_attr(letter_of_name(f.name))});
  }
}

std::string hold_packet_name(const fido_addr& orig, const fido_addr& dest, char letter) {
  const bool check_zones = (cfg().flag & FLAG_CHECKZONES) != 0;
  char want = upper(letter) == 'F' ? 'O' : upper(letter);
  for (const hold_entry& e : g_table) {
    if (node_match(e.orig, orig, false, check_zones) &&
        node_match(e.dest, dest, false, check_zones) && flavour_letter(e.flavour) == want)
      return base_name(e.name);
  }
  // A stamp drawn in the same second by another vortel, or the name of a
  // packet the full table left out, must not be taken for a new packet.
  const std::string dir = hold_dir();
  std::string name;
  do {
    name = packet_name(stamp_text(packet_stamp()) + ".", want);
  } while (plat::find_case_blind(dir + name) ||
           plat::find_case_blind(dir + name + kHoldStagedSuffix));
  return name;
}

bool hold_register(const std::string& path, const fido_addr& dest, const fido_addr& orig,
                   uint16_t flavour) {
  std::string name = name_in_hold(path);
  // Registered once: a packet staged for the toss's unit and the packet of
  // the same name a later flush makes are one entry.
  for (const hold_entry& e : g_table)
    if (same_path(e.name, name)) return true;
  if (table_full()) return false;
  g_table.push_back({orig, dest, name, flavour});
  return true;
}

void hold_forget(const std::string& path) {
  const std::string dir = hold_dir();
  std::erase_if(g_table, [&](const hold_entry& e) { return is_entry(dir, e.name, path); });
}

void hold_rename(const std::string& old_path, const std::string& new_path) {
  const std::string dir = hold_dir();
  for (hold_entry& e : g_table) {
    if (is_entry(dir, e.name, old_path)) {
      e.name = name_in_hold(new_path);
      return;
    }
  }
}

void hold_move_to_outbound() {
  const std::string dir = hold_dir();
  for (hold_entry& e : g_table) {
    // A stop (Ctrl-C): the packets not moved yet stay queued for the next run.
    if (plat::stop_signal() != 0) break;
    if (e.name.empty()) continue;
    const std::string source = dir + e.name;
    if (plat::is_file(source)) {
      // The flag is taken, not only looked at, so that the mailer cannot
      // start sending the packet while it is being appended to.
      busy_flag flag;
      if (!flag.acquire(e.dest)) {
        log_printf(":%s busy - packet queued", format_address(e.dest).c_str());
      } else {
        std::string target = packet_file_name(e.dest, letter_of_name(e.name));
        (void)move_packet(source, target);
      }
    }
    e.name.clear();
  }
  g_table.clear();
}
