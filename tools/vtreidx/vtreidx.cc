#include "tools/vtreidx/vtreidx.h"

#include <array>
#include <cstring>

#include "msgbase/format/area_records.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"

namespace tools {

namespace {

// Whether the data file's message chain, walked link by link, is exactly
// the frames `records` name, in order. The library numbers messages by the
// index it has; an index rebuilt from that must not hide a broken chain.
bool chain_matches(const std::string& name, const std::vector<mb::vtidx>& records) {
  plat::File data;
  std::array<uint8_t, mb::vtbase::kEncodedSize> raw{};
  mb::vtbase b;
  if (!data.open(area_file(name, ".vtd"), plat::OpenMode::kRead).ok() ||
      !data.read_exact_at(0, raw).ok() || mb::decode(raw, &b) != mb::Status::kOk)
    return false;
  uint32_t prev = 0;
  size_t i = 0;
  for (uint32_t f = b.begin_frame; f != 0; ++i) {
    std::array<uint8_t, mb::vthdr::kEncodedSize> hraw{};
    mb::vthdr h;
    if (i >= records.size() || records[i].ofs != f || f >= b.end_frame ||
        !data.read_exact_at(f, hraw).ok() || mb::decode(hraw, &h) != mb::Status::kOk ||
        h.type != mb::FRAME_STORED || h.prev_frame != prev)
      return false;
    prev = f;
    f = h.next_frame;
  }
  return i == records.size() && prev == b.last_frame && i == b.num_msg;
}

}  // namespace

int vtreidx_main(const std::vector<std::string>& args, Console& con) {
  con.put("\nVTREIDX  VortelMail Database Reindexing Utility, Version 1.11.\n\n");
  if (args.empty()) {
    con.put("Command-line format:\n\n");
    con.put("  VTREIDX <area_name>\n\n");
    con.put("VTREIDX will reconstruct the .VTI file for the named area.  (If the linked\n");
    con.put("lists are grunged, or you wish to rebuild the entire file, try using\n");
    con.put("VTFIX instead.)\n");
    return 1;
  }
  const std::string& name = args[0];
  con.print("Rebuilding index for area %s\n", name.c_str());

  // The old index stays as it is until the new one is complete beside it:
  // a rebuild that fails leaves the area as it was. The library itself
  // rebuilds a missing or short index from a sound chain when it opens the
  // area, and refuses a chain it did not leave broken (then: vtfix).
  std::string index_name = area_file(name, ".vti");
  bool had_index = plat::exists(index_name), had_lastread = plat::exists(area_file(name, ".vtl"));
  std::string temp_name = name + ".~~i";
  plexi_area* area = MSGOPENAREA(name.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  if (area == nullptr) {
    con.print("Error opening area `%s' for read!\n", name.c_str());
    // Opening creates missing index and lastread files: take them away again.
    if (!had_index) plat::remove_file(name + ".vti");
    if (!had_lastread) plat::remove_file(name + ".vtl");
    return 1;
  }
  // Held to the end: no message moves while the chain is read, and a
  // writer that takes the lock after us finds the new index in place of the
  // one it holds open and reopens it.
  if (area->api->lock_area(area) != 0) {
    con.print("Error opening area `%s' for read!\n", name.c_str());
    area->api->close_area(area);
    return 1;
  }

  std::vector<mb::vtidx> records;
  for (uint32_t n = 1;; ++n) {
    if (con.tty && n % 5 == 0) con.print("Msg: %ld\r", long(n));
    plexi_msg* m = area->api->open_msg(area, PLEXI_MSG_READ, n);
    if (m == nullptr) {
      if (n > area->high_msg) break;
      // Own-format messages are numbered without gaps: one that does not
      // open is a damaged frame, and an index without it would put every
      // later record against the wrong frame.
      con.print("Error reading message #%u (%d)!  Try VTFIX.\n", unsigned(n), int(_plexierr));
      area->api->close_area(area);
      return 1;
    }
    msg_header h{};
    area->api->read_msg(m, &h, 0, 0, nullptr, 0, nullptr);
    char to[sizeof h.to_name + 1] = {};
    std::memcpy(to, h.to_name, sizeof h.to_name);
    records.push_back({m->frame_ofs, h.umsgid,
                       VORTELHASH(to) | ((h.attr & ATTR_READ) ? mb::HASH_READ_BIT : 0u)});
    area->api->close_msg(m);
  }
  if (!chain_matches(name, records)) {
    con.print("Error!  The message chain of `%s' is damaged.  Try VTFIX.\n", name.c_str());
    area->api->close_area(area);
    return 1;
  }

  // Each record keeps its message's own unique id, which lastread positions
  // and reply links refer to. Only when the ids cannot serve as an index
  // (missing or out of order) are they numbered from 1.
  bool ids_usable = true;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].umsgid == 0 || (i > 0 && records[i].umsgid <= records[i - 1].umsgid))
      ids_usable = false;
  std::vector<uint8_t> bytes(records.size() * mb::vtidx::kEncodedSize);
  for (size_t i = 0; i < records.size(); ++i) {
    if (!ids_usable) records[i].umsgid = uint32_t(i + 1);
    mb::encode(records[i], std::span<uint8_t, mb::vtidx::kEncodedSize>(
                               bytes.data() + i * mb::vtidx::kEncodedSize, mb::vtidx::kEncodedSize));
  }
  plat::File temp;
  if (!temp.open(temp_name, plat::OpenMode::kTruncate).ok() || !temp.write_at(0, bytes).ok() ||
      !temp.sync().ok() || !temp.close().ok()) {
    con.print("Error writing `%s'!\n", temp_name.c_str());
    plat::remove_file(temp_name);
    area->api->close_area(area);
    return 1;
  }
  plat::copy_mode_and_group(index_name, temp_name);
  if (!plat::rename_file(temp_name, index_name).ok()) {
    con.print("Error renaming `%s' to `%s'!\n", temp_name.c_str(), index_name.c_str());
    plat::remove_file(temp_name);
    area->api->close_area(area);
    return 1;
  }
  area->api->close_area(area);
  con.put("\nDone!\n");
  return 0;
}

}  // namespace tools
