// pkt_read_bench: how fast the packet reader and the duplicate database
// take a corpus of packets, against reading the same bytes plainly.
//
//   pkt_read_bench CORPUS_DIR WORK_DIR [PACKETS_FOR_SINGLE_TABLE]
//
// Prints, for the packets of CORPUS_DIR (as corpus_bench writes them):
//   floor      read every packet file into memory
//   reader     read_packed_msg over every message
//   dupes      reader + is_dupe per echomail message, tables cached (default)
// and, over the first PACKETS_FOR_SINGLE_TABLE packets (default 10), the
// duplicate database with one table in memory (written back and read again
// at every change of area) against the cached one. Ratios are of times
// measured in this run; the peak resident memory is read from /proc.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/base/v_dupe.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"

namespace {

using clk = std::chrono::steady_clock;

double seconds_since(clk::time_point t0) {
  return std::chrono::duration<double>(clk::now() - t0).count();
}

long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct totals {
  long msgs = 0, dupes = 0;
};

// Reads every message of the packets; with `dupes`, checks echomail.
totals run(const std::vector<std::string>& files, size_t count, bool dupes) {
  totals t;
  pkt_reader reader(config.msg_buf);
  for (size_t i = 0; i < count && i < files.size(); ++i) {
    plat::File f;
    if (!f.open(files[i], plat::OpenMode::kRead).ok()) continue;
    std::array<uint8_t, kPktHeaderSize> hb{};
    if (!f.read_exact_at(0, hb).ok() || !f.seek(kPktHeaderSize).ok()) continue;
    pkt_context pc;
    pc.path = files[i];
    pc.reader = &reader;
    decode(hb, &pc.header);
    normalize_pkt_header(pc.header);
    pkt_file_source src(f);
    reader.reset(&src, kPktHeaderSize);
    while (read_packed_msg(pc) >= 0) {
      ++t.msgs;
      if (!dupes) continue;
      char* area = GETCTRLTOKEN(pc.ctrl.get(), "AREA");
      if (area == nullptr) continue;
      const AREA* a = find_area(area + 5);
      MSGFREECTRLTOKEN(area);
      t.dupes += is_dupe(a, pc.msg, pc.ctrl.get(), 0);
    }
  }
  if (dupes) save_dupes();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pkt_read_bench CORPUS_DIR WORK_DIR [PACKETS_FOR_SINGLE_TABLE]\n");
    return 2;
  }
  std::string corpus = argv[1], work = argv[2];
  size_t single_packets = argc > 3 ? std::stoul(argv[3]) : 10;

  std::vector<plat::FileInfo> list;
  if (!plat::list_dir(corpus, "*.pkt", &list).ok() || list.empty()) {
    std::fprintf(stderr, "pkt_read_bench: no packets in %s\n", corpus.c_str());
    return 1;
  }
  std::vector<std::string> files;
  uint64_t bytes = 0;
  for (const plat::FileInfo& fi : list) {
    files.push_back(corpus + "/" + fi.name);
    bytes += fi.size;
  }

  set_config_defaults();
  plat::make_dirs(work);
  // One area per tag the corpus uses; the dupe files go to WORK_DIR.
  auto area_for = [&](const std::string& tag) {
    if (find_area(tag) != nullptr) return;
    auto a = std::make_unique<AREA>();
    a->tag = tag;
    a->type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
    a->path = work + "/" + tag;
    config.areas[tag] = std::move(a);
  };
  {
    pkt_reader reader(config.msg_buf);
    for (const std::string& file : files) {
      plat::File f;
      if (!f.open(file, plat::OpenMode::kRead).ok() || !f.seek(kPktHeaderSize).ok()) continue;
      pkt_context pc;
      pc.reader = &reader;
      pkt_file_source src(f);
      reader.reset(&src, kPktHeaderSize);
      while (read_packed_msg(pc) >= 0) {
        if (char* area = GETCTRLTOKEN(pc.ctrl.get(), "AREA")) {
          area_for(area + 5);
          MSGFREECTRLTOKEN(area);
        }
      }
    }
  }

  auto t0 = clk::now();
  std::vector<uint8_t> buf(1 << 20);
  uint64_t seen = 0;
  for (const std::string& file : files) {
    plat::File f;
    if (!f.open(file, plat::OpenMode::kRead).ok()) continue;
    size_t got = 0;
    while (f.read(buf, &got).ok() && got > 0) seen += got;
  }
  double floor_s = seconds_since(t0);

  t0 = clk::now();
  totals r = run(files, files.size(), false);
  double reader_s = seconds_since(t0);

  for (auto& [tag, a] : config.areas) plat::remove_file(dupe_file_name(*a));
  t0 = clk::now();
  totals d = run(files, files.size(), true);
  double dupes_s = seconds_since(t0);

  // The same few packets with cached tables and with a single table.
  for (auto& [tag, a] : config.areas) plat::remove_file(dupe_file_name(*a));
  t0 = clk::now();
  totals few = run(files, single_packets, true);
  double cached_s = seconds_since(t0);
  for (auto& [tag, a] : config.areas) plat::remove_file(dupe_file_name(*a));
  set_dupe_cache_budget(0);
  t0 = clk::now();
  totals single = run(files, single_packets, true);
  double single_s = seconds_since(t0);

  std::printf("corpus: %zu packets, %llu bytes, %ld messages, %zu areas\n", files.size(),
              static_cast<unsigned long long>(seen), r.msgs, config.areas.size());
  std::printf("floor (plain read):      %8.3f s\n", floor_s);
  std::printf("reader:                  %8.3f s  %9.0f msgs/s  ratio to floor %.2f\n", reader_s,
              r.msgs / reader_s, reader_s / floor_s);
  std::printf("reader + dupes (cached): %8.3f s  %9.0f msgs/s  ratio to floor %.2f  (%ld dupes)\n",
              dupes_s, d.msgs / dupes_s, dupes_s / floor_s, d.dupes);
  std::printf("first %zu packets, %ld msgs: single table %.3f s, cached %.3f s, ratio %.1f\n",
              single_packets, few.msgs, single_s, cached_s, single_s / cached_s);
  std::printf("dupes found: cached %ld, single table %ld\n", few.dupes, single.dupes);
  std::printf("peak resident memory: %ld KB\n", peak_rss_kb());
  release_config();
  return (few.dupes == single.dupes && bytes == seen) ? 0 : 1;
}
