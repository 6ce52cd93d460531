// Fuzzes the route file reader: cleaning, macros (runaway ones included),
// schedules, words, flavour and address words. Nothing here touches files.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/quiet_stdout.h"
#include "vortel/squash/v_route_read.h"

namespace {
plat::TimeParts fixed_clock() {
  plat::TimeParts t;
  t.weekday = 3;
  t.hour = 23;
  return t;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // The first byte picks a schedule tag, so both kinds of schedule run.
  std::string tag = size > 0 && (data[0] & 1) ? "night" : "";
  route_reader r(text, tag, fixed_clock);
  route_line l;
  size_t last = 0;
  while (r.next(&l)) {
    if (l.words.empty() || l.words.size() > kRouteWordsMax || l.line_no <= last) __builtin_trap();
    if (l.text.size() > kRouteExpandMax + kRouteLineMax) __builtin_trap();
    for (const std::string& w : l.words)
      if (w.size() > kRouteWordMax) __builtin_trap();
    last = l.line_no;
    (void)route_flavour(l.words, 1);
    (void)route_addresses(l.words, 1, 2, fido_addr{1, 2, 3, 0});
    (void)route_rest(l.text, 1);
  }
  return 0;
}
