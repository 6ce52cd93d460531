// Corpus generator for the tool benchmarks (bench/tools.bench.sh):
//   tools_bench <base path> [messages] [free percent]
// writes an own-format area of `messages` stored messages (100,000 by
// default) with free frames making up `free percent` of all frames (30),
// scattered among them as a long-used area has them. Texts of 200 to 2,000
// bytes, fixed seed, so every run measures the same area.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/le.h"
#include "msgbase/format/area_records.h"
#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"


// Builds a complete message area in memory and then writes it as a data file and an index file.
// Frames are appended behind space reserved for the base header, and their offsets are collected
// in one list for messages and one for free frames. Only when all frames are placed can the lists
// be linked into chains and the base header be filled in.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tools_bench <base path> [messages] [free percent]\n");
    return 1;
  }
  std::string base = argv[1];
  uint32_t msgs = argc > 2 ? uint32_t(std::atol(argv[2])) : 100000;
  uint32_t free_pct = argc > 3 ? uint32_t(std::atol(argv[3])) : 30;
  // The percentage is a share of all frames, not of the messages: 100000 * 30 / 70 gives 42857
  // free frames, which is 30% of 142857. The product is 64-bit so that it cannot overflow.
  uint32_t frees = uint32_t(uint64_t(msgs) * free_pct / (100 - free_pct));
  std::mt19937 rng(42);

  // Reserving the header here also means that no frame starts at offset 0, which leaves 0 free to
  // mean "no frame" in the links and in the base header.
  std::vector<uint8_t> data(mb::vtbase::kEncodedSize, 0);
  data.reserve(size_t(msgs + frees) * 1300);
  std::vector<uint32_t> msg_ofs, free_ofs;
  std::vector<mb::vtidx> index;
  // Returns the offset of the frame header, taken before the append. The body must already be
  // frame_length bytes long, or the header would not describe what follows it.
  auto frame = [&](const mb::vthdr& h, const std::vector<uint8_t>& body) {
    uint32_t at = uint32_t(data.size());
    std::array<uint8_t, mb::vthdr::kEncodedSize> raw{};
    mb::encode(h, raw);
    data.insert(data.end(), raw.begin(), raw.end());
    data.insert(data.end(), body.begin(), body.end());
    return at;
  };
  uint32_t placed_free = 0;
  for (uint32_t i = 0; i < msgs; ++i) {
    // Keeps the placed share of free frames level with the share of messages written. With the
    // defaults none precedes message 0, one precedes message 1 (0 < 42857), none message 2 (100000
    // >= 85714) and one message 3 (100000 < 128571).
    while (placed_free < frees && uint64_t(placed_free) * msgs < uint64_t(i) * frees) {
      mb::vthdr h;
      h.type = mb::FRAME_FREE;
      h.frame_length = 200 + rng() % 1800;
      free_ofs.push_back(frame(h, std::vector<uint8_t>(h.frame_length, 0)));
      ++placed_free;
    }
    msg_header m{};
    mb::set_field(m.from_name, "Bench Sender " + std::to_string(i % 97));
    mb::set_field(m.to_name, "All");
    mb::set_field(m.subject, "Benchmark message " + std::to_string(i));
    m.date_written = 0x21 | (40u << 9) | (uint32_t(i % 86400 / 2 % 30) << 16);
    m.date_arrived = m.date_written;
    m.umsgid = i + 1;
    std::string ctrl = "\001MSGID: 2:5020/1 " + std::to_string(100000000 + i);
    std::string text(200 + rng() % 1800, 'a' + char(i % 26));
    text += "\r";
    std::vector<uint8_t> body(mb::kMsgHeaderSize);
    mb::encode(m, std::span<uint8_t, mb::kMsgHeaderSize>(body.data(), mb::kMsgHeaderSize));
    body.insert(body.end(), ctrl.begin(), ctrl.end());
    body.push_back(0);
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    mb::vthdr h;
    // Taken before the padding is added, so it covers the message header, the control text and the
    // text with their nulls, but not the spare bytes.
    h.msg_length = uint32_t(body.size());
    h.clen = uint32_t(ctrl.size() + 1);
    h.frame_length = h.msg_length + (i % 5 == 0 ? 64 : 0);  // some spare space
    body.resize(h.frame_length, 0);
    uint32_t at = frame(h, body);
    msg_ofs.push_back(at);
    index.push_back({at, i + 1, VORTELHASH("All")});
  }
  // Patches the encoded frame headers in place: the next offset goes to byte 4 and the previous
  // one to byte 8, with 0 at either end of the chain.
  auto link = [&](const std::vector<uint32_t>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
      std::span<uint8_t> d(data);
      put_u32(d, chain[i] + 4, i + 1 < chain.size() ? chain[i + 1] : 0);
      put_u32(d, chain[i] + 8, i > 0 ? chain[i - 1] : 0);
    }
  };
  link(msg_ofs);
  link(free_ofs);
  mb::vtbase b;
  b.num_msg = b.high_msg = msgs;
  // Message ids run from 1 to msgs, so this is the first unused one.
  b.uid = msgs + 1;
  b.begin_frame = msg_ofs.empty() ? 0 : msg_ofs.front();
  b.last_frame = msg_ofs.empty() ? 0 : msg_ofs.back();
  b.free_frame = free_ofs.empty() ? 0 : free_ofs.front();
  b.last_free_fr = free_ofs.empty() ? 0 : free_ofs.back();
  b.end_frame = uint32_t(data.size());
  mb::encode(b, std::span<uint8_t, mb::vtbase::kEncodedSize>(data.data(), mb::vtbase::kEncodedSize));
  // Index records are 12 bytes each and keep message order, so record i starts at i * 12.
  std::vector<uint8_t> idx(index.size() * 12);
  for (size_t i = 0; i < index.size(); ++i)
    mb::encode(index[i], std::span<uint8_t, 12>(idx.data() + i * 12, 12));
  std::string_view dv(reinterpret_cast<const char*>(data.data()), data.size());
  std::string_view iv(reinterpret_cast<const char*>(idx.data()), idx.size());
  if (!plat::write_file_atomic(base + ".vtd", dv).ok() ||
      !plat::write_file_atomic(base + ".vti", iv).ok()) {
    std::fprintf(stderr, "tools_bench: cannot write %s\n", base.c_str());
    return 1;
  }
  std::printf("%u messages, %u free frames, %zu bytes\n", msgs, frees, data.size());
  return 0;
}
