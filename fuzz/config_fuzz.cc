// Fuzzes the VORTEL.CFG reader and the validation over text in memory.
// Include, Compress and Routing do not open files here; Compress reads a
// fixed archiver definition.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/quiet_stdout.h"
#include "vortel/core/v_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_config_defaults();
  cfg_reader rd;
  rd.follow_files = false;
  rd.archiver_text = "Archiver ZIP\n Ident 0,504b0304\n Add zip %a %f\nEnd Archiver\n"
                     "Archiver ARC\n Ident -1,1a\nEnd Archiver\n";
  std::string_view text(reinterpret_cast<const char*>(data), size);
  cfg_fatal f = read_config_text(text, "fuzz.cfg", rd);
  if (!f) f = validate_config();
  size_t links = 0;
  for (const AREA* a = first_area(); a != nullptr; a = next_area()) {
    links += a->links.size();
    if (find_area(a->tag) != a) __builtin_trap();
  }
  for (AREA* a : config.net_areas)
    if (!is_net_area(a)) __builtin_trap();
  (void)links;
  release_config();
  return 0;
}
