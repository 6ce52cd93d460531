// Fuzzes the archiver definition reader, then identifies the input itself
// with every archiver found and builds its commands.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/quiet_stdout.h"
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_misc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const archiver& a : read_archiver_text(text)) {
    (void)ident_matches(a, text, 0, text.size());
    if (text.size() > 8) (void)ident_matches(a, text.substr(4), 4, text.size());
    for (std::string_view tmpl : {std::string_view(a.add), std::string_view(a.extract)}) {
      auto argv = build_command("-x y.mo0", "*.pkt", tmpl);
      for (const std::string& w : argv)
        if (w.empty()) __builtin_trap();  // words are never empty
    }
  }
  return 0;
}
