#include "tools/vtpack/vtpack.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>
#include <new>

#include "common/files.h"
#include "common/stamp.h"
#include "common/text.h"
#include "msgbase/format/area_records.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "tools/vtpack/hollin.h"

namespace tools {

namespace {

constexpr const char* kRunVtinfo = "\a  Err!  Run VTINFO!";
constexpr const char* kCantWrite = "\a  Err!  Can't write to disk!";
constexpr size_t kHdr = mb::vthdr::kEncodedSize;
// Frames are read through a window and written through a buffer of this
// size: an area's chain is nearly always in file order, so both sides see
// long sequential runs instead of two system calls per message.
constexpr size_t kCopyBuffer = 256 * 1024;

// Reads the old data file at arbitrary offsets through one window.
class WindowReader {
 public:
  explicit WindowReader(const plat::File& f) : f_(f), buf_(kCopyBuffer) {}

  // Copies up to n bytes at `off` into `out`; fewer only at the end of the file.
  size_t read(uint64_t off, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
      uint64_t at = off + done;
      if (at < start_ || at >= start_ + len_) {
        size_t got = 0;
        if (!f_.read_at(at, buf_, &got).ok() || got == 0) break;
        start_ = at;
        len_ = got;
      }
      size_t in = std::min<uint64_t>(n - done, start_ + len_ - at);
      std::memcpy(out + done, buf_.data() + (at - start_), in);
      done += in;
    }
    return done;
  }

 private:
  const plat::File& f_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
};

// Appends to the new data file through one buffer.
class BufferedWriter {
 public:
  BufferedWriter(plat::File& f, uint64_t pos) : f_(f), base_(pos) { buf_.reserve(kCopyBuffer); }

  bool write(const uint8_t* p, size_t n) {
    while (n > 0) {
      size_t room = kCopyBuffer - buf_.size();
      size_t in = std::min(room, n);
      buf_.insert(buf_.end(), p, p + in);
      p += in;
      n -= in;
      if (buf_.size() == kCopyBuffer && !flush()) return false;
    }
    return true;
  }

  bool flush() {
    if (buf_.empty()) return true;
    if (!f_.write_at(base_, buf_).ok()) return false;
    base_ += buf_.size();
    buf_.clear();
    return true;
  }

  uint64_t pos() const { return base_ + buf_.size(); }

 private:
  plat::File& f_;
  uint64_t base_;
  std::vector<uint8_t> buf_;
};

// The date a message is aged by: the arrival date when its year is set.
uint32_t age_date(const msg_header& m) {
  return (m.date_arrived >> 9 & 0x7f) != 0 ? m.date_arrived : m.date_written;
}

struct Limits {
  uint64_t num_msg, skip, max;
  bool by_age = false;
  uint32_t cutoff = 0;  // stamp; messages dated earlier are aged
};

// keep_days is unsigned: 0 means no limit, and a cutoff before 1970 (any
// value from about 20,000 days on, 32,768 and above included) ages nothing.
Limits limits_of(const mb::vtbase& b, int64_t now) {
  Limits l{b.num_msg, b.skip_msg, b.max_msg};
  if (b.keep_days != 0) {
    int64_t t = now - int64_t(b.keep_days) * 86400;
    if (t > 0 && t <= now) {
      stamp s = stamp_from_time(std::time_t(t));
      l.by_age = true;
      l.cutoff = uint32_t(s.date) | uint32_t(s.time) << 16;
    }
  }
  return l;
}

enum class Walk { kOk, kDamaged, kWriteError };

struct WalkResult {
  Walk status = Walk::kOk;
  uint32_t walked = 0;  // k
  std::vector<mb::vtidx> kept;
  uint32_t last_written = 0;
  uint32_t removed_to_mark = 0;  // removed messages among those up to the high-water mark
};

// Copies the kept messages of the chain into `out` (with none, only checks
// the chain). Refuses (kDamaged) any chain that the diagnostic dump would
// call broken, so that no message that the repair tool could still recover
// is packed away.
WalkResult walk_and_copy(const mb::vtbase& old, const std::vector<mb::vtidx>& index,
                         const Limits& lim, WindowReader& in, BufferedWriter* out, Console& con) {
  WalkResult r;
  std::vector<uint8_t> body;
  std::array<uint8_t, kHdr> raw{};
  std::array<uint8_t, mb::kMsgHeaderSize> mraw{};
  uint32_t off = old.begin_frame, prev = 0;
  for (;;) {
    if (r.walked >= lim.num_msg) return r.status = Walk::kDamaged, r;  // more frames than num_msg
    if (in.read(off, raw.data(), kHdr) < kHdr) return r.status = Walk::kDamaged, r;
    mb::vthdr h;
    mb::decode(raw, &h);
    uint64_t frame_end = uint64_t(off) + kHdr + h.frame_length;
    bool sound = h.id == mb::VTHDR_ID && h.prev_frame == prev && off < old.end_frame &&
                 h.next_frame != off && h.type == mb::FRAME_STORED &&
                 uint64_t(h.clen) + mb::kMsgHeaderSize <= h.msg_length &&
                 h.msg_length <= h.frame_length && frame_end <= old.end_frame &&
                 !(h.next_frame > off && frame_end > h.next_frame) &&
                 (h.next_frame != 0 || off == old.last_frame) &&
                 index[r.walked].ofs == off;  // a wrong record would give the wrong id
    if (!sound) return r.status = Walk::kDamaged, r;

    uint64_t k = r.walked;
    bool aged = false;
    if (lim.by_age) {
      if (in.read(uint64_t(off) + kHdr, mraw.data(), mraw.size()) < mraw.size())
        return r.status = Walk::kDamaged, r;
      msg_header m;
      mb::decode(mraw, &m);
      aged = mb::stamp_compare(age_date(m), lim.cutoff) < 0;
    }
    bool by_count = lim.max != 0 && int64_t(k) < int64_t(lim.num_msg - lim.max + lim.skip);
    bool removed = k >= lim.skip && (by_count || aged);

    if (!removed && out != nullptr) {
      uint64_t wpos = out->pos();
      mb::vthdr nh = h;
      nh.prev_frame = r.last_written;
      nh.next_frame = uint32_t(wpos + kHdr + h.msg_length);  // the last one is set to 0 later
      nh.frame_length = h.msg_length;
      std::array<uint8_t, kHdr> nraw{};
      mb::encode(nh, nraw);
      body.resize(h.msg_length);
      if (in.read(uint64_t(off) + kHdr, body.data(), body.size()) < body.size())
        return r.status = Walk::kDamaged, r;
      if (!out->write(nraw.data(), nraw.size()) || !out->write(body.data(), body.size()))
        return r.status = Walk::kWriteError, r;
      mb::vtidx x = index[k];
      x.ofs = uint32_t(wpos);
      r.kept.push_back(x);
      r.last_written = uint32_t(wpos);

    }
    if (removed && k < old.high_water) ++r.removed_to_mark;
    ++r.walked;
    if (con.tty && out != nullptr && r.walked % 10 == 0) {
      con.print("\b\b\b\b\b%5" PRIu32, r.walked);
      con.flush();
    }
    if (h.next_frame == 0) break;
    prev = off;
    off = h.next_frame;
  }
  // A chain that ends before num_msg frames has lost its link to messages
  // that are still in the file; packing would throw them away.
  if (r.walked != lim.num_msg) r.status = Walk::kDamaged;
  return r;
}

// The index as written back: the kept records first, then (as moving each
// removed record out would leave them) the records of messages not walked,
// then copies of the last record, num_msg records in all.
std::vector<uint8_t> index_bytes(const std::vector<mb::vtidx>& old, const WalkResult& r) {
  std::vector<mb::vtidx> out = r.kept;
  for (size_t i = r.walked; i < old.size(); ++i) out.push_back(old[i]);
  while (out.size() < old.size()) out.push_back(old.back());
  std::vector<uint8_t> bytes(out.size() * mb::vtidx::kEncodedSize);
  for (size_t i = 0; i < out.size(); ++i)
    mb::encode(out[i], std::span<uint8_t, mb::vtidx::kEncodedSize>(
                           bytes.data() + i * mb::vtidx::kEncodedSize, mb::vtidx::kEncodedSize));
  return bytes;
}

// The one-byte lock at offset 0, which is also the library's area lock: held
// only for a moment by the library's writers and by vtset, so it is waited
// for as they wait for it. The data file is open for reading only, which
// allows a shared range lock; that conflicts with the area lock all the same.
bool lock_byte(plat::File& f, plat::OpenMode mode) {
  auto kind = mode == plat::OpenMode::kRead ? plat::LockKind::kShared : plat::LockKind::kExclusive;
  for (int waited = 0; waited < 10000; waited += 20) {
    if (f.lock_range(0, 1, kind, plat::LockWait::kNoWait).ok()) return true;
    plat::sleep_ms(20);
  }
  return false;
}

// The first `count` records of an index file; false when it holds fewer.
bool read_index(const plat::File& f, uint32_t count, std::vector<mb::vtidx>* idx) {
  uint64_t size = 0;
  if (!f.size(&size).ok() || size < uint64_t(count) * mb::vtidx::kEncodedSize) return false;
  std::vector<uint8_t> bytes(uint64_t(count) * mb::vtidx::kEncodedSize);
  if (!f.read_exact_at(0, bytes).ok()) return false;
  idx->resize(count);
  for (size_t i = 0; i < idx->size(); ++i)
    mb::decode(std::span<const uint8_t>(bytes).subspan(i * mb::vtidx::kEncodedSize), &(*idx)[i]);
  return true;
}

// Whether the chain of `data` is whole with `index` as its index.
bool chain_agrees(const plat::File& data, const mb::vtbase& b, const plat::File& index,
                  Console& con) {
  std::vector<mb::vtidx> idx;
  if (!read_index(index, b.num_msg, &idx)) return false;
  if (b.begin_frame == 0) return b.num_msg == 0;
  WindowReader reader(data);
  Limits all{b.num_msg, 0, 0};
  return walk_and_copy(b, idx, all, reader, nullptr, con).status == Walk::kOk;
}

// A pack killed between its two renames leaves the new data file beside the
// old index, with the new index still under its temporary name (and no new
// data file under its own). When the chain agrees with that index and not
// with the one in place, the switch is finished here; true when it was.
bool finish_interrupted_switch(const plat::File& data, const plat::File& index,
                               const std::string& index_name, const std::string& index_temp,
                               const std::string& data_temp, Console& con) {
  if (!file_exists(index_temp) || file_exists(data_temp)) return false;
  std::array<uint8_t, mb::vtbase::kEncodedSize> raw{};
  mb::vtbase b;
  if (!data.read_exact_at(0, raw).ok() || mb::decode(raw, &b) != mb::Status::kOk) return false;
  if (chain_agrees(data, b, index, con)) return false;
  // Only a regular file is taken: a FIFO would block the open, a link could
  // name any file.
  plat::File fresh;
  if (!fresh.open(index_temp, plat::OpenMode::kReadRegular).ok() ||
      !chain_agrees(data, b, fresh, con))
    return false;
  return plat::rename_file(index_temp, index_name).ok();
}

bool open_exclusive(const std::string& name, plat::OpenMode mode, plat::File* f) {
  if (!f->open(name, mode).ok()) return false;
  if (!f->lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok()) {
    f->close();
    return false;
  }
  return true;
}

}  // namespace

PackResult pack_area(const std::string& base, int64_t now, Console& con, PackTotals* totals) {
  con.print("Packing %-22s -      ", base.c_str());
  std::string data_name = area_file(base, ".vtd");
  std::string index_name = area_file(base, ".vti");
  std::string temp_name = base + ".~~~";
  std::string index_temp = base + ".~~i";
  plat::File data, index, temp;
  for (int tries = 0;; ++tries) {
    for (auto [name, file, mode] : {std::tuple{&data_name, &data, plat::OpenMode::kRead},
                                    std::tuple{&index_name, &index, plat::OpenMode::kReadWrite}}) {
      if (!open_exclusive(*name, mode, file) || !lock_byte(*file, mode)) {
        con.print("Error opening `%s'!\n", name->c_str());
        return PackResult::kFailed;
      }
    }
    // Another pack or a repair may have renamed new files into place while
    // we waited: packing the old ones would throw away what was written to
    // the new ones since. An index renamed into place here is opened anew.
    if (plat::still_named(data, data_name) && plat::still_named(index, index_name) &&
        !finish_interrupted_switch(data, index, index_name, index_temp, temp_name, con))
      break;
    data.close();
    index.close();
    if (tries == 10) {
      con.print("Error opening `%s'!\n", data_name.c_str());
      return PackResult::kFailed;
    }
    data_name = area_file(base, ".vtd");
    index_name = area_file(base, ".vti");
  }
  if (!open_exclusive(temp_name, plat::OpenMode::kTruncate, &temp)) {
    con.print("Error opening `%s'!\n", temp_name.c_str());
    return PackResult::kFailed;
  }

  auto fail = [&](const char* why) {
    con.put(why);
    con.put("\n");
    temp.close();
    plat::remove_file(temp_name);
    return PackResult::kFailed;
  };

  std::array<uint8_t, mb::vtbase::kEncodedSize> raw{};
  mb::vtbase old;
  if (!data.read_exact_at(0, raw).ok() || mb::decode(raw, &old) != mb::Status::kOk)
    return fail(kRunVtinfo);
  mb::vtbase nb = old;
  nb.len = mb::vtbase::kEncodedSize;
  nb.begin_frame = mb::vtbase::kEncodedSize;
  nb.last_frame = nb.free_frame = nb.last_free_fr = 0;
  nb.end_frame = mb::vtbase::kEncodedSize;
  std::array<uint8_t, mb::vtbase::kEncodedSize> nraw{};
  mb::encode(nb, nraw);
  if (!temp.write_at(0, nraw).ok()) return fail(kCantWrite);

  std::vector<mb::vtidx> idx;
  try {
    if (!read_index(index, old.num_msg, &idx)) return fail("\a  Err!  Can't read index!");
  } catch (const std::bad_alloc&) {
    temp.close();
    plat::remove_file(temp_name);
    con.put("\aRan out of memory!\n");
    return PackResult::kNoMemory;
  }

  WalkResult walk;
  if (old.begin_frame == 0) {
    // An empty chain with messages counted is a broken header, not an empty area.
    if (old.num_msg != 0) return fail(kRunVtinfo);
    con.put(" - ");
    nb.begin_frame = 0;
  } else {
    WindowReader reader(data);
    BufferedWriter writer(temp, mb::vtbase::kEncodedSize);
    walk = walk_and_copy(old, idx, limits_of(old, now), reader, &writer, con);
    if (walk.status == Walk::kDamaged) return fail(kRunVtinfo);
    if (walk.status == Walk::kWriteError || !writer.flush()) {
      con.put("\nError on write!  (Out of disk space?)\n");
      return fail("");
    }
    con.print("%s%5" PRIu32 " - ", con.tty ? "\b\b\b\b\b" : "", walk.walked);
    uint32_t kept = uint32_t(walk.kept.size());
    nb.num_msg = nb.high_msg = kept;
    // The mark names a message number: it moves down with the messages
    // behind the removed ones, so that it stays on the last scanned message
    // kept and no unscanned one falls below it.
    nb.high_water = old.high_water - walk.removed_to_mark;
    nb.end_frame = uint32_t(writer.pos());
    nb.last_frame = kept ? walk.last_written : 0;
    if (kept == 0) nb.begin_frame = 0;
    std::array<uint8_t, 4> zero{};
    if (kept && !temp.write_at(uint64_t(walk.last_written) + 4, zero).ok())
      return fail(kCantWrite);
  }
  mb::encode(nb, nraw);
  // The new data file stays open, and held for exclusive use, until both
  // new files have their names: a program that opens the area in between
  // waits for it, instead of meeting the new data file with the old index.
  if (!temp.write_at(0, nraw).ok() || !temp.sync().ok()) return fail(kCantWrite);
  // The new files are as shared as the ones they replace (a failure to give
  // the group is not worth the pack).
  plat::copy_mode_and_group(data_name, temp_name);

  // The new index is written in full beside the old one too, so that every
  // write that can fail is done before the area changes; then each new file
  // takes its old one's name in one step, the data file first. Programs
  // waiting to open the area meet the new files once this lets go of them
  // (the old data file and the new one are closed at the return).
  std::vector<uint8_t> ibytes;
  if (!idx.empty()) {
    ibytes = index_bytes(idx, walk);
    plat::File itemp;
    if (!open_exclusive(index_temp, plat::OpenMode::kTruncate, &itemp) ||
        !itemp.write_at(0, ibytes).ok() || !itemp.sync().ok() || !itemp.close().ok()) {
      plat::remove_file(index_temp);
      return fail(kCantWrite);
    }
    plat::copy_mode_and_group(index_name, index_temp);
  }
  uint64_t old_size = 0, new_size = 0;
  data.size(&old_size);
  plat::FileInfo info;
  if (plat::stat_path(temp_name, &info).ok()) new_size = info.size;
  if (!plat::rename_file(temp_name, data_name).ok()) {
    plat::remove_file(index_temp);
    return fail(kCantWrite);
  }
  if (!idx.empty() && !plat::rename_file(index_temp, index_name).ok()) {
    plat::remove_file(index_temp);
    // The data file is already the new one: its index must follow.
    if (!index.write_at(0, ibytes).ok() || !index.truncate(ibytes.size()).ok()) {
      con.print("%s  Run VTREIDX!\n", kCantWrite);
      return PackResult::kFailed;
    }
  }
  con.print("Old=%7" PRId64 "; New=%7" PRId64 "\n", int64_t(old_size), int64_t(new_size));
  totals->old_size += int64_t(old_size);
  totals->new_size += int64_t(new_size);
  return PackResult::kOk;
}

namespace {

// A stop signal (Ctrl-C, the end of a session) is taken between areas, so
// that no area is left between its old files and its new ones.
bool stopped(Console& con) {
  const int sig = plat::stop_signal();
  if (sig == 0) return false;
  con.print("\nStopped by %s; the areas not yet packed are left as they are.\n",
            plat::signal_name(sig).c_str());
  return true;
}

bool contains_vtd(const std::string& name) {
  for (size_t i = 0; i + 4 <= name.size(); ++i)
    if (text_compare(std::string_view(name).substr(i, 4), ".vtd") == 0) return true;
  return false;
}

// Form 1: every data file the wildcard matches, in the reverse of the
// directory's order. Returns the exit status.
int pack_wildcard(const std::string& pattern, Console& con) {
  std::string dir = dir_part(pattern);
  std::vector<plat::FileInfo> found;
  plat::list_dir(dir.empty() ? "." : dir, std::string_view(pattern).substr(dir.size()), &found);
  std::vector<std::string> names;
  for (const auto& e : found)
    if (!e.is_dir) names.insert(names.begin(), dir + e.name);
  if (names.empty()) {
    con.print("Filename `%s' not found!\n", pattern.c_str());
    return 0;
  }
  PackTotals totals;
  bool failed = false;
  for (const auto& name : names) {
    if (stopped(con)) return 1;
    PackResult r = pack_area(cut_extension(name), plat::now_seconds(), con, &totals);
    if (r == PackResult::kNoMemory) return 1;
    failed |= r != PackResult::kOk;
  }
  con.print("\nOriginal size=%" PRId64 ".  Packed size=%" PRId64 ".\n", totals.old_size,
            totals.new_size);
  return failed ? 1 : 0;
}

bool selected(const std::string& key, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return true;
  for (const auto& w : wanted)
    if (text_compare(key, w) == 0) return true;
  return false;
}

// Form 2: the own-format areas of a Hollin 2.x or 3.x area file.
int pack_hollin(const std::string& file, const std::vector<std::string>& wanted, Console& con) {
  std::vector<HollinArea> areas;
  bool damaged = false;
  bool v2 = read_hollin2(file, &areas);
  if (!v2) {
    uint64_t where = 0;
    HollinResult r = read_hollin3(file, &areas, &where);
    if (r == HollinResult::kCannotOpen) {
      con.print("Error opening area database `%s' for read!\n", file.c_str());
      return 1;
    }
    if (r == HollinResult::kDamaged) {
      con.print("Area database `%s.dat' is damaged at offset %" PRIu64 "!\n", file.c_str(),
                where);
      damaged = true;
    }
  }
  PackTotals totals;
  bool failed = damaged;
  for (const auto& a : areas) {
    if (!a.own_format || !selected(v2 ? a.path : a.name, wanted)) continue;
    if (stopped(con)) return 1;
    PackResult r = pack_area(a.path, plat::now_seconds(), con, &totals);
    if (r == PackResult::kNoMemory) return 1;
    failed |= r != PackResult::kOk;
  }
  con.print("\nOriginal size=%" PRId64 ".  Packed size=%" PRId64 ".\n", totals.old_size,
            totals.new_size);
  return failed ? 1 : 0;
}

}  // namespace

int vtpack_main(const std::vector<std::string>& args, Console& con) {
  con.put("\nVTPACK  Vortel Database Pack Utility; Version 1.11\n\n");
  if (args.empty()) {
    con.put(
        "Format 1:\n\n  VTPACK <filespec>\n\n        This instructs VTPACK to process all of "
        "the specified\n        .VTD areas, as given by a wildcard.\n\n        ie. VTPACK "
        "D:\\MSG\\*.VTD\n\nFormat 2:\n\n  VTPACK <hoarea> [area1 area2 ... arean]\n\n        This "
        "instructs VTPACK to read a Hollin-style area data file and to\n        process the "
        "areas within.  For Hollin 2.x, specify the name and path of\n        your AREA.DAT "
        "file.  For Hollin 3.x, specify the name and path (but no\n        extension) of your "
        "HOAREA database. By default, all areas are\n        processed.  To process only "
        "selected areas, list the names of those\n        areas on the command line, after the "
        "name of your area data file.\n");
    return 1;
  }
  std::string name = args[0];
  // A bare base path (no extension in its last component) names one area.
  std::string last = name.substr(dir_part(name).size());
  if (last.find('.') == std::string::npos && file_exists(name + ".vtd")) name += ".vtd";
  if (contains_vtd(name)) return pack_wildcard(name, con);
  return pack_hollin(args[0], std::vector<std::string>(args.begin() + 1, args.end()), con);
}

}  // namespace tools
