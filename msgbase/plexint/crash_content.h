// The content of message <serial> as the crash writer writes it and the
// crash test expects it.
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

}  // namespace crash
