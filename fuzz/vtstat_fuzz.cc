// vtstat's reader on arbitrary statistics-file bytes: the input is the file,
// handed over in pieces of varying size (as the program reads it in blocks),
// then the report (and the day table) is written. The first bytes also make
// a configuration text. Must never crash; a whole-file read and a piecewise
// read must tally the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vtstat/vtstat.h"

namespace {

std::FILE* sink() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

// Feeds `data` in pieces of `step` bytes the way the program's read loop does.
void tally(tools::stat_tallies& t, std::span<const uint8_t> data, size_t step) {
  std::vector<uint8_t> buf;
  size_t pos = 0;
  uint64_t offset = 0;
  while (!t.ended()) {
    size_t take = std::min(step, data.size() - pos);
    buf.insert(buf.end(), data.begin() + pos, data.begin() + pos + take);
    pos += take;
    size_t used = t.consume(buf, offset, pos == data.size());
    buf.erase(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(used));
    offset += used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tools::stat_config c;
  size_t cfg_len = size > 0 ? data[0] % 64 : 0;
  if (cfg_len + 1 > size) cfg_len = size > 0 ? size - 1 : 0;
  std::string cfg_text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), cfg_len);
  tools::parse_stat_config(cfg_text, "fuzz.cfg", c, sink(), sink());
  // Always some tracked nodes and areas, so that the report's arithmetic runs.
  c.all = true;
  c.track.push_back({2, 5020, 1, 0});
  c.track.push_back({0, 0, 0, 0});

  std::span<const uint8_t> file(data, size);
  tools::stat_tallies whole(c, true);
  tally(whole, file, size + 1);
  tools::stat_tallies pieces(c, true);
  tally(pieces, file, 1 + (size > 1 ? data[1] % 97 : 0));
  if (whole.areas().size() != pieces.areas().size()) std::abort();
  for (size_t i = 0; i < whole.areas().size(); ++i)
    if (whole.areas()[i].msgs_in != pieces.areas()[i].msgs_in ||
        whole.areas()[i].bytes_in != pieces.areas()[i].bytes_in)
      std::abort();
  whole.report(sink());
  return 0;
}
