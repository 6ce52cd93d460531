// Test helper: a whole message written or read through the library's C
// interface in one call, as the programs that use the library do. Used by
// the unit tests of both area formats.
#pragma once

#include <cstdint>
#include <string>

#include "plexint.h"

namespace apitest {

// Creates a new message and writes it in one go: `text_len` bytes of text
// and `ctrl_len` bytes of control information. Its number, or 0.
inline uint32_t add_msg(plexi_area* a, const msg_header& h, const char* text, uint32_t text_len,
                        const char* ctrl, uint32_t ctrl_len) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  if (m == nullptr) return 0;
  int rc = a->api->write_msg(m, 0, &h, text, text_len, text_len, ctrl_len, ctrl);
  uint32_t n = m->msgn;
  int rc2 = a->api->close_msg(m);
  return rc == 0 && rc2 == 0 ? n : 0;
}

struct Read {
  msg_header h{};
  std::string text, ctrl;  // as long as the lengths the message reports
};

// Reads message `n` whole; what read_msg returned (the text bytes read, or
// below 0 on failure), or -1 when the message cannot be opened.
inline int32_t read_msg(plexi_area* a, uint32_t n, Read* out) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
  if (m == nullptr) return -1;
  out->text.assign(a->api->get_text_len(m), '\0');
  out->ctrl.assign(a->api->get_ctrl_len(m), '\0');
  int32_t got = a->api->read_msg(m, &out->h, 0, uint32_t(out->text.size()), out->text.data(),
                                 uint32_t(out->ctrl.size()), out->ctrl.data());
  a->api->close_msg(m);
  return got;
}

}  // namespace apitest
