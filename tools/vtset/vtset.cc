#include "tools/vtset/vtset.h"

#include <array>
#include <cinttypes>
#include <cstdlib>

#include "common/text.h"
#include "msgbase/format/area_records.h"
#include "platform/platform.h"

namespace tools {

namespace {

// Decimal digits with an optional sign, read up to the first other character.
long number_of(const std::string& s) { return std::strtol(s.c_str(), nullptr, 10); }

}  // namespace

int vtset_main(const std::vector<std::string>& args, Console& con) {
  con.print("\nVTSET  Vortel High-Message Adjustment Utility, Version %s.\n\n", "1.11");
  if (args.empty()) {
    con.put("Error!  Command-line format:\n\n");
    con.put("VTSET <areaname> <max_msgs> <msgs_to_skip> <days_to_keep>\n");
    return 1;
  }
  std::string name = args[0];
  if (text_compare(extension_of(name), "vtd") == 0) name = cut_extension(name);
  std::string file = area_file(name, ".Vtd");
  plat::File f;
  // The library rewrites the base header under its area lock (byte 0 of the
  // data file); taking the same lock keeps this read-modify-write from
  // undoing a message count written meanwhile. Waited for as the library
  // waits for it, up to ten seconds. Whoever held it (vtpack, vtfix) may
  // have renamed a new data file into place: then the change belongs in
  // that one, and it is opened anew.
  bool locked = false;
  for (int tries = 0; !locked && tries < 10; ++tries) {
    if (tries > 0) file = area_file(name, ".Vtd");
    if (!f.open(file, plat::OpenMode::kReadWrite).ok()) {
      con.print("Fatal error opening `%s'!\n", file.c_str());
      return 1;
    }
    for (int i = 0; i < 100 && !locked; ++i) {
      locked = f.lock_range(0, 1, plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok();
      if (!locked) plat::sleep_ms(100);
    }
    if (!locked) break;
    if (!plat::still_named(f, file)) {
      f.close();
      locked = false;
    }
  }
  if (!locked) {
    con.print("Area `%s' is in use by another program!\n", name.c_str());
    return 1;
  }
  std::array<uint8_t, mb::vtbase::kEncodedSize> raw{};
  if (!f.read_exact_at(0, raw).ok()) {
    con.put("Error reading vortelfile!\n");
    return 1;
  }
  mb::vtbase b;
  mb::decode(raw, &b);
  bool changed = args.size() > 1;
  if (changed) {
    b.max_msg = uint32_t(number_of(args[1]));
    if (args.size() > 2) b.skip_msg = uint32_t(number_of(args[2]));
    if (args.size() > 3) b.keep_days = uint16_t(number_of(args[3]));
    // Only the three fields change; every other byte is written back as read.
    std::array<uint8_t, mb::vtbase::kEncodedSize> out{};
    mb::encode(b, out);
    for (size_t i = 0; i < out.size(); ++i)
      if (i < 12 || (i >= 16 && i < 124) || i >= 130) out[i] = raw[i];
    if (!f.write_at(0, out).ok()) {
      con.put("Error writing vortelfile!\n");
      return 1;
    }
  }
  con.print("Settings:  Max Messages   = %" PRIu32 "\n", b.max_msg);
  con.print("           Protected Msgs = %" PRIu32 "\n", b.skip_msg);
  con.print("           Days to keep   = %u\n", unsigned(b.keep_days));
  if (!f.close().ok()) {
    con.put("Error writing vortelfile!\n");
    return 1;
  }
  if (changed) con.put("Done.\n");
  return 0;
}

}  // namespace tools
