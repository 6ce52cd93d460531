// Fuzzes the area list reader and the area declarations over text in memory,
// on top of a small configuration with a netmail, bad and duplicates area.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/quiet_stdout.h"
#include "vortel/core/v_abbs.h"
#include "vortel/core/v_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_config_defaults();
  cfg_reader rd;
  rd.follow_files = false;
  read_config_text(
      "Address 2:5020/1\nNetArea NETMAIL net\nBadArea BAD bad\nDupeArea DUPES dupes\n",
      "base.cfg", rd);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  read_area_list_text(text, "areas.bbs");
  for (const AREA* a = first_area(); a != nullptr; a = next_area()) {
    if ((a->type & AREA_TYPE_FORMAT) == 0) __builtin_trap();
  }
  release_config();
  return 0;
}
