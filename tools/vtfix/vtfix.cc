#include "tools/vtfix/vtfix.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <map>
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

// Reads file bytes through one window (frames are small and mostly read
// in file order), else from the file itself.
struct ScanSource {
  const plat::File& data;
  uint64_t file_size;
  std::vector<uint8_t> window = std::vector<uint8_t>(kScanWindow);
  uint64_t pos = 0;  // file offset of the window's first byte
  size_t got = 0;    // bytes in the window

  // Up to `n` bytes at `off` into `out`; false on a read error.
  bool read(uint64_t off, size_t n, std::vector<uint8_t>* out) {
    n = size_t(std::min<uint64_t>(n, file_size - std::min(file_size, off)));
    if (n <= window.size() && (off < pos || off + n > pos + got)) {
      if (!data.read_at(off, window, &got).ok()) return false;
      pos = off;
    }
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

  // The offset of the first signature at or after `from`, or file_size.
  uint64_t find_signature_from(uint64_t from) {
    std::vector<uint8_t> chunk;
    while (from + sizeof kSignature <= file_size) {
      if (!read(from, kScanWindow, &chunk) || chunk.size() < sizeof kSignature) break;
      if (const uint8_t* hit = find_signature(chunk.data(), chunk.size()))
        return from + uint64_t(hit - chunk.data());
      from += chunk.size() - (sizeof kSignature - 1);  // a signature may straddle two reads
    }
    return file_size;
  }

  // A frame header at `at`: the signature and a known type, and for a
  // stored message a whole message header in the file. Where a frame must
  // start, that is enough; its lengths may be damaged (the message is then
  // taken as far as its texts' NULs allow).
  bool header_at(uint64_t at, mb::vthdr* h) {
    std::vector<uint8_t> raw;
    if (at < mb::vtbase::kEncodedSize || !read(at, kHdr, &raw) || raw.size() < kHdr) return false;
    if (mb::decode(raw, h) != mb::Status::kOk) return false;
    if (h->type == mb::FRAME_FREE) return true;
    return h->type == mb::FRAME_STORED && at + kHdr + kMsgHdr <= file_size;
  }

  // A frame header that can be real anywhere: as header_at, with lengths
  // that agree with each other and the message within the file. Its links
  // are not looked at: a repair must not depend on them.
  bool plausible(uint64_t at, mb::vthdr* h) {
    if (!header_at(at, h)) return false;
    if (h->msg_length > h->frame_length) return false;
    if (h->type == mb::FRAME_STORED &&
        (h->msg_length < kMsgHdr || h->clen > h->msg_length - kMsgHdr ||
         at + kHdr + h->msg_length > file_size))
      return false;
    return true;
  }

  // A frame of the same chain at `link` that links back to `at`.
  bool links_back(uint64_t link, uint64_t at, const mb::vthdr& h, bool forward) {
    mb::vthdr n;
    if (link == 0 || link == at || !plausible(link, &n) || n.type != h.type) return false;
    return (forward ? n.prev_frame : n.next_frame) == at;
  }

  // Where the frame at `at` ends: the next frame starts there (the library
  // rounds frame starts up to a multiple of 4).
  static uint64_t frame_end(uint64_t at, const mb::vthdr& h) { return at + kHdr + h.frame_length; }

  // Whether a frame header found by the search, off the frame grid, is a
  // real frame and not bytes of a message text that look like one: a
  // neighbour of its chain links back to it, or the next frame (or the end
  // of the file) begins exactly where it ends.
  bool confirmed(uint64_t at, const mb::vthdr& h) {
    if (links_back(h.next_frame, at, h, true) || links_back(h.prev_frame, at, h, false))
      return true;
    uint64_t end = frame_end(at, h);
    if (end == file_size) return true;
    mb::vthdr n;
    for (uint64_t q = end; q < end + 4 && q < file_size; ++q)
      if (header_at(q, &n)) return true;
    return false;
  }
};

// Takes the message of the stored-message frame whose header `h` sits at
// `at`. Only bytes that are in the file and inside the message's own length
// are taken, whatever the lengths claim. Returns the file offset where the
// message's bytes end.
uint64_t take_message(ScanSource& src, uint64_t at, const mb::vthdr& h,
                      std::vector<uint8_t>& bytes, FoundMessage* m) {
  uint64_t body = at + kHdr;
  src.read(body, std::max<size_t>(h.msg_length, kMsgHdr), &bytes);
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
  return body + kMsgHdr + text_at + std::min(text_len + 1, text_room);
}

}  // namespace

// Frames lie back to back from offset 256: the library appends each frame
// where the last one ends (rounded up to a multiple of 4) and reuses a free
// frame whole, and the pack tool writes them without gaps. So the scan steps
// from frame to frame by frame_length and never looks inside a body, where a
// message text (or the old text in a free frame or in spare space) may hold
// bytes that look like a frame header. Only where that grid is broken
// (damage) does it search for the next signature, and a header found that
// way must be confirmed by its surroundings (ScanSource::confirmed) before
// the grid is taken up again after it.
bool scan_frames(const plat::File& data, ScanCounts* counts,
                 const std::function<bool(const FoundMessage&)>& take) {
  uint64_t file_size = 0;
  if (!data.size(&file_size).ok()) return true;
  ScanSource src{data, file_size};
  std::vector<uint8_t> bytes;
  FoundMessage m;
  mb::vthdr h;
  uint64_t pos = mb::vtbase::kEncodedSize;
  bool on_grid = true;  // a frame should start at pos (or up to 3 bytes on)
  while (pos + kHdr <= file_size) {
    uint64_t at = file_size;
    for (uint64_t q = pos; on_grid && q < pos + 4; ++q) {
      if (src.header_at(q, &h)) {
        at = q;
        break;
      }
    }
    // Off the grid: search on, counting what the search rejects.
    for (uint64_t q = pos; at == file_size;) {
      q = src.find_signature_from(q);
      if (q >= file_size) return true;
      if (src.plausible(q, &h) && src.confirmed(q, h)) {
        at = q;
      } else {
        std::vector<uint8_t> raw;
        if (src.read(q, kHdr, &raw) && raw.size() == kHdr && get_u16(raw, 24) == mb::FRAME_FREE)
          ++counts->free_headers;
        else
          ++counts->damaged_headers;
        ++q;
      }
    }
    uint64_t held_end = at + kHdr;  // where what the frame holds ends
    if (h.type == mb::FRAME_FREE) {
      ++counts->free_headers;
    } else {
      held_end = take_message(src, at, h, bytes, &m);
      if (!take(m)) return false;
      ++counts->repaired;
    }
    // The next frame starts where this one ends, unless its frame_length is
    // damaged: then the search goes on from the end of what it holds.
    uint64_t end = ScanSource::frame_end(at, h);
    mb::vthdr next;
    on_grid = end == file_size ||
              (end < file_size && (src.header_at(end, &next) || src.header_at(end + 1, &next) ||
                                   src.header_at(end + 2, &next) || src.header_at(end + 3, &next)));
    pos = on_grid ? end : held_end;
  }
  return true;
}

namespace {

// ------------------------------------------------------------ lastread

// What the old area tells about its users and its limits, read before
// anything changes.
struct OldArea {
  bool have_header = false;
  mb::vtbase base;                  // when have_header
  bool have_index = false;
  std::vector<mb::vtidx> index;     // when have_index
  bool have_lastread = false;
  std::vector<uint32_t> lastread;   // each user's last-read unique id
};

// The old index and lastread file. Without a readable index there is no
// lastread table (positions cannot be carried over).
void read_lastread(const std::string& base, Console& con, OldArea* old) {
  con.put("Reading lastread pointers...\n");
  const char* kNoMemory =
      "Error!  Not enough memory to read in %s file.  Lastread\npointers will not be "
      "corrected.  (Try using VTFIX32 if you have\na very large %s file.)\n";
  plat::File idx;
  if (!idx.open(area_file(base, ".vti"), plat::OpenMode::kRead).ok()) return;
  uint64_t size = 0;
  idx.size(&size);
  try {
    std::vector<uint8_t> raw(size - size % mb::vtidx::kEncodedSize);
    if (!idx.read_exact_at(0, raw).ok()) return;
    old->index.resize(raw.size() / mb::vtidx::kEncodedSize);
    for (size_t i = 0; i < old->index.size(); ++i)
      mb::decode(std::span<const uint8_t>(raw).subspan(i * mb::vtidx::kEncodedSize), &old->index[i]);
  } catch (const std::bad_alloc&) {
    con.print(kNoMemory, "index", "index");
    return;
  }
  old->have_index = true;
  idx.close();

  plat::File vtl;
  if (!vtl.open(area_file(base, ".vtl"), plat::OpenMode::kRead).ok()) return;
  std::vector<uint8_t> raw;
  try {
    vtl.size(&size);
    raw.resize(size - size % 4);
  } catch (const std::bad_alloc&) {
    con.print(kNoMemory, "lastread", "lastread");
    return;
  }
  size_t got = 0;
  vtl.read_at(0, raw, &got);
  raw.resize(got - got % 4);
  for (size_t i = 0; i < raw.size(); i += 4) old->lastread.push_back(get_u32(raw, i));
  old->have_lastread = true;
}

// ------------------------------------------------------------- rebuild

// Copies every stored message the scan finds into the new area; `moved`
// gets, for each, its frame in the old file and its frame in the new area.
// Returns false (after saying why) when the new area could not take one.
bool rebuild(const plat::File& data, plexi_area* area, ScanCounts* counts,
             std::vector<std::pair<uint64_t, uint32_t>>* moved, Console& con) {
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
    uint32_t frame = msg->frame_ofs;
    if (area->api->close_msg(msg) != 0 || rc == -1) {
      why = "Error writing message!  (Out of disk space?)\n";
      return false;
    }
    moved->emplace_back(found.offset, frame);
    if (con.tty && (counts->repaired + 1) % 5 == 0) {
      con.print("%ld\r", counts->repaired + 1);
      con.flush();
    }
    return true;
  });
  if (!whole) con.put(why);
  return whole;
}

// ------------------------------------------------- sort and rethread

struct SortEntry {
  uint32_t date;
  uint32_t ofs;
};

// Orders the messages of the rebuilt area by date, relinks the chain and
// writes its index with unique ids 1, 2, ...; `order` gets the frames in
// their new order (message i+1 is order[i]). `finish` completes the base
// header before it is written.
bool sort_and_rethread(const std::string& data_name, const std::string& index_name,
                       std::vector<uint32_t>* order,
                       const std::function<void(mb::vtbase&)>& finish, Console& con) {
  con.put("Scanning...\n");
  auto fatal = [&](const char* fmt) {
    con.print(fmt, data_name.c_str());
    return false;
  };
  plat::File idx, vtd;
  if (!vtd.open(data_name, plat::OpenMode::kReadWrite).ok() ||
      !vtd.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok() ||
      !idx.open(index_name, plat::OpenMode::kTruncate).ok())
    return fatal("Error opening `%s' for read!\n");
  std::array<uint8_t, mb::vtbase::kEncodedSize> braw{};
  if (!vtd.read_exact_at(0, braw).ok()) return fatal("Error reading `%s'!\n");
  mb::vtbase b;
  mb::decode(braw, &b);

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
  order->clear();
  for (size_t i = 0; i < table.size(); ++i) {
    uint32_t f = table[i].ofs;
    order->push_back(f);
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
  finish(b);
  mb::encode(b, braw);
  for (plat::Status st : {idx.write_at(0, index), vtd.write_at(0, braw), vtd.sync(), idx.sync()})
    if (!st.ok()) return write_error(st);
  con.put("\r         \r");
  return true;
}

// --------------------------------------------------------------- swap

// Keeps the old file `name` also as `aside` (replacing an older copy
// there). A second name is given where the file system allows it, so that
// `name` goes on naming the old file until the new one replaces it in one
// step and no program ever finds the area without it. Returns whether
// `name` itself went away (moved, where links cannot be made).
bool keep_aside(const std::string& name, const std::string& aside) {
  if (auto old = plat::find_case_blind(aside)) plat::remove_file(*old);
  if (plat::link_file(name, aside).ok()) return false;
  return plat::rename_file(name, aside).ok();
}

// Gives back the old file kept as `aside` under `name`, undoing a step of
// the swap; when there was none, the new file under `name` goes.
void give_back(const std::string& name, const std::string& aside, bool existed) {
  if (existed)
    plat::rename_file(aside, name);
  else
    plat::remove_file(name);
}

// Opens the old data file for exclusive use with the area lock byte held
// (waited for as the library's writers and vtset wait), on the file the
// name gives now: a pack or another repair may have renamed a new one into
// place while this one was being opened.
bool open_old_data(const std::string& base, std::string* data_name, plat::File* data) {
  for (int tries = 0; tries < 10; ++tries) {
    *data_name = area_file(base, ".vtd");
    if (!data->open(*data_name, plat::OpenMode::kRead).ok() ||
        !data->lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok())
      return false;
    bool locked = false;
    for (int waited = 0; !locked && waited < 10000; waited += 20) {
      locked = data->lock_range(0, 1, plat::LockKind::kShared, plat::LockWait::kNoWait).ok();
      if (!locked) plat::sleep_ms(20);
    }
    if (!locked) return false;
    if (plat::still_named(*data, *data_name)) return true;
    data->close();
  }
  return false;
}

int repair(const std::string& arg, Console& con) {
  std::string base = cut_extension(arg);
  std::string data_name;
  plat::File data;
  if (!open_old_data(base, &data_name, &data)) {
    con.print("Error opening `%s' for read!\n", area_file(base, ".vtd").c_str());
    return 1;
  }
  OldArea old;
  {
    std::array<uint8_t, mb::vtbase::kEncodedSize> raw{};
    old.have_header = data.read_exact_at(0, raw).ok() &&
                      mb::decode(raw, &old.base) == mb::Status::kOk &&
                      old.base.len == mb::vtbase::kEncodedSize;
  }
  std::string temp = dir_part(base) + "$VTFIXED";
  plexi_area* area = MSGOPENAREA(temp.c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
  if (area == nullptr) {
    con.print("Error creating %s database!  Aborting...\n", temp.c_str());
    return 1;
  }
  area->api->lock_area(area);

  read_lastread(base, con, &old);
  ScanCounts counts;
  std::vector<std::pair<uint64_t, uint32_t>> moved;  // old frame -> new frame
  bool rebuilt = rebuild(data, area, &counts, &moved, con);
  // The new area must be complete on disk before it replaces anything.
  if (area->api->close_area(area) != 0 && rebuilt) {
    con.put("Error writing message!  (Out of disk space?)\n");
    rebuilt = false;
  }
  if (!rebuilt) return 1;

  // The new area is put in order before it replaces the old one, so that
  // it is complete the moment it takes the area's name.
  std::string temp_data = area_file(temp, ".vtd"), temp_index = area_file(temp, ".vti");
  std::string temp_lastread = temp + ".vtl";
  std::vector<uint32_t> order;
  std::map<uint64_t, uint32_t> number_of;  // old frame -> new message number
  bool sorted = sort_and_rethread(temp_data, temp_index, &order, [&](mb::vtbase& b) {
    std::map<uint32_t, uint32_t> new_number;
    for (size_t i = 0; i < order.size(); ++i) new_number[order[i]] = uint32_t(i + 1);
    for (const auto& [from, to] : moved) number_of[from] = new_number[to];
    if (!old.have_header) return;
    // The sysop's limits and the reserved bytes stay as the old area had them.
    b.max_msg = old.base.max_msg;
    b.skip_msg = old.base.skip_msg;
    b.keep_days = old.base.keep_days;
    b.reserved2 = old.base.reserved2;
    b.reserved1 = uint16_t((old.base.reserved1 & ~1u) | (b.reserved1 & 1u));  // bit 0: the library's
    // The high-water mark names a message: it follows that message to its
    // new number. When it cannot be found, every message counts as scanned
    // (all copies are marked exported).
    b.high_water = 0;
    if (old.base.high_water != 0) {
      b.high_water = b.num_msg;
      uint32_t hw = old.base.high_water;
      if (old.have_index && hw <= old.index.size() && hw < old.base.num_msg) {
        auto it = number_of.find(old.index[hw - 1].ofs);
        if (it != number_of.end()) b.high_water = it->second;
      }
    }
  }, con);
  if (!sorted) return 1;

  // Each user's last-read id becomes the new number of that message, which
  // after the rethreading is also its new unique id.
  bool have_table = old.have_index && old.have_lastread;
  if (have_table) {
    con.put("Rewriting lastread pointers...\n");
    std::vector<uint8_t> raw(old.lastread.size() * 4);
    for (size_t i = 0; i < old.lastread.size(); ++i) {
      uint32_t uid = old.lastread[i], now = 0;
      if (uid != 0) {
        auto rec = std::find_if(old.index.begin(), old.index.end(),
                                [&](const mb::vtidx& x) { return x.umsgid == uid; });
        if (rec != old.index.end()) {
          auto it = number_of.find(rec->ofs);
          if (it != number_of.end()) now = it->second;
        }
      }
      put_u32(raw, i * 4, now);
    }
    plat::File f;
    if (!f.open(temp_lastread, plat::OpenMode::kTruncate).ok()) {
      con.print("Error opening %s for write!\n", temp_lastread.c_str());
      have_table = false;
    } else if (!f.write_at(0, raw).ok() || !f.sync().ok() || !f.close().ok()) {
      con.print("Error writing to %s!\n", temp_lastread.c_str());
      have_table = false;
    }
  }

  // The old files are kept under .xxd/.xxi/.xxl and the new ones take the
  // area's names, each in one rename that replaces the old file. The data
  // file goes first and is held for exclusive use across the swap (the lock
  // goes with the file): programs waiting to open the area meet the new
  // files only when all are in place, and a repair stopped half-way leaves
  // the new data file beside an old index, which the library rebuilds from
  // the new file's sound chain. A step that fails undoes the ones before,
  // so the area is either the old one or the new one.
  std::string index_name = area_file(base, ".vti"), lastread_name = area_file(base, ".vtl");
  bool index_existed = plat::exists(index_name), lastread_existed = plat::exists(lastread_name);
  if (!index_existed) index_name = base + ".vti";
  if (!lastread_existed) lastread_name = base + ".vtl";
  std::string xxd = base + ".xxd", xxi = base + ".xxi", xxl = base + ".xxl";
  // New files are as shared as the ones they replace.
  plat::copy_mode_and_group(data_name, temp_data);
  plat::copy_mode_and_group(index_existed ? index_name : data_name, temp_index);
  if (have_table) plat::copy_mode_and_group(lastread_existed ? lastread_name : data_name, temp_lastread);
  plat::File new_data;
  if (!new_data.open(temp_data, plat::OpenMode::kRead).ok() ||
      !new_data.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok()) {
    con.print("Error opening `%s' for read!\n", temp_data.c_str());
    return 1;
  }

  keep_aside(data_name, xxd);
  if (!plat::rename_file(temp_data, data_name).ok()) {
    con.print("Can't rename data file %s to %s\n", temp_data.c_str(), data_name.c_str());
    if (!plat::exists(data_name)) plat::rename_file(xxd, data_name);
    return 1;
  }
  if (index_existed) keep_aside(index_name, xxi);
  if (!plat::rename_file(temp_index, index_name).ok()) {
    con.print("Can't rename index file %s to %s\n", temp_index.c_str(), index_name.c_str());
    if (index_existed && !plat::exists(index_name)) plat::rename_file(xxi, index_name);
    plat::rename_file(xxd, data_name);
    return 1;
  }
  if (lastread_existed) keep_aside(lastread_name, xxl);
  bool lastread_ok = have_table ? plat::rename_file(temp_lastread, lastread_name).ok()
                                : !lastread_existed || plat::remove_file(lastread_name).ok() ||
                                      !plat::exists(lastread_name);
  if (!lastread_ok) {
    con.print("Error opening %s for write!\n", lastread_name.c_str());
    if (lastread_existed && !plat::exists(lastread_name)) plat::rename_file(xxl, lastread_name);
    give_back(index_name, xxi, index_existed);
    plat::rename_file(xxd, data_name);
    return 1;
  }
  // Programs that waited for the old data file find the new one by its
  // name once this lets go of both.
  data.close();
  new_data.close();
  if (auto left = plat::find_case_blind(temp_lastread)) plat::remove_file(*left);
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
