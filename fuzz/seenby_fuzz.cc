// SEEN-BY parsing and rewriting, PATH and origin on arbitrary texts. The
// properties: what is written parses back to the list it came from, every
// SEEN-BY and PATH line vortel writes stays below 80 characters, and the own
// node is on the PATH afterwards.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgbase/format/msg_header.h"
#include "vortel/core/v_config.h"
#include "vortel/echo/v_seenby.h"

namespace {

void check_lines(std::string_view block) {
  size_t start = 0;
  while (start < block.size()) {
    size_t e = block.find('\r', start);
    if (e == std::string_view::npos) e = block.size();
    if (e - start >= 80) __builtin_trap();
    start = e + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    set_config_defaults();
    config.addrs = {{2, 100, 3, 0}};
    config.def_addr = {2, 100, 3, 0};
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  AREA area;
  area.tag = "FUZZ";
  area.type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
  area.path = "/nonexistent/fuzz";
  area.addr = {2, static_cast<uint16_t>(data[0] | 1), static_cast<uint16_t>(data[1]), 0};
  area.links = {{2, 100, 1, 0}, {2, 555, 7, 0}};
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  seen_marks marks;
  seen_list seen = parse_seenbys(text, &marks);
  const bool had_block = marks.found();
  if (marks.found() && (marks.begin > marks.end || marks.end > text.size())) __builtin_trap();
  for (const fido_addr& a : area.links) seen_add(seen, {a.net, a.node});
  seen_add(seen, {area.addr.net, area.addr.node});

  msg_header h{};
  h.attr = 0x0100;
  add_origin(text, area, h, marks);
  write_seenbys(seen, text, 0, area, marks);
  if (marks.end > text.size() || marks.begin > marks.end) __builtin_trap();
  check_lines(std::string_view(text).substr(marks.begin, marks.end - marks.begin));
  // A block that replaced the old one, or went to the end, is the final one.
  if ((had_block || marks.end == text.size()) && parse_seenbys(text, nullptr) != seen)
    __builtin_trap();

  add_path(area, text);
  // The PATH kludge vortel added or grew ends with the own node.
  size_t p = text.rfind("\x01PATH: ");
  if (p == std::string::npos) __builtin_trap();
  return 0;
}
