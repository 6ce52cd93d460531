// Helpers of the scan and one-pass tests: local messages written into an
// area through the message-base library, and the messages of the packets
// vortel left in an outbound directory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"

namespace scan_test {

namespace fs = std::filesystem;

struct local_msg {
  std::string subject = "Local";
  std::string body = "A local message.\r";
  std::string ctrl;  // kludges, each "\x01NAME: value"
  uint32_t attr = 0x0100;  // Local
  fido_addr orig{2, 5020, 1, 0};
  std::string date = "01 Jan 26  12:00:00";
};

// Appends the messages to the area at `path` (created when missing).
inline void post(const fs::path& path, int type, const std::vector<local_msg>& msgs) {
  fs::create_directories(type == PLEXI_TYPE_MSG ? path : path.parent_path());
  plexi_area* a = MSGOPENAREA(path.c_str(), PLEXI_OPEN_OR_CREATE, type);
  ASSERT_NE(a, nullptr) << path << " err " << _plexierr;
  for (const local_msg& m : msgs) {
    msg_header h{};
    mb::set_field(h.from_name, "Sysop");
    mb::set_field(h.to_name, "All");
    mb::set_field(h.subject, m.subject);
    mb::set_field(h.fts_date, m.date);
    h.attr = m.attr;
    h.orig_addr = {m.orig.zone, m.orig.net, m.orig.node, m.orig.point};
    plexi_msg* w = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
    ASSERT_NE(w, nullptr);
    const uint32_t len = static_cast<uint32_t>(m.body.size() + 1);
    ASSERT_EQ(a->api->write_msg(w, 0, &h, m.body.c_str(), len, len,
                                static_cast<uint32_t>(m.ctrl.size() + 1), m.ctrl.c_str()),
              0);
    ASSERT_EQ(a->api->close_msg(w), 0);
  }
  a->api->close_area(a);
}

inline uint32_t high_water(const fs::path& path, int type) {
  plexi_area* a = MSGOPENAREA(path.c_str(), PLEXI_OPEN, type);
  if (a == nullptr) return 0;
  uint32_t hw = a->api->get_high_water(a);
  a->api->close_area(a);
  return hw;
}

struct packed {
  pkt_header header;
  msg_header msg;
  std::string text;  // the whole packed text: AREA line, kludges, body, SEEN-BY, PATH
  std::string subject() const { return mb::field_text(msg.subject); }
};

// The messages of one packet file, in order; the packet must be whole.
inline std::vector<packed> read_packet(const fs::path& file) {
  std::vector<uint8_t> bytes = testkit::read_bytes(file);
  std::vector<packed> out;
  EXPECT_GE(bytes.size(), kPktHeaderSize + 2) << file;
  if (bytes.size() < kPktHeaderSize + 2) return out;
  EXPECT_EQ(bytes[bytes.size() - 1], 0) << file;
  EXPECT_EQ(bytes[bytes.size() - 2], 0) << file;
  pkt_header ph;
  (void)decode(bytes, &ph);
  pkt_memory_source src(std::span<const uint8_t>(bytes).subspan(kPktHeaderSize));
  pkt_reader reader(1 << 20);
  reader.reset(&src, kPktHeaderSize);
  pkt_context pc;
  pc.reader = &reader;
  pc.header = ph;
  while (read_packed_msg(pc) == 0) {
    packed p;
    p.header = ph;
    p.msg = pc.msg;
    char* lines = pc.ctrl ? CVTCTRLTOKLUDGE(pc.ctrl.get()) : nullptr;
    p.text = (lines ? std::string(lines) : std::string()) + std::string(pc.text, pc.text_len);
    if (lines) MSGFREECTRLBUF(lines);
    out.push_back(std::move(p));
  }
  EXPECT_FALSE(pc.bad) << file;
  return out;
}

// Every packet file ("*.?ut") in `dir` by name.
inline std::map<std::string, std::vector<packed>> packets_in(const fs::path& dir) {
  std::map<std::string, std::vector<packed>> all;
  if (!fs::exists(dir)) return all;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.size() == 12 && name.ends_with("ut")) all[name] = read_packet(e.path());
  }
  return all;
}

// Copies of each subject waiting for each node (by node number) in the
// packets of the outbound and its hold area under `root`.
inline std::map<uint16_t, std::map<std::string, int>> copies_waiting(const fs::path& root) {
  std::map<uint16_t, std::map<std::string, int>> out;
  for (const char* dir : {"out", "out.vt"})
    for (const auto& [name, msgs] : packets_in(root / dir))
      for (const auto& m : msgs) ++out[m.header.dest_node][m.subject()];
  return out;
}

// The lines of a packed text that begin with `prefix`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\r', p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    while (!line.empty() && line[0] == '\n') line.erase(0, 1);
    if (line.starts_with(prefix)) out.push_back(line);
    p = e + 1;
  }
  return out;
}

}  // namespace scan_test
