#include "tools/vtfix/vtfix.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <new>

#include "common/le.h"
#include "msgbase/format/area_records.h"
#include "msgbase/plexint/include/plexint.h"

namespace tools {

namespace {

constexpr size_t kHdr = mb::vthdr::kEncodedSize;
constexpr size_t kMsgHdr = mb::kMsgHeaderSize;
constexpr size_t kScanWindow = 32767;
constexpr uint8_t kSignature[4] = {0x53, 0x44, 0xAE, 0xAF};

// Length of the text at `p` up to its first NUL, at most `max`.
size_t text_length(const uint8_t* p, size_t max) {
  const void* nul = std::memchr(p, 0, max);
  return nul ? size_t(static_cast<const uint8_t*>(nul) - p) : max;
}

// The first signature in [p, p + n), or nullptr.
const uint8_t* find_signature(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  while (end - p >= 4) {
    p = static_cast<const uint8_t*>(std::memchr(p, kSignature[0], size_t(end - p) - 3));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p, kSignature, 4) == 0) return p;
    ++p;
  }
  return nullptr;
}

// Reads file bytes, from the scan window when they lie inside it (nearly
// always: frames are small), else from the file itself.
struct ScanSource {
  const plat::File& data;
  uint64_t file_size;
  const std::vector<uint8_t>& window;
  uint64_t pos = 0;  // file offset of the window's first byte
  size_t got = 0;    // bytes in the window

  // Up to `n` bytes at `off` into `out`; false on a read error.
  bool read(uint64_t off, size_t n, std::vector<uint8_t>* out) const {
    n = size_t(std::min<uint64_t>(n, file_size - std::min(file_size, off)));
    if (off >= pos && off + n <= pos + got) {
      out->assign(window.begin() + (off - pos), window.begin() + (off - pos + n));
      return true;
    }
    out->resize(n);
    size_t read = 0;
    if (!data.read_at(off, *out, &read).ok()) return false;
    out->resize(read);
    return true;
  }
};

// Takes the message of the stored-message frame whose header `h` sits at
// `at`. Returns the file offset where the search goes on: the end of the
// bytes taken, or one byte after the signature when no message header fits.
uint64_t take_message(const ScanSource& src, uint64_t at, const mb::vthdr& h,
                      std::vector<uint8_t>& bytes, FoundMessage* m, bool* found) {
  *found = false;
  uint64_t body = at + kHdr;
  // Only bytes that are in the file and inside the message's own length are
  // taken, whatever the lengths claim.
  if (!src.read(body, h.msg_length, &bytes) || bytes.size() < kMsgHdr) return at + 1;
  mb::decode(bytes, &m->header);
  m->offset = at;

  // Control information: clen bytes, trusted only up to its first NUL.
  size_t room = bytes.size() - kMsgHdr;
  const uint8_t* ctrl = bytes.data() + kMsgHdr;
  size_t ctrl_len = h.clen == 0 ? 0 : std::min<size_t>(h.clen, text_length(ctrl, room) + 1);
  ctrl_len = std::min(ctrl_len, room);
  m->ctrl.assign(reinterpret_cast<const char*>(ctrl), text_length(ctrl, ctrl_len));
  // The text follows the control information as the frame lays it out
  // (clen bytes on) when that lies within the message, else right after
  // the NUL-terminated control text.
  size_t text_at = h.clen <= room ? h.clen : ctrl_len;
  const uint8_t* text = ctrl + text_at;
  size_t text_room = room - text_at;
  size_t text_len = text_length(text, text_room);
  m->text.assign(reinterpret_cast<const char*>(text), text_len);
  *found = true;
  return body + kMsgHdr + text_at + std::min(text_len + 1, text_room);
}

}  // namespace

bool scan_frames(const plat::File& data, ScanCounts* counts,
                 const std::function<bool(const FoundMessage&)>& take) {
  uint64_t file_size = 0;
  if (!data.size(&file_size).ok()) return true;
  std::vector<uint8_t> window(kScanWindow), header, bytes;
  ScanSource src{data, file_size, window};
  uint64_t& pos = src.pos;
  size_t& got = src.got;
  FoundMessage m;
  while (pos < file_size && data.read_at(pos, window, &got).ok() && got >= sizeof kSignature) {
    // Signatures are searched in the window; whatever is needed around one
    // is read from the file itself, so no frame depends on the window's size.
    uint64_t next = pos + got - (sizeof kSignature - 1);  // windows overlap by 3 bytes
    for (size_t i = 0; i + sizeof kSignature <= got;) {
      const uint8_t* hit = find_signature(window.data() + i, got - i);
      if (hit == nullptr) break;
      uint64_t at = pos + uint64_t(hit - window.data());
      uint64_t resume = at + 1;
      if (src.read(at, kHdr, &header) && header.size() == kHdr) {
        mb::vthdr h;
        mb::decode(header, &h);
        if (h.type == mb::FRAME_FREE) {
          ++counts->free_headers;
        } else if (h.type != mb::FRAME_STORED) {
          ++counts->damaged_headers;
        } else {
          bool found = false;
          resume = take_message(src, at, h, bytes, &m, &found);
          if (!found) {
            ++counts->damaged_headers;
          } else {
            if (!take(m)) return false;
            ++counts->repaired;
          }
        }
      }
      if (resume >= pos + got) {
        next = std::max(next, resume);
        break;
      }
      i = size_t(resume - pos);
    }
    if (got < window.size()) break;
    pos = next;
  }
  return true;
}

namespace {

// ------------------------------------------------------------ lastread

// The lastread table with every user's last-read unique id turned into the
// old message number, or nothing when it cannot be built.
bool read_lastread(const std::string& base, Console& con, std::vector<uint32_t>* table) {
  con.put("Reading lastread pointers...\n");
  const char* kNoMemory =
      "Error!  Not enough memory to read in %s file.  Lastread\npointers will not be "
      "corrected.  (Try using VTFIX32 if you have\na very large %s file.)\n";
  plat::File idx;
  if (!idx.open(area_file(base, ".vti"), plat::OpenMode::kRead).ok() ||
      !idx.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok())
    return false;
  uint64_t size = 0;
  idx.size(&size);
  std::vector<uint32_t> ids;
  try {
    std::vector<uint8_t> raw(size - size % mb::vtidx::kEncodedSize);
    if (!idx.read_exact_at(0, raw).ok()) return false;
    for (size_t i = 0; i < raw.size(); i += mb::vtidx::kEncodedSize) ids.push_back(get_u32(raw, i + 4));
  } catch (const std::bad_alloc&) {
    con.print(kNoMemory, "index", "index");
    return false;
  }
  idx.close();

  plat::File vtl;
  if (!vtl.open(area_file(base, ".vtl"), plat::OpenMode::kRead).ok()) return false;
  std::vector<uint8_t> raw;
  try {
    vtl.size(&size);
    raw.resize(size - size % 4);
  } catch (const std::bad_alloc&) {
    con.print(kNoMemory, "lastread", "lastread");
    return false;
  }
  size_t got = 0;
  vtl.read_at(0, raw, &got);
  raw.resize(got - got % 4);
  table->clear();
  for (size_t i = 0; i < raw.size(); i += 4) {
    uint32_t uid = get_u32(raw, i), msgn = 0;
    if (uid != 0) {
      auto it = std::find(ids.begin(), ids.end(), uid);
      if (it != ids.end()) msgn = uint32_t(it - ids.begin() + 1);
    }
    table->push_back(msgn);
  }
  return true;
}

void write_lastread(const std::string& base, bool have_table, const std::vector<uint32_t>& table,
                    Console& con) {
  std::string vtl = area_file(base, ".vtl"), xxl = base + ".xxl";
  if (auto old = plat::find_case_blind(xxl)) plat::remove_file(*old);
  plat::rename_file(vtl, xxl);
  if (!have_table) return;
  con.put("Rewriting lastread pointers...\n");
  plat::File f;
  if (!f.open(vtl, plat::OpenMode::kTruncate).ok() ||
      !f.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok()) {
    con.print("Error opening %s for write!\n", vtl.c_str());
    return;
  }
  std::vector<uint8_t> raw(table.size() * 4);
  for (size_t i = 0; i < table.size(); ++i) put_u32(raw, i * 4, table[i]);
  if (!f.write_at(0, raw).ok() || !f.close().ok()) con.print("Error writing to %s!\n", vtl.c_str());
}

// ------------------------------------------------------------- rebuild

// Copies every stored message the scan finds into the new area. Returns
// false (after saying why) when the new area could not take one.
bool rebuild(const plat::File& data, plexi_area* area, ScanCounts* counts, Console& con) {
  con.put("Rebuilding...\n");
  const char* why = nullptr;
  bool whole = scan_frames(data, counts, [&](const FoundMessage& found) {
    plexi_msg* msg = area->api->open_msg(area, PLEXI_MSG_CREATE, 0);
    if (msg == nullptr) {
      why = "Error opening message for write!  Aborting...\n";
      return false;
    }
    // Copies carry no reply links (the ids change) and count as exported,
    // so that the scanner does not send them again.
    msg_header h = found.header;
    h.reply_to = 0;
    std::fill(std::begin(h.replies), std::end(h.replies), 0u);
    h.attr |= ATTR_SCANNED;
    uint32_t text_len = uint32_t(found.text.size() + 1);
    uint32_t ctrl_len = found.ctrl.empty() ? 0 : uint32_t(found.ctrl.size() + 1);
    int rc = area->api->write_msg(msg, 0, &h, found.text.c_str(), text_len, text_len, ctrl_len,
                                  found.ctrl.c_str());
    if (area->api->close_msg(msg) != 0 || rc == -1) {
      why = "Error writing message!  (Out of disk space?)\n";
      return false;
    }
    if (con.tty && (counts->repaired + 1) % 5 == 0) {
      con.print("%ld\r", counts->repaired + 1);
      con.flush();
    }
    return true;
  });
  if (!whole) con.put(why);
  return whole;
}

// --------------------------------------------------------------- swap

// Moves `from` aside to `aside`, replacing an older copy there. True when
// `from` is now at `aside`.
bool move_aside(const std::string& from, const std::string& aside) {
  if (!plat::exists(from)) return false;
  if (plat::rename_file(from, aside).ok()) return true;
  plat::remove_file(aside);
  return plat::rename_file(from, aside).ok();
}

// ------------------------------------------------- sort and rethread

struct SortEntry {
  uint32_t date;
  uint32_t ofs;
};

bool sort_and_rethread(const std::string& data_name, const std::string& index_name,
                       Console& con) {
  con.put("Scanning...\n");
  auto fatal = [&](const char* fmt) {
    con.print(fmt, data_name.c_str());
    return false;
  };
  plat::File idx, vtd;
  if (!idx.open(index_name, plat::OpenMode::kTruncate).ok() ||
      !idx.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok() ||
      !vtd.open(data_name, plat::OpenMode::kReadWrite).ok() ||
      !vtd.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok())
    return fatal("Error opening `%s' for read!\n");
  std::array<uint8_t, mb::vtbase::kEncodedSize> braw{};
  if (!vtd.read_exact_at(0, braw).ok()) return fatal("Error reading `%s'!\n");
  mb::vtbase b;
  mb::decode(braw, &b);
  if (b.num_msg == 0) return true;

  // A frame header and the message header after it, read and written as one.
  std::array<uint8_t, kHdr + kMsgHdr> raw{};
  auto hdr = [&] { return std::span<uint8_t, kHdr>(raw.data(), kHdr); };
  auto msg = [&] { return std::span<uint8_t, kMsgHdr>(raw.data() + kHdr, kMsgHdr); };
  std::vector<SortEntry> table;
  for (uint32_t f = b.begin_frame; f != 0 && table.size() < b.num_msg;) {
    size_t got = 0;
    if (!vtd.read_at(f, raw, &got).ok() || got < kHdr) break;
    if (got < raw.size()) return fatal("Error reading `%s'!\n");
    mb::vthdr h;
    mb::decode(hdr(), &h);
    msg_header m;
    mb::decode(msg(), &m);
    if (con.tty && table.size() % 5 == 0) con.print("%ld\r", long(table.size()));
    table.push_back({m.date_arrived != 0 ? m.date_arrived : m.date_written, f});
    f = h.next_frame;
  }
  con.put("          \rSorting...\n");
  std::stable_sort(table.begin(), table.end(), [](const SortEntry& x, const SortEntry& y) {
    return mb::stamp_compare(x.date, y.date) < 0;
  });

  b.uid = 1;
  b.begin_frame = table.empty() ? 0 : table.front().ofs;
  b.last_frame = table.empty() ? 0 : table.back().ofs;
  con.put("Threading headers...\n");
  auto write_error = [&](const plat::Status& st) {
    con.print("Error writing `%s' (%d)!\n", data_name.c_str(), st.err);
    return false;
  };
  std::vector<uint8_t> index(table.size() * mb::vtidx::kEncodedSize);
  for (size_t i = 0; i < table.size(); ++i) {
    uint32_t f = table[i].ofs;
    if (!vtd.read_exact_at(f, raw).ok()) return fatal("Error reading `%s'!\n");
    mb::vthdr h;
    mb::decode(hdr(), &h);
    h.prev_frame = i > 0 ? table[i - 1].ofs : 0;
    h.next_frame = i + 1 < table.size() ? table[i + 1].ofs : 0;
    mb::encode(h, hdr());
    msg_header m;
    mb::decode(msg(), &m);
    // The message's own id follows its index record.
    m.umsgid = b.uid;
    mb::encode(m, msg());
    if (plat::Status st = vtd.write_at(f, raw); !st.ok()) return write_error(st);
    char to[sizeof m.to_name + 1] = {};
    std::memcpy(to, m.to_name, sizeof m.to_name);
    mb::vtidx x{f, b.uid++, VORTELHASH(to) | ((m.attr & ATTR_READ) ? mb::HASH_READ_BIT : 0u)};
    mb::encode(x, std::span<uint8_t, mb::vtidx::kEncodedSize>(
                      index.data() + i * mb::vtidx::kEncodedSize, mb::vtidx::kEncodedSize));
    if (con.tty && (i + 1) % 5 == 0) con.print("%ld\r", long(i + 1));
  }
  mb::encode(b, braw);
  for (plat::Status st : {idx.write_at(0, index), vtd.write_at(0, braw), vtd.sync(), idx.sync()})
    if (!st.ok()) return write_error(st);
  con.put("\r         \r");
  return true;
}

int repair(const std::string& arg, Console& con) {
  std::string base = cut_extension(arg);
  std::string data_name = area_file(base, ".vtd");
  plat::File data;
  if (!data.open(data_name, plat::OpenMode::kRead).ok() ||
      !data.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok()) {
    con.print("Error opening `%s' for read!\n", data_name.c_str());
    return 1;
  }
  std::string temp = dir_part(base) + "$VTFIXED";
  plexi_area* area = MSGOPENAREA(temp.c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
  if (area == nullptr) {
    con.print("Error creating %s database!  Aborting...\n", temp.c_str());
    return 1;
  }
  area->api->lock_area(area);

  std::vector<uint32_t> lastread;
  bool have_table = read_lastread(base, con, &lastread);
  ScanCounts counts;
  bool rebuilt = rebuild(data, area, &counts, con);
  // The new area must be complete on disk before it replaces anything.
  if (area->api->close_area(area) != 0 && rebuilt) {
    con.put("Error writing message!  (Out of disk space?)\n");
    rebuilt = false;
  }
  if (!rebuilt) return 1;

  // The old files step aside under .xxd/.xxi and the new ones take the names
  // the old ones had. A new file never replaces an old one that could not
  // step aside, and when a step fails the old files come back, so the area
  // is either the old one or the new one.
  std::string index_name = area_file(base, ".vti");
  if (!plat::exists(index_name)) index_name = base + ".vti";
  std::string xxd = base + ".xxd", xxi = base + ".xxi";
  bool data_aside = move_aside(data_name, xxd);
  bool index_aside = move_aside(index_name, xxi);
  auto put_back = [&] {
    if (index_aside) plat::rename_no_replace(xxi, index_name);
    if (data_aside) plat::rename_no_replace(xxd, data_name);
  };
  std::string temp_index = area_file(temp, ".vti"), temp_data = area_file(temp, ".vtd");
  if (!plat::rename_no_replace(temp_index, index_name).ok()) {
    con.print("Can't rename index file %s to %s\n", temp_index.c_str(), index_name.c_str());
    put_back();
    return 1;
  }
  if (!plat::rename_no_replace(temp_data, data_name).ok()) {
    con.print("Can't rename data file %s to %s\n", temp_data.c_str(), data_name.c_str());
    plat::rename_no_replace(index_name, temp_index);
    put_back();
    return 1;
  }
  // Lastread positions become message numbers of the new area, so they are
  // rewritten only once it is in place.
  write_lastread(base, have_table, lastread, con);
  data.close();
  if (auto left = plat::find_case_blind(temp + ".vtl")) plat::remove_file(*left);
  if (!sort_and_rethread(data_name, index_name, con)) return 1;
  con.put("\rDone rebuild!\n\n");
  con.print("Free frame headers:    %ld\n", counts.free_headers);
  con.print("Damaged frame headers: %ld\n", counts.damaged_headers);
  con.print("Repaired frames:       %ld\n", counts.repaired);
  return 0;
}

}  // namespace

int vtfix_main(const std::vector<std::string>& args, Console& con) {
  con.put("\nVTFIX  Vortel Message Area Repair and Reconstruction  Version 1.11\n\n");
  if (args.empty()) {
    con.put("Command-line format:\n\n");
    con.put(
        "VTFix <path/filename of damaged area>\n\nVTFix will automatically restore a damaged "
        "Vortel area.  If the\narea can be fixed, the old data files will be renamed to\n"
        "<areaname>.XXD and <areaname>.XXI.\n");
    return 1;
  }
  try {
    return repair(args[0], con);
  } catch (const std::bad_alloc&) {
    con.print("Not enough memory!  (%" PRIu64 ")  Aborting...\n", plat::free_memory());
    return 1;
  }
}

}  // namespace tools
