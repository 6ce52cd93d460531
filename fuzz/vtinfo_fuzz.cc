// vtinfo's chain walk on arbitrary area files. The first byte chooses the
// output mode, the second how many 12-byte index records come from the end
// of the input; the rest is the data file. Every prompt is answered with
// "go on", so damaged chains are walked to their end.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/platform.h"
#include "tools/vtinfo/vtinfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static std::FILE* sink = std::fopen("/dev/null", "w");
  auto mode = static_cast<tools::InfoMode>(data[0] % 4);
  size_t index_len = std::min<size_t>(size_t(data[1]) * 12, size - 2);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (!plat::write_file_atomic("fz.vtd", rest.substr(0, rest.size() - index_len)).ok() ||
      !plat::write_file_atomic("fz.vti", rest.substr(rest.size() - index_len)).ok())
    return 0;
  tools::Console con(sink);
  con.key = [] { return int('x'); };
  int rc = tools::vtinfo_check("fz", mode, con);
  if (rc != 0 && rc != 1 && rc != -1) __builtin_trap();
  return 0;
}
