// Reply-linking benchmark (bench/link.bench.sh):
//   link_bench <dir> [messages]
// builds an own-format area of `messages` messages (100,000 by default) in
// <dir>: threads of 1 to 400 messages interleaved as they arrive on a busy
// echo, subjects with and without "Re:", MSGID and REPLY kludges, texts of
// 100 to 3,000 bytes so that the headers lie spread over the data file.
// Then, three rounds on a fresh copy each (the copy is not timed): the floor
// (every header read once through the library, with the control
// information MSGID linking reads) and link_area by subject and by MSGID.
// Prints the best time of each and the ratios to the floor, and what
// writing every block of the data file once costs: a linker that changes
// every header of a fresh area cannot take less than the floor and that.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/link/v_link.h"

namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process's CPU time (user and system): on a machine shared with other
// jobs the elapsed time is mostly waiting for a core.
double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Elapsed and CPU seconds of one timed step.
struct timing {
  double wall = 1e9, cpu = 1e9;
  void keep_best(double w, double c) {
    wall = std::min(wall, w);
    cpu = std::min(cpu, c);
  }
};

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
// `walk`: the cheapest way the library offers, the allocation-free walk the
// linker itself uses; otherwise each message opened, read and closed, as any
// program reading the headers through the general calls does.
void floor_read(const std::string& base, bool with_ctrl, bool walk, timing& best) {
  double t0 = now(), c0 = cpu_now();
  plexi_area* h = MSGOPENAREA(base.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  h->api->lock_area(h);
  std::vector<char> ctrl(2049);
  uint64_t sum = 0;
  const uint32_t ctrl_max = with_ctrl ? 2048 : 0;
  char* const ctrl_buf = with_ctrl ? ctrl.data() : nullptr;
  for (uint32_t n = 1; n <= h->high_msg; ++n) {
    msg_header hdr;
    if (walk) {
      if (VORTELREADHEADER(h, n, &hdr, ctrl_max, ctrl_buf) < 0) continue;
    } else {
      plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_READ, n);
      if (m == nullptr) continue;
      h->api->read_msg(m, &hdr, 0, 0, nullptr, ctrl_max, ctrl_buf);
      h->api->close_msg(m);
    }
    sum += hdr.umsgid + static_cast<unsigned char>(ctrl[0]);
  }
  h->api->unlock_area(h);
  h->api->close_area(h);
  best.keep_best(now() - t0, cpu_now() - c0);
  if (sum == 1) std::puts("");  // keeps the reads
}

// The data file written back once in the library's 256 KB write-back
// blocks, as they were (each read first, not timed): the writes alone.
void rewrite_data(const std::string& base, timing& best) {
  plat::File f;
  if (!f.open(base + ".vtd", plat::OpenMode::kReadWrite).ok()) {
    std::fprintf(stderr, "link_bench: cannot open %s.vtd\n", base.c_str());
    std::exit(1);
  }
  std::vector<uint8_t> block(256u << 10);
  double wall = 0, cpu = 0;
  for (uint64_t at = 0;; at += block.size()) {
    size_t got = 0;
    if (!f.read_at(at, block, &got).ok() || got == 0) break;
    const double t0 = now(), c0 = cpu_now();
    if (!f.write_at(at, std::span<const uint8_t>(block.data(), got)).ok()) {
      std::fprintf(stderr, "link_bench: cannot write %s.vtd\n", base.c_str());
      std::exit(1);
    }
    wall += now() - t0;
    cpu += cpu_now() - c0;
  }
  best.keep_best(wall, cpu);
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

  // Every timed step starts from the same state: a fresh copy, read once
  // (not timed), so that none of them pays alone for the pages the copy
  // left dirty.
  timing settle;
  auto fresh_copy = [&] {
    restore(pristine, work);
    floor_read(area.path, true, true, settle);
  };
  timing floor_h, floor_c, open_h, open_c, rewrite, subj, msgid;
  uint32_t rewritten_subj = 0, rewritten_msgid = 0;
  for (int round = 0; round < 3; ++round) {
    fresh_copy();
    floor_read(area.path, false, true, floor_h);
    floor_read(area.path, true, true, floor_c);
    floor_read(area.path, false, false, open_h);
    floor_read(area.path, true, false, open_c);
    rewrite_data(area.path, rewrite);
    config.flag2 &= static_cast<uint16_t>(~FLAG2_LINKMSGID);
    double t0 = now(), c0 = cpu_now();
    rewritten_subj = link_area(area).rewritten;
    subj.keep_best(now() - t0, cpu_now() - c0);
    fresh_copy();
    config.flag2 |= FLAG2_LINKMSGID;
    t0 = now();
    c0 = cpu_now();
    rewritten_msgid = link_area(area).rewritten;
    msgid.keep_best(now() - t0, cpu_now() - c0);
  }
  std::printf("area: %u messages, %llu bytes of data\n", count,
              static_cast<unsigned long long>(fs::file_size(fs::path(pristine).concat(".vtd"))));
  std::printf("floor, every header read once (library walk):  %.3fs; with control information %.3fs\n",
              floor_h.wall, floor_c.wall);
  std::printf("every header opened, read and closed:         %.3fs; with control information %.3fs\n",
              open_h.wall, open_c.wall);
  std::printf("every block of the data file written once:     %.3fs; with the walk floor %.3fs, ratio %.2f (each header read and written once: the least for linking every header)\n",
              rewrite.wall, floor_h.wall + rewrite.wall, (floor_h.wall + rewrite.wall) / floor_h.wall);
  std::printf("link by subject: %.3fs (%u headers rewritten), ratio %.2f to the walk floor (target <= 2), %.2f to opening each\n",
              subj.wall, rewritten_subj, subj.wall / floor_h.wall, subj.wall / open_h.wall);
  std::printf("link by MSGID:   %.3fs (%u headers rewritten), ratio %.2f to the walk floor with control information (target <= 2), %.2f to opening each\n",
              msgid.wall, rewritten_msgid, msgid.wall / floor_c.wall, msgid.wall / open_c.wall);
  std::printf("CPU time: walk floors %.3fs and %.3fs, by subject %.3fs (ratio %.2f), by MSGID %.3fs (ratio %.2f)\n",
              floor_h.cpu, floor_c.cpu, subj.cpu, subj.cpu / floor_h.cpu, msgid.cpu,
              msgid.cpu / floor_c.cpu);
  return 0;
}
