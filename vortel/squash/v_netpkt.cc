// Netmail packets in the hold area (see v_netpkt.h).
#include "vortel/squash/v_netpkt.h"

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"

namespace {

struct open_packet {
  plat::File file;
  uint64_t size = 0;  // the packet's length, its terminator included
};

using packet_key = std::tuple<fido_addr, fido_addr, char>;
std::map<packet_key, std::unique_ptr<open_packet>> g_open;

open_packet* packet_for(const fido_addr& orig, const fido_addr& dest, char letter) {
  packet_key key{orig, dest, letter};
  auto it = g_open.find(key);
  if (it != g_open.end()) return it->second.get();

  const std::string dir = hold_dir();
  std::string path = dir + hold_packet_name(orig, dest, static_cast<char>(std::tolower(letter)));
  auto p = std::make_unique<open_packet>();
  if (p->file.open(path, plat::OpenMode::kReadWrite).ok() && p->file.size(&p->size).ok() &&
      mend_pkt_tail(p->file, path, &p->size)) {
    g_open.emplace(key, std::move(p));
    return g_open[key].get();
  }
  p->file.close();
  // A new packet: never over an existing file whose end cannot be told.
  for (int tries = 0; tries < 64; ++tries) {
    if (p->file.open(path, plat::OpenMode::kCreateExclusive).ok()) break;
    path = dir + stamp_text(packet_stamp()) + "." + static_cast<char>(std::tolower(letter)) + "ut";
  }
  if (!p->file.is_open()) {
    log_printf("!Can't write to %s", path.c_str());
    return nullptr;
  }
  pkt_header h;
  write_pkt_header(h, orig, dest.zone, dest.net, dest.node, dest.point);
  std::vector<uint8_t> bytes(kPktHeaderSize);
  encode(h, std::span<uint8_t, kPktHeaderSize>(bytes.data(), kPktHeaderSize));
  append_pkt_terminator(bytes);
  if (!p->file.write_at(0, bytes).ok()) {
    log_printf("!Can't write to %s", path.c_str());
    p->file.close();
    (void)plat::remove_file(path);
    return nullptr;
  }
  p->size = bytes.size();
  (void)hold_register(path, dest, orig, flavour_attr(letter));
  g_open.emplace(key, std::move(p));
  return g_open[key].get();
}

}  // namespace

bool netpkt_add(const fido_addr& orig, const fido_addr& dest, uint16_t attr, const msg_header& h,
                std::string_view text) {
  open_packet* p = packet_for(orig, dest, flavour_letter(attr));
  if (p == nullptr) return false;
  std::vector<uint8_t> msg;
  append_packed_msg(msg, h, text);
  append_pkt_terminator(msg);
  // Behind the old terminator first; its two bytes are replaced last, so the
  // file is a whole packet at every moment.
  const uint64_t at = p->size - 2;
  std::span<const uint8_t> all(msg);
  if (!p->file.write_at(at + 2, all.subspan(2)).ok() || !p->file.write_at(at, all.first(2)).ok()) {
    log_printf("!Can't write to %s", p->file.path().c_str());
    // Back to the old end: the terminator is still (or again) in place.
    const std::array<uint8_t, 2> term{0, 0};
    (void)p->file.write_at(at, term);
    (void)p->file.truncate(p->size);
    return false;
  }
  p->size = at + msg.size();
  return true;
}

void netpkt_close_all() {
  for (auto& [key, p] : g_open) (void)p->file.close();
  g_open.clear();
}
