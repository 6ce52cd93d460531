// Helpers of the outbound tests: a short address and a whole packet with a
// header from `from` to `to`, the given message bytes and the terminator.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"
#include "platform/platform.h"
#include "vortel/pkt/v_pkt.h"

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

}  // namespace out_test
