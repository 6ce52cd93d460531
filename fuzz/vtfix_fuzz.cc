// vtfix's signature scan on arbitrary data files: every message it hands on
// must come from bytes of the file, and the scan must end.
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "tools/vtfix/vtfix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!plat::write_file_atomic("fz.vtd", bytes).ok()) return 0;
  plat::File f;
  if (!f.open("fz.vtd", plat::OpenMode::kRead).ok()) return 0;
  tools::ScanCounts counts;
  uint64_t last = 0;
  tools::scan_frames(f, &counts, [&](const tools::FoundMessage& m) {
    // Messages come in file order, each within the file, text and control
    // information without NULs.
    if (m.offset < last || m.offset + 28 + 238 > size) __builtin_trap();
    if (m.ctrl.size() + m.text.size() > size) __builtin_trap();
    if (m.ctrl.find('\0') != std::string::npos || m.text.find('\0') != std::string::npos)
      __builtin_trap();
    last = m.offset;
    return true;
  });
  if (counts.free_headers + counts.damaged_headers + counts.repaired > long(size / 4))
    __builtin_trap();
  return 0;
}
