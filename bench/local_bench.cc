// Writes local echomail for the scan benchmark: `--msgs` messages spread
// round robin over `--areas` areas named a0, a1, ... below `--out`, in the
// own format (`--type own`) or as *.MSG (`--type msg`), with texts of
// varying length around `--size` bytes and a MSGID each.
//
// With `--area PATH` every message goes into the one area PATH instead (the
// demo's local mail).
//
//   local_bench --out DIR --type own|msg --msgs N --areas K [--size S]
//   local_bench --area PATH --type own|msg --msgs N [--size S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  std::string out, type = "own", single;
  long msgs = 100000, areas = 50, size = 1200;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--out") out = v;
    else if (k == "--type") type = v;
    else if (k == "--msgs") msgs = std::atol(v.c_str());
    else if (k == "--areas") areas = std::atol(v.c_str());
    else if (k == "--size") size = std::atol(v.c_str());
    else if (k == "--area") single = v;
  }
  if (!single.empty()) areas = 1;
  if ((out.empty() && single.empty()) || areas <= 0) {
    std::fprintf(stderr, "usage: local_bench --out DIR --type own|msg --msgs N --areas K\n");
    return 1;
  }
  const int ptype = type == "msg" ? PLEXI_TYPE_MSG : PLEXI_TYPE_OWN;
  if (!out.empty()) (void)plat::make_dirs(out);
  std::vector<plexi_area*> open(static_cast<size_t>(areas), nullptr);
  for (long a = 0; a < areas; ++a) {
    std::string path = single.empty() ? out + "/a" + std::to_string(a) : single;
    if (ptype == PLEXI_TYPE_MSG) (void)plat::make_dirs(path);
    open[static_cast<size_t>(a)] = MSGOPENAREA(path.c_str(), PLEXI_OPEN_OR_CREATE, ptype);
    if (open[static_cast<size_t>(a)] == nullptr) {
      std::fprintf(stderr, "local_bench: cannot create %s (%d)\n", path.c_str(), _plexierr);
      return 1;
    }
    open[static_cast<size_t>(a)]->api->lock_area(open[static_cast<size_t>(a)]);
  }
  uint32_t seed = 12345;
  std::string text;
  for (long n = 0; n < msgs; ++n) {
    plexi_area* a = open[static_cast<size_t>(n % areas)];
    seed = seed * 1103515245u + 12345u;
    long len = size / 2 + static_cast<long>(seed % static_cast<uint32_t>(size));
    text.clear();
    while (static_cast<long>(text.size()) < len)
      text += "Local message " + std::to_string(n) + " with some words in it to fill a line.\r";
    msg_header h{};
    mb::set_field(h.from_name, "Bench Sysop");
    mb::set_field(h.to_name, "All");
    mb::set_field(h.subject, "Local " + std::to_string(n));
    mb::set_field(h.fts_date, "01 Jan 26  12:00:00");
    h.attr = 0x0100;
    h.orig_addr = {2, 5020, 1, 0};
    char ctrl[64];
    std::snprintf(ctrl, sizeof ctrl, "\x01MSGID: 2:5020/1 %08lx", static_cast<unsigned long>(n + 1));
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
    const uint32_t tl = static_cast<uint32_t>(text.size() + 1);
    if (m == nullptr ||
        a->api->write_msg(m, 0, &h, text.c_str(), tl, tl, static_cast<uint32_t>(std::strlen(ctrl) + 1),
                          ctrl) != 0 ||
        a->api->close_msg(m) != 0) {
      std::fprintf(stderr, "local_bench: write failed (%d)\n", _plexierr);
      return 1;
    }
  }
  for (plexi_area* a : open) a->api->close_area(a);
  return 0;
}
