// Helpers of the outbound tests: a short address, packed messages, a whole
// packet with a header from `from` to `to`, the given message bytes and the
// terminator, and the subjects a reader gets out of a packet.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/fido_addr.h"
#include "platform/platform.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"

namespace out_test {

inline fido_addr A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) { return {z, n, f, p}; }

inline std::vector<uint8_t> packet(const fido_addr& from, const fido_addr& to,
                                   std::string_view body, std::string_view password = "") {
  pkt_header h;
  fill_pkt_header(h, from, to, plat::local_time(1700000000), password);
  std::vector<uint8_t> out(kPktHeaderSize);
  encode(h, std::span<uint8_t, kPktHeaderSize>(out.data(), kPktHeaderSize));
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0);
  out.push_back(0);
  return out;
}

// One packed message for each subject, each with a text of `text_len` bytes.
inline std::string packed(std::initializer_list<std::string_view> subjects,
                          size_t text_len = 40) {
  std::vector<uint8_t> out;
  for (std::string_view s : subjects) {
    msg_header h{};
    mb::set_field(h.from_name, "Sysop");
    mb::set_field(h.to_name, "All");
    mb::set_field(h.subject, s);
    h.orig_addr = {1, 2, 3, 0};
    h.dest_addr = {1, 1, 42, 0};
    append_packed_msg(out, h, std::string(text_len, 't') + "\r");
  }
  return {out.begin(), out.end()};
}

// The subjects of the packet `bytes` as the packet reader gets them; a
// damaged message fails the test.
inline std::vector<std::string> subjects_of(std::span<const uint8_t> bytes) {
  std::vector<std::string> out;
  pkt_memory_source src(bytes.subspan(std::min(bytes.size(), kPktHeaderSize)));
  pkt_reader reader(pkt_reader::kMinCapacity);
  reader.reset(&src, kPktHeaderSize);
  pkt_context pc;
  pc.reader = &reader;
  while (read_packed_msg(pc) == 0) out.push_back(mb::field_text(pc.msg.subject));
  EXPECT_FALSE(pc.bad);
  return out;
}

}  // namespace out_test
