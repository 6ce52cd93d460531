// The C entry points for control information (include/plexint.h). Blocks
// handed to the caller come from the library's allocator; nothing throws
// out of here (an allocation failure gives NULL).
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "backend.h"
#include "msgbase/plexint/ctrl.h"

namespace {

// A caller-owned NUL-terminated copy of `s`, or NULL.
char* give(std::string_view s) {
  // The extra byte is for the NUL, so even an empty text asks for a block, and NULL from here
  // means the allocation failed.
  auto* p = static_cast<char*>(plexi::mem_alloc(s.size() + 1));
  if (p == nullptr) {
    plexi::fail(PLEXI_ENOMEM);
    return nullptr;
  }
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// NULL becomes an empty text, since building a view from a null pointer would be undefined.
// Lookups in it simply find nothing.
std::string_view view(const char* s) { return s == nullptr ? std::string_view() : s; }

}  // namespace

extern "C" {

PLEXI_API char* GETCTRLTOKEN(const char* ctrl, const char* name) {
  try {
    auto tok = plexi::ctrl::find_token(view(ctrl), view(name));
    // A token that is not there gives NULL without reporting an error; only a failed allocation
    // reports one.
    return tok ? give(*tok) : nullptr;
  } catch (...) {
    plexi::fail(PLEXI_ENOMEM);
    return nullptr;
  }
}

PLEXI_API int32_t VORTELCTRLTOKEN(const char* ctrl, const char* name, char* out,
                                  uint32_t out_size) {
  try {
    if (out == nullptr || out_size == 0) {
      plexi::fail(PLEXI_EPARAM);
      return -1;
    }
    // Emptied before the lookup, so `out` holds a valid string even when the result is -1.
    out[0] = '\0';
    auto tok = plexi::ctrl::find_token(view(ctrl), view(name));
    if (!tok) return -1;
    // out_size is at least 1 here, so the subtraction cannot wrap. With out_size 4, "PID: x" is
    // stored as "PID" and the result is 6, which tells the caller that it was cut.
    const size_t n = std::min<size_t>(tok->size(), out_size - 1);
    std::memcpy(out, tok->data(), n);
    out[n] = '\0';
    return static_cast<int32_t>(std::min<size_t>(tok->size(), INT32_MAX));
  } catch (...) {
    plexi::fail(PLEXI_EIO);
    return -1;
  }
}

PLEXI_API void MSGFREECTRLTOKEN(char* token) {
  if (token != nullptr) plexi::mem_free(token);
}

PLEXI_API void REMOVEFROMCTRL(char* ctrl, const char* name) {
  try {
    // `ctrl` goes in unwrapped because it is edited in place; remove_tokens handles NULL itself.
    plexi::ctrl::remove_tokens(ctrl, view(name));
  } catch (...) {
    plexi::fail(PLEXI_ENOMEM);
  }
}

PLEXI_API char* CVTCTRLTOKLUDGE(const char* ctrl) {
  try {
    // Written straight into the block handed out: it is made for every
    // message a tosser forwards.
    const std::string_view c = view(ctrl);
    auto* p = static_cast<char*>(plexi::mem_alloc(plexi::ctrl::kludge_lines_max(c) + 1));
    if (p == nullptr) {
      plexi::fail(PLEXI_ENOMEM);
      return nullptr;
    }
    p[plexi::ctrl::kludge_lines_into(c, true, p)] = '\0';
    return p;
  } catch (...) {
    plexi::fail(PLEXI_ENOMEM);
    return nullptr;
  }
}

PLEXI_API void MSGFREECTRLBUF(char* buf) {
  if (buf != nullptr) plexi::mem_free(buf);
}

PLEXI_API char* COPYTOCONTROLBUF(char* text, char** new_text, uint32_t* length) {
  try {
    // With a length the text is not measured first: the split stops at a
    // NUL before it by itself.
    std::string_view t = length != nullptr && text != nullptr ? std::string_view(text, *length)
                                                              : view(text);
    std::string ctrl;
    size_t at = plexi::ctrl::split_kludges(t, true, &ctrl);
    char* buf = give(ctrl);
    if (buf == nullptr) return nullptr;
    if (new_text != nullptr) *new_text = text == nullptr ? nullptr : text + at;
    if (length != nullptr) *length -= static_cast<uint32_t>(at);
    return buf;
  } catch (...) {
    plexi::fail(PLEXI_ENOMEM);
    return nullptr;
  }
}

PLEXI_API void CONVERTCONTROLINFO(const char* ctrl, msg_addr* orig, msg_addr* dest) {
  if (orig == nullptr || dest == nullptr) return;
  try {
    plexi::ctrl::apply_zone_point(view(ctrl), orig, dest);
  } catch (...) {
    plexi::fail(PLEXI_ENOMEM);
  }
  // Runs after the kludges are applied, so a zone from INTL wins over the default.
  for (msg_addr* a : {orig, dest})
    if (a->zone == 0) a->zone = plexi::default_zone();
}

PLEXI_API uint32_t NUMKLUDGES(const char* ctrl) {
  return static_cast<uint32_t>(plexi::ctrl::count_kludges(view(ctrl)));
}

PLEXI_API void WRITEZPINFO(const char* ctrl, void (*add_line)(const char* line),
                           const msg_header* header) {
  if (add_line == nullptr || header == nullptr) return;
  try {
    // Each line lives only as long as this loop, so the callback must copy what it wants to keep.
    for (const std::string& line :
         plexi::ctrl::zone_point_lines(view(ctrl), header->orig_addr, header->dest_addr))
      add_line(line.c_str());
  } catch (...) {
    plexi::fail(PLEXI_ENOMEM);
  }
}

}  // extern "C"
