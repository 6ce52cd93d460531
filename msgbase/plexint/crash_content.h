// The content of message <serial> as the crash writers write it and the
// crash tests expect it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "plexint.h"

namespace crash {

inline msg_header header_for(uint32_t serial) {
  msg_header h{};
  std::snprintf(h.subject, sizeof h.subject, "s%u", serial);
  std::snprintf(h.from_name, sizeof h.from_name, "Writer");
  std::snprintf(h.to_name, sizeof h.to_name, "Reader %u", serial % 7);
  h.orig_addr = {1, 2, 3, 0};
  return h;
}

// 1 to 4000 bytes, different for neighbouring serials.
inline std::string text_for(uint32_t serial) {
  std::string t(serial * 131 % 4000 + 1, static_cast<char>('a' + serial % 26));
  t += "\rend " + std::to_string(serial);
  return t;
}

inline std::string ctrl_for(uint32_t serial) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "\001MSGID: 1:2/3 %08x", serial);
  return buf;
}

// Writes message `serial` into an open handle, in one write or in pieces (a
// third, then the rest). False when a write fails.
inline bool write_content(plexi_area* a, plexi_msg* m, uint32_t serial, bool pieces) {
  msg_header h = header_for(serial);
  std::string text = text_for(serial) + '\0';
  std::string ctrl = ctrl_for(serial) + '\0';
  uint32_t total = static_cast<uint32_t>(text.size());
  uint32_t first = pieces ? total / 3 : total;
  if (a->api->write_msg(m, 0, &h, text.data(), first, total, uint32_t(ctrl.size()), ctrl.data()))
    return false;
  return !pieces ||
         a->api->write_msg(m, 1, nullptr, text.data() + first, total - first, total, 0,
                           nullptr) == 0;
}

}  // namespace crash
