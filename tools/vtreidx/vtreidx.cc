#include "tools/vtreidx/vtreidx.h"

#include <array>
#include <cstring>

#include "msgbase/format/area_records.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"

namespace tools {

namespace {

constexpr const char* kTempIndex = "$$temp$$.vti";

// Copies `from` over `to` and gives `to` the date of `from`.
bool copy_file(const std::string& from, const std::string& to) {
  plat::File in, out;
  if (!in.open(from, plat::OpenMode::kRead).ok() || !out.open(to, plat::OpenMode::kTruncate).ok())
    return false;
  std::vector<uint8_t> buf(16384);
  for (;;) {
    size_t got = 0;
    if (!in.read(buf, &got).ok()) return false;
    if (got == 0) break;
    if (!out.write(std::span<const uint8_t>(buf.data(), got)).ok()) return false;
  }
  int64_t mtime = 0;
  if (!out.close().ok() || !in.mtime(&mtime).ok()) return false;
  return plat::set_mtime(to, mtime).ok();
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

  // The old index is cut to one empty record first, so that the library
  // finds the messages by walking the data file's chain, not through it.
  std::string index_name = area_file(name, ".vti");
  {
    plat::File idx;
    std::array<uint8_t, mb::vtidx::kEncodedSize> empty{};
    if (!idx.open(index_name, plat::OpenMode::kTruncate).ok() || !idx.write_at(0, empty).ok() ||
        !idx.close().ok()) {
      con.print("Error opening index file `%s' for write!\n", index_name.c_str());
      return 1;
    }
  }
  plat::File temp;
  if (!temp.open(kTempIndex, plat::OpenMode::kTruncate).ok()) {
    con.print("Error opening index file `%s' for write!\n", kTempIndex);
    return 1;
  }
  plexi_area* area = MSGOPENAREA(name.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  if (area == nullptr) {
    con.print("Error opening area `%s' for read!\n", name.c_str());
    temp.close();
    plat::remove_file(kTempIndex);
    return 1;
  }

  std::vector<mb::vtidx> records;
  for (uint32_t n = 1;; ++n) {
    if (con.tty && n % 5 == 0) con.print("Msg: %ld\r", long(n));
    plexi_msg* m = area->api->open_msg(area, PLEXI_MSG_READ, n);
    if (m == nullptr) {
      if (n > area->high_msg) break;
      continue;
    }
    msg_header h{};
    area->api->read_msg(m, &h, 0, 0, nullptr, 0, nullptr);
    char to[sizeof h.to_name + 1] = {};
    std::memcpy(to, h.to_name, sizeof h.to_name);
    records.push_back({m->frame_ofs, h.umsgid,
                       VORTELHASH(to) | ((h.attr & ATTR_READ) ? mb::HASH_READ_BIT : 0u)});
    area->api->close_msg(m);
  }
  area->api->close_area(area);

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
  if (!temp.write_at(0, bytes).ok() || !temp.close().ok()) {
    con.print("Error writing `%s'!\n", kTempIndex);
    plat::remove_file(kTempIndex);
    return 1;
  }
  if (!copy_file(kTempIndex, index_name)) {
    // The rebuilt index stays in the temporary file for a look.
    con.print("Error copying `%s' to `%s'!\n", kTempIndex, index_name.c_str());
    return 1;
  }
  plat::remove_file(kTempIndex);
  con.put("\nDone!\n");
  return 0;
}

}  // namespace tools
