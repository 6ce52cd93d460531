// Reply-linking benchmark (bench/link.bench.sh):
//   link_bench <dir> [messages]
// builds an own-format area of `messages` messages (100,000 by default) in
// <dir>: threads of 1 to 400 messages interleaved as they arrive on a busy
// echo, subjects with and without "Re:", MSGID and REPLY kludges, texts of
// 100 to 3,000 bytes so that the headers lie spread over the data file.
// Then, three rounds on a fresh copy each (the copy is not timed): the floor
// (every header read once through the library, with the control
// information MSGID linking reads) and link_area by subject and by MSGID.
// Prints the best time of each and the ratios to the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/link/v_link.h"

namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void generate(const std::string& base, uint32_t count) {
  plexi_area* h = MSGOPENAREA(base.c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
  if (h == nullptr || h->api->lock_area(h) != 0) {
    std::fprintf(stderr, "link_bench: cannot create %s\n", base.c_str());
    std::exit(1);
  }
  std::mt19937 rng(4242);
  struct thread {
    std::string subject;
    uint32_t first_serial;
    uint32_t left;
  };
  std::vector<thread> open;
  uint32_t next_thread = 0;
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    // Keep some 300 threads going; new ones start as old ones end.
    if (open.size() < 300 || rng() % 8 == 0) {
      uint32_t len = 1 + (rng() % 16 == 0 ? rng() % 400 : rng() % 12);
      open.push_back({"Topic number " + std::to_string(next_thread++) + " about things", i + 1, len});
    }
    size_t t = rng() % open.size();
    thread& th = open[t];
    bool first = th.first_serial == i + 1;
    msg_header hdr{};
    mb::set_field(hdr.from_name, "Sender " + std::to_string(rng() % 500));
    mb::set_field(hdr.to_name, "All");
    mb::set_field(hdr.subject, (first ? "" : (rng() % 2 ? "Re: " : "RE: ")) + th.subject);
    char ctrl[128];
    int n = std::snprintf(ctrl, sizeof ctrl, "\x01MSGID: 2:5020/%u %08x", i % 700, i + 1);
    if (!first)
      n += std::snprintf(ctrl + n, sizeof ctrl - n, "\x01REPLY: 2:5020/%u %08x",
                         (th.first_serial - 1) % 700, th.first_serial);
    n += std::snprintf(ctrl + n, sizeof ctrl - n, "\x01PID: bench");
    text.assign(100 + rng() % 2900, 'x');
    text += '\r';
    plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_CREATE, 0);
    h->api->write_msg(m, 0, &hdr, text.data(), static_cast<uint32_t>(text.size()),
                      static_cast<uint32_t>(text.size()), static_cast<uint32_t>(n + 1), ctrl);
    h->api->close_msg(m);
    if (--th.left == 0) {
      open[t] = open.back();
      open.pop_back();
    }
  }
  h->api->unlock_area(h);
  h->api->close_area(h);
}

// Every header (and up to 2048 bytes of control information) read once.
double floor_read(const std::string& base, bool with_ctrl) {
  double t0 = now();
  plexi_area* h = MSGOPENAREA(base.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  h->api->lock_area(h);
  std::vector<char> ctrl(2049);
  uint64_t sum = 0;
  for (uint32_t n = 1; n <= h->high_msg; ++n) {
    plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_READ, n);
    if (m == nullptr) continue;
    msg_header hdr;
    h->api->read_msg(m, &hdr, 0, 0, nullptr, with_ctrl ? 2048 : 0, with_ctrl ? ctrl.data() : nullptr);
    sum += hdr.umsgid + static_cast<unsigned char>(ctrl[0]);
    h->api->close_msg(m);
  }
  h->api->unlock_area(h);
  h->api->close_area(h);
  double t = now() - t0;
  if (sum == 1) std::puts("");  // keeps the reads
  return t;
}

void restore(const fs::path& from, const fs::path& to) {
  for (const char* ext : {".vtd", ".vti", ".vtl"}) {
    fs::path src = from;
    src += ext;
    fs::path dst = to;
    dst += ext;
    if (fs::exists(src)) fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: link_bench <dir> [messages]\n");
    return 1;
  }
  const fs::path dir = argv[1];
  const uint32_t count = argc > 2 ? static_cast<uint32_t>(std::atol(argv[2])) : 100000;
  const fs::path pristine = dir / "pristine";
  const fs::path work = dir / "area";
  // A pristine area from an earlier run of the same size is reused.
  if (!fs::exists(fs::path(pristine).concat(".vtd")) || std::getenv("LINK_BENCH_REGENERATE"))
    generate(pristine.string(), count);
  console_set_quiet(true);
  set_config_defaults();

  AREA area;
  area.tag = "BENCH";
  area.type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
  area.path = work.string();

  double floor_h = 1e9, floor_c = 1e9, subj = 1e9, msgid = 1e9;
  uint32_t rewritten_subj = 0, rewritten_msgid = 0;
  for (int round = 0; round < 3; ++round) {
    restore(pristine, work);
    floor_h = std::min(floor_h, floor_read(area.path, false));
    floor_c = std::min(floor_c, floor_read(area.path, true));
    config.flag2 &= static_cast<uint16_t>(~FLAG2_LINKMSGID);
    double t0 = now();
    rewritten_subj = link_area(area).rewritten;
    subj = std::min(subj, now() - t0);
    restore(pristine, work);
    config.flag2 |= FLAG2_LINKMSGID;
    t0 = now();
    rewritten_msgid = link_area(area).rewritten;
    msgid = std::min(msgid, now() - t0);
  }
  std::printf("area: %u messages, %llu bytes of data\n", count,
              static_cast<unsigned long long>(fs::file_size(fs::path(pristine).concat(".vtd"))));
  std::printf("floor, every header read once:          %.3fs\n", floor_h);
  std::printf("floor, headers and control information: %.3fs\n", floor_c);
  std::printf("link by subject: %.3fs (%u headers rewritten), ratio %.2f to the header floor (target <= 2)\n",
              subj, rewritten_subj, subj / floor_h);
  std::printf("link by MSGID:   %.3fs (%u headers rewritten), ratio %.2f to the header+control floor, %.2f to the header floor (target <= 2)\n",
              msgid, rewritten_msgid, msgid / floor_c, msgid / floor_h);
  return 0;
}
