// squash_corpus_bench: the load of the squash benchmark: a netmail area
// (own format) of messages from 1:2/3 to many nodes, and packets waiting in
// the hold area for the same nodes. Sizes vary so that nothing fits one
// cache line of thought; the output depends only on the options.
//
//   squash_corpus_bench --out DIR [--msgs 20000] [--nodes 200] [--packets 2000] [--seed 1]
//
// Writes DIR/net/netmail.* and DIR/out.vt/%08x.out. Nodes are 1:(100+i/20)/(1+i%20).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/pkt/v_pkt.h"

namespace {

// Fills a netmail area and a set of hold-area packet files with pseudo-random mail. One generator,
// seeded once in main, supplies destinations, text lengths and words to both stages, so an added
// or moved draw changes everything drawn after it. The area is filled and closed before the first
// packet is built. Both stages pick destinations through node_addr and so share one set of nodes;
// index 45, for example, gives 1:102/6.
fido_addr node_addr(long i) {
  return {1, static_cast<uint16_t>(100 + i / 20), static_cast<uint16_t>(1 + i % 20), 0};
}

// The drawn length is a target rather than a limit: the loop stops at the first size that reaches
// it, and a final return follows. With a target of 200 the longest result is 207 bytes.
std::string body(std::mt19937& rng, int min, int max) {
  static const char words[][8] = {"route", "packet", "node", "hub", "mail", "zone", "net", "echo"};
  std::uniform_int_distribution<int> len(min, max), w(0, 7);
  std::string s;
  const int n = len(rng);
  while (static_cast<int>(s.size()) < n) {
    s += words[w(rng)];
    // The size is tested after the word is added. One step adds at most 7 bytes, so it cannot jump
    // over the 8-byte window at each multiple of 70, and lines stay near 70 characters. The first
    // word falls into the window too and stands on a line of its own.
    s += (s.size() % 70 < 8) ? '\r' : ' ';
  }
  s += '\r';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  long msgs = 20000, nodes = 200, packets = 2000;
  unsigned long seed = 1;
  // Options are read in pairs, so a last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--out") out = argv[i + 1];
    else if (k == "--msgs") msgs = std::atol(argv[i + 1]);
    else if (k == "--nodes") nodes = std::atol(argv[i + 1]);
    else if (k == "--packets") packets = std::atol(argv[i + 1]);
    else if (k == "--seed") seed = std::strtoul(argv[i + 1], nullptr, 10);
  }
  if (out.empty() || nodes <= 0) {
    std::fprintf(stderr, "usage: squash_corpus_bench --out DIR [--msgs N] [--nodes N] [--packets N]\n");
    return 2;
  }
  std::mt19937 rng(seed);
  // Both bounds are inclusive, which is why nodes must be at least 1 by this point.
  std::uniform_int_distribution<long> pick(0, nodes - 1);
  (void)plat::make_dirs(out + "/net");
  (void)plat::make_dirs(out + "/out.vt");

  plexi_area* a = MSGOPENAREA((out + "/net/netmail").c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
  if (a == nullptr) return 1;
  (void)a->api->lock_area(a);
  for (long i = 0; i < msgs; ++i) {
    const fido_addr to = node_addr(pick(rng));
    msg_header h{};
    h.attr = 0x0100;  // Local
    mb::set_field(h.from_name, "Bench Sysop");
    mb::set_field(h.to_name, "Sysop " + std::to_string(to.node));
    mb::set_field(h.subject, "Netmail " + std::to_string(i));
    mb::set_field(h.fts_date, "16 Dec 26  12:00:00");
    h.orig_addr = {1, 2, 3, 0};
    h.dest_addr = {to.zone, to.net, to.node, 0};
    const std::string text = body(rng, 200, 2500);
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
    // The serial is printed in decimal and grows by one per message: 268435456, 268435457 and so
    // on, which keeps the MSGIDs distinct.
    const std::string ctrl = "\x01MSGID: 1:2/3 " + std::to_string(0x10000000 + i);
    const uint32_t len = static_cast<uint32_t>(text.size());
    // The null check has to come first because the later calls use m. The control length counts
    // the terminating null.
    if (m == nullptr || a->api->write_msg(m, 0, &h, text.data(), len, len,
                                          static_cast<uint32_t>(ctrl.size() + 1), ctrl.c_str()) != 0 ||
        a->api->close_msg(m) != 0)
      return 1;
  }
  a->api->close_area(a);

  for (long p = 0; p < packets; ++p) {
    const fido_addr to = node_addr(pick(rng));
    pkt_header ph;
    fill_pkt_header(ph, {1, 2, 3, 0}, to, plat::local_time(plat::now_seconds()), "");
    // The vector starts at exactly the header size so that encode can write in place; messages and
    // the terminator are then appended behind it.
    std::vector<uint8_t> bytes(kPktHeaderSize);
    encode(ph, std::span<uint8_t, kPktHeaderSize>(bytes.data(), kPktHeaderSize));
    const int n = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int k = 0; k < n; ++k) {
      msg_header h{};
      mb::set_field(h.from_name, "Far Away");
      mb::set_field(h.to_name, "Sysop");
      mb::set_field(h.subject, "Queued " + std::to_string(p) + "." + std::to_string(k));
      mb::set_field(h.fts_date, "16 Dec 26  12:00:00");
      h.orig_addr = {1, 2, 3, 0};
      h.dest_addr = {to.zone, to.net, to.node, 0};
      append_packed_msg(bytes, h, body(rng, 100, 4000));
    }
    append_pkt_terminator(bytes);
    char name[32];
    // Names are hexadecimal and start at 1: packet 0 becomes 00000001.out and packet 9 becomes
    // 0000000a.out.
    std::snprintf(name, sizeof name, "/out.vt/%08lx.out", static_cast<unsigned long>(p + 1));
    plat::File f;
    if (!f.open(out + name, plat::OpenMode::kTruncate).ok() || !f.write_at(0, bytes).ok()) return 1;
  }
  std::printf("corpus: %ld netmail messages to %ld nodes, %ld hold-area packets\n", msgs, nodes,
              packets);
  return 0;
}
