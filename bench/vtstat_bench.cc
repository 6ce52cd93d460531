// Corpus generator for the statistics report benchmark (bench/vtstat.bench.sh):
//   vtstat_bench <file> [days]
// writes the statistics file of a busy hub over `days` days (365): 12 runs a
// day of 20 packets each; per packet the areas it touched (3 to 12 of 600,
// the popular ones far more often), each with its links (0 to 40 of 120
// nodes, in the area's own order) and sometimes a duplicate record; a
// bad-message re-toss now and then. Fixed seed.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vortel/records/v_stat_records.h"

namespace {

std::vector<uint8_t> out;

void header(uint16_t type, size_t length) {
  std::array<uint8_t, kStatHeaderSize> h;
  encode(stat_rec_header{type, static_cast<uint16_t>(length)}, h);
  out.insert(out.end(), h.begin(), h.end());
}

void time_rec(uint16_t type, uint32_t t) {
  header(type, kStatTimeSize);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vtstat_bench <file> [days]\n");
    return 1;
  }
  const int days = argc > 2 ? std::atoi(argv[2]) : 365;
  std::mt19937 rng(2026);
  const int kAreas = 600, kNodes = 120;
  std::vector<std::string> tags;
  std::vector<std::vector<fido_addr>> links(kAreas);
  for (int a = 0; a < kAreas; ++a) {
    tags.push_back((a % 3 ? "FIDO." : "RU.") + std::string("AREA.NUMBER.") + std::to_string(a));
    size_t n = rng() % 41;
    for (size_t i = 0; i < n; ++i)
      links[a].push_back({2, static_cast<uint16_t>(5000 + rng() % 60),
                          static_cast<uint16_t>(rng() % kNodes), 0});
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  uint32_t t = 1767225600;  // 1 Jan 2026
  for (int d = 0; d < days; ++d) {
    for (int run = 0; run < 12; ++run, t += 7200) {
      time_rec(STAT_BEGIN, t);
      for (int p = 0; p < 20; ++p) {
        std::vector<uint8_t> body(kStatPacketSize);
        stat_packet_rec pr;
        pr.orig = {2, 5020, static_cast<uint16_t>(rng() % 50), 0};
        pr.name = "0000abcd.pkt";
        pr.size = static_cast<uint32_t>(rng() % 200000);
        encode(pr, std::span<uint8_t, kStatPacketSize>(body.data(), kStatPacketSize));
        header(STAT_PACKET, body.size());
        out.insert(out.end(), body.begin(), body.end());
        const int touched = 3 + static_cast<int>(rng() % 10);
        for (int k = 0; k < touched; ++k) {
          // Popular areas far more often: the square of a uniform pick.
          const double u = static_cast<double>(rng()) / 4294967296.0;
          const int a = static_cast<int>(u * u * kAreas);
          std::vector<stat_node_rec> nodes;
          for (const fido_addr& l : links[a])
            if (rng() % 4 != 0) nodes.push_back({l, static_cast<uint32_t>(1 + rng() % 30), static_cast<uint32_t>(100 + rng() % 60000)});
          stat_area_rec ar;
          ar.tag = tags[a];
          ar.msgs = static_cast<uint32_t>(1 + rng() % 40);
          ar.bytes = ar.msgs * static_cast<uint32_t>(300 + rng() % 3000);
          ar.nodes = static_cast<uint16_t>(nodes.size());
          header(STAT_AREA, kStatAreaSize + kStatNodeSize * nodes.size());
          std::array<uint8_t, kStatAreaSize> ab;
          encode(ar, ab);
          out.insert(out.end(), ab.begin(), ab.end());
          for (const stat_node_rec& n : nodes) {
            std::array<uint8_t, kStatNodeSize> nb;
            encode(n, nb);
            out.insert(out.end(), nb.begin(), nb.end());
          }
          if (rng() % 10 == 0) {
            std::array<uint8_t, kStatDupesSize> db;
            encode(stat_dupes_rec{tags[a], static_cast<uint16_t>(1 + rng() % 5)}, db);
            header(STAT_DUPES, db.size());
            out.insert(out.end(), db.begin(), db.end());
          }
        }
      }
      if (rng() % 30 == 0) header(STAT_RETOSS, 0);
      time_rec(STAT_END, t + 300);
      if (out.size() > (1u << 24)) {
        std::fwrite(out.data(), 1, out.size(), f);
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), f);
  return std::fclose(f) == 0 ? 0 : 1;
}
