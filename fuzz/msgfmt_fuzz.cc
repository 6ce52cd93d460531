// Stored *.MSG files and message texts from other programs: the header
// codec, the split into control information and text (which must survive a
// join and a second split unchanged), and every control-information entry
// point on whatever the split produced.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/plexint/ctrl.h"
#include "msgbase/plexint/include/plexint.h"
#include "msgbase/plexint/msgfmt_record.h"

namespace {

void take_line(const char* line) {
  if (std::strlen(line) == 0) std::abort();
}

void as_stored_message(std::span<const uint8_t> in) {
  using namespace plexi::msgfmt;
  FileHeader f;
  if (!decode(in, &f)) return;
  Body b = split_body(in.subspan(kHeaderSize));
  ReadContext ctx;
  ctx.number = 5;
  ctx.def_zone = 2;
  msg_header h = to_msg_header(f, b.ctrl, ctx);
  FileHeader g;
  from_msg_header(h, &g);
  std::array<uint8_t, kHeaderSize> out;
  encode(g, out);
  std::string joined = join_body(b.ctrl, b.text);
  Body again = split_body(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(joined.data()), joined.size()));
  if (again.ctrl != b.ctrl || again.text != b.text) std::abort();
  WRITEZPINFO(b.ctrl.c_str(), take_line, &h);
}

void as_message_text(std::span<const uint8_t> in) {
  std::vector<char> text(in.begin(), in.end());
  text.push_back('\0');
  char* rest = nullptr;
  uint32_t len = static_cast<uint32_t>(in.size());
  char* ctrl = COPYTOCONTROLBUF(text.data(), &rest, &len);
  if (ctrl == nullptr) return;
  if (rest < text.data() || rest > text.data() + in.size()) std::abort();
  for (const char* name : {"MSGID", "REPLY", "INTL", "AREA", ""}) MSGFREECTRLTOKEN(GETCTRLTOKEN(ctrl, name));
  msg_addr orig{0, 1, 2, 3}, dest{4, 5, 6, 7};
  CONVERTCONTROLINFO(ctrl, &orig, &dest);
  MSGFREECTRLBUF(CVTCTRLTOKLUDGE(ctrl));
  uint32_t before = NUMKLUDGES(ctrl);
  REMOVEFROMCTRL(ctrl, "MSGID");
  if (NUMKLUDGES(ctrl) > before) std::abort();
  MSGFREECTRLBUF(ctrl);
  // Control information as a caller may hand it over, not made by the split.
  REMOVEFROMCTRL(text.data(), "PID");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  as_stored_message(in);
  as_message_text(in);
  return 0;
}
