// The own indexed format: opening and creating areas, the area lock, and the
// operations that change an area. The write order of each change is what
// keeps an area sound when the process is killed half-way; docs/msgbase.md
// ("How the library writes") gives the rules, recover() (own_recover.cc)
// the repair.
#include "own_area.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/le.h"
#include "msgbase/format/msg_header.h"
#include "own_message.h"

namespace plexi::own {

namespace {

constexpr int kLockStepMs = 20;

void check(const plat::Status& st) {
  if (!st.ok()) throw Error(code_from_errno(st.err), st.message());
}

uint32_t align4(uint64_t v) { return static_cast<uint32_t>((v + 3) & ~uint64_t{3}); }

bool lock_busy(int err) { return err == EAGAIN || err == EACCES || err == EWOULDBLOCK; }

}  // namespace

int lock_wait_ms = 10000;

uint32_t index_hash(const msg_header& h) {
  char name[sizeof h.to_name + 1];
  std::memcpy(name, h.to_name, sizeof h.to_name);
  name[sizeof h.to_name] = '\0';
  uint32_t hash = VORTELHASH(name);
  if (h.attr & ATTR_READ) hash |= mb::HASH_READ_BIT;
  return hash;
}

// ------------------------------------------------------------ open, close

std::unique_ptr<Area> OwnArea::open(const std::string& base_path, int mode) {
  std::unique_ptr<OwnArea> a(new OwnArea);
  a->base_path_ = base_path;
  if (!a->open_files(mode)) return nullptr;
  const std::string& vtd_path = a->vtd_path_;

  // A data file shorter than its base header was cut while it was being
  // made (a kill or a full disk at its first write): it holds no message,
  // and opened to be written it is made anew.
  constexpr uint64_t kUnmade = mb::vtbase::kEncodedSize;
  uint64_t size = 0;
  check(a->vtd_.size(&size));
  if (mode == PLEXI_CREATE || (mode == PLEXI_OPEN_OR_CREATE && size < kUnmade)) {
    a->take_lock();
    a->depth_ = 1;
    try {
      // Another opener may have created it while we waited for the lock.
      check(a->vtd_.size(&size));
      if (mode == PLEXI_CREATE || size < kUnmade)
        a->create_files(base_path);
      else
        a->refresh();
    } catch (...) {
      a->abandon();
      throw;
    }
    a->release();
    return a;
  }
  if (size == 0) throw Error(PLEXI_EDAMAGED, vtd_path + ": empty data file");

  // Take the lock briefly, so that an area left half-updated by a killed
  // writer is repaired now; when another program holds it, read what is
  // committed.
  if (!a->read_only_ && a->try_lock()) {
    a->hold_and_refresh();
    a->release();
  } else {
    a->read_committed();
  }
  return a;
}

// Opens the data and index files by their paths and takes the shared flock
// on the data file, waiting for it as for the area lock. A pack or repair
// that held the file meanwhile may have renamed a new one into place: the
// flock is taken on what was opened, so the path is checked again after it
// and the files reopened until they agree. False (with fail()) on failure.
bool OwnArea::open_files(int mode) {
  plat::Status st;
  // A new area's three names are looked for in one reading of the directory.
  std::vector<std::optional<std::string>> names =
      plat::find_case_blind_all({base_path_ + ".vtd", base_path_ + ".vti", base_path_ + ".vtl"});
  bool renamed = false;  // a pack or repair put new files in place meanwhile
  for (int waited = 0;;) {
    std::optional<std::string> found =
        renamed ? plat::find_case_blind(base_path_ + ".vtd") : names[0];
    if (!found && mode == PLEXI_OPEN) {
      fail(PLEXI_ENOTFOUND);
      return false;
    }
    vtd_path_ = found.value_or(base_path_ + ".vtd");
    read_only_ = false;
    st = vtd_.open(vtd_path_, found ? plat::OpenMode::kReadWrite : plat::OpenMode::kCreate);
    if (!st.ok() && found && (st.err == EACCES || st.err == EROFS) && mode == PLEXI_OPEN) {
      st = vtd_.open(vtd_path_, plat::OpenMode::kRead);
      read_only_ = true;
    }
    if (!st.ok()) {
      fail(code_from_errno(st.err));
      return false;
    }
    // Held while the area is open: a tool that takes the data file for
    // exclusive use (pack, repair) keeps out until every opener is gone.
    for (;; waited += kLockStepMs) {
      st = vtd_.lock(plat::LockKind::kShared, plat::LockWait::kNoWait);
      if (st.ok()) break;
      if (!lock_busy(st.err) || waited >= lock_wait_ms) {
        vtd_.close();
        fail(lock_busy(st.err) ? PLEXI_ELOCKED : code_from_errno(st.err));
        return false;
      }
      plat::sleep_ms(kLockStepMs);
    }
    if (plat::still_named(vtd_, vtd_path_)) break;
    renamed = true;
    vtd_.close();
    if (waited >= lock_wait_ms) {
      fail(PLEXI_ELOCKED);
      return false;
    }
    waited += kLockStepMs;
  }

  // An index or lastread file made beside an existing data file is as
  // shared as the data file.
  vti_path_ = base_path_ + ".vti";
  std::optional<std::string> vti_found = renamed ? plat::find_case_blind(vti_path_) : names[1];
  if (vti_found) vti_path_ = *vti_found;
  st = vti_.open(vti_path_, read_only_ ? plat::OpenMode::kRead : plat::OpenMode::kCreate);
  if (!st.ok()) {
    vtd_.close();
    fail(code_from_errno(st.err));
    return false;
  }
  if (!vti_found && !read_only_) plat::copy_mode_and_group(vtd_path_, vti_path_);
  if (!read_only_ && !(renamed ? plat::find_case_blind(base_path_ + ".vtl") : names[2])) {
    plat::File vtl;
    st = vtl.open(base_path_ + ".vtl", plat::OpenMode::kCreate);
    if (!st.ok()) {
      vti_.close();
      vtd_.close();
      fail(code_from_errno(st.err));
      return false;
    }
    plat::copy_mode_and_group(vtd_path_, base_path_ + ".vtl");
  }
  return true;
}

// True when the paths still name the files held open.
bool OwnArea::files_current() const {
  return plat::still_named(vtd_, vtd_path_) && plat::still_named(vti_, vti_path_);
}

// Closes the files (dropping every lock on them) and opens what the paths
// name now; the state is read anew before the next use.
void OwnArea::reopen_files() {
  vti_.close();
  vtd_.close();
  stale_ = true;
  tail_checked_ = false;
  if (!open_files(PLEXI_OPEN)) throw Error(_plexierr, base_path_ + ": area files went away");
}

// Takes the area lock when it is free now, on files the paths still name.
bool OwnArea::try_lock() {
  for (int tries = 0; tries < 10; ++tries) {
    plat::Status st = vtd_.lock_range(0, 1, plat::LockKind::kExclusive, plat::LockWait::kNoWait);
    if (!st.ok()) {
      if (!lock_busy(st.err)) check(st);
      return false;
    }
    if (files_current()) return true;
    vtd_.unlock_range(0, 1);
    reopen_files();
  }
  return false;
}

void OwnArea::create_files(const std::string& base_path) {
  free_appends();
  drop_window();
  // Only files that hold something are cut: a cut to nothing also makes
  // the filesystem write the file out at its close, which a new area's
  // empty files need not pay.
  for (plat::File* f : {&vtd_, &vti_}) {
    uint64_t size = 0;
    check(f->size(&size));
    if (size != 0) check(f->truncate(0));
  }
  base_ = mb::vtbase{};
  std::string shown = base_path.substr(0, base_.base.size() - 1);
  std::copy(shown.begin(), shown.end(), base_.base.begin());
  index_.clear();
  free_.clear();
  index_sorted_ = true;
  batch_ = false;
  index_dirty_from_ = SIZE_MAX;
  last_next_on_disk_ = 0;
  write_base();
  loaded_ = true;
  stale_ = false;
}

OwnArea::~OwnArea() {
  free_appends();
  set_holding(false);
}

int OwnArea::close() {
  int rc = 0;
  if (caller_locked_) {
    caller_locked_ = false;
    try {
      release();
    } catch (const Error& e) {
      fail(e.code);
      rc = -1;
    }
  }
  plat::Status a = vti_.close();
  plat::Status b = vtd_.close();
  if (rc == 0 && (!a.ok() || !b.ok())) {
    fail(code_from_errno(!a.ok() ? a.err : b.err));
    rc = -1;
  }
  return rc;
}

// ------------------------------------------------------------- the lock

void OwnArea::acquire() {
  if (depth_ > 0) {
    ++depth_;
    if (stale_) {
      try {
        refresh();
      } catch (...) {
        --depth_;
        throw;
      }
    }
    return;
  }
  take_lock();
  hold_and_refresh();
}

// The lock was just taken: it is held once from here, and the state is
// brought up to date; when that fails, the lock is given up again.
void OwnArea::hold_and_refresh() {
  depth_ = 1;
  try {
    refresh();
  } catch (...) {
    abandon();
    throw;
  }
}

// The area lock itself: a byte-range lock on byte 0 of the data file,
// waited for a while when another program holds it.
void OwnArea::take_lock() {
  if (read_only_) throw Error(PLEXI_EACCESS, base_path_ + ": read-only area");
  for (int waited = 0;; waited += kLockStepMs) {
    plat::Status st = vtd_.lock_range(0, 1, plat::LockKind::kExclusive, plat::LockWait::kNoWait);
    if (st.ok()) {
      // Whoever held the lock may have put new files in place of ours
      // (vtreidx a new index; a pack or repair new files while we waited
      // to open): writing into the old ones would lose the write.
      if (files_current()) return;
      vtd_.unlock_range(0, 1);
      reopen_files();
      continue;
    }
    if (!lock_busy(st.err)) check(st);
    if (waited >= lock_wait_ms) throw Error(PLEXI_ELOCKED, base_path_ + ": area locked");
    plat::sleep_ms(kLockStepMs);
  }
}

void OwnArea::release() {
  if (depth_ > 1) {
    --depth_;
    return;
  }
  try {
    if (!stale_) commit_pending();
    flush_appends();
  } catch (...) {
    abandon();
    throw;
  }
  free_appends();
  set_holding(false);
  depth_ = 0;
  drop_window();
  vtd_.unlock_range(0, 1);
}

void OwnArea::abandon() noexcept {
  stale_ = true;
  if (depth_ > 0 && --depth_ == 0) {
    // Nothing more is written: what is on disk is repaired by the next taker.
    batch_ = false;
    index_dirty_from_ = SIZE_MAX;
    free_appends();
    set_holding(false);
    drop_window();
    vtd_.unlock_range(0, 1);
  }
}

int OwnArea::lock() {
  if (caller_locked_) return 0;
  acquire();
  caller_locked_ = true;
  return 0;
}

int OwnArea::unlock() {
  if (!caller_locked_) return 0;
  caller_locked_ = false;
  release();
  return 0;
}

// -------------------------------------------------- pending-write control

void OwnArea::begin_update() {
  if (batch_) return;
  batch_ = true;
  write_base();
}

// Ends the run of predicted links: the last frame's next_frame becomes 0 on
// disk and the base header covers every frame written, so that the frames
// are walked as committed ones from here on.
void OwnArea::settle_tail() {
  if (last_next_on_disk_ != 0) {
    write_u32(base_.last_frame + 4, 0);
    last_next_on_disk_ = 0;
    write_base();
  }
}

void OwnArea::commit_pending() {
  flush_appends();  // the frames reach the file before anything counts them
  if (!batch_ && index_dirty_from_ == SIZE_MAX && last_next_on_disk_ == 0) return;
  if (last_next_on_disk_ != 0) {
    write_u32(base_.last_frame + 4, 0);
    last_next_on_disk_ = 0;
  }
  if (index_dirty_from_ != SIZE_MAX) write_index_from(index_dirty_from_);
  batch_ = false;
  write_base();
}

// ----------------------------------------------------------- file access

void OwnArea::write_base() {
  base_.reserved1 = static_cast<uint16_t>(batch_ ? (base_.reserved1 | kUpdateFlag)
                                                 : (base_.reserved1 & ~kUpdateFlag));
  std::array<uint8_t, 256> buf{};
  mb::encode(base_, buf);
  write_data(0, buf);
  disk_base_ = buf;
}

void OwnArea::write_u32(uint32_t at, uint32_t value) {
  uint8_t b[4];
  put_u32(b, 0, value);
  write_data(at, b);
}

void OwnArea::write_frame_header(uint32_t ofs, const mb::vthdr& h) {
  std::array<uint8_t, 28> b{};
  mb::encode(h, b);
  write_data(ofs, b);
}

mb::vthdr OwnArea::read_frame_header(uint32_t ofs, bool direct) const {
  std::array<uint8_t, 28> b{};
  size_t got = 0;
  if (ofs < mb::vtbase::kEncodedSize) throw Error(PLEXI_EBADMSG, "frame offset in the base header");
  if (!direct)
    read_data(ofs, b, &got);
  else if (read_held(ofs, b))
    got = b.size();
  else
    check(vtd_.read_at(ofs, b, &got));
  mb::vthdr h;
  if (got < b.size() || mb::decode(b, &h) != mb::Status::kOk)
    throw Error(PLEXI_EBADMSG, "no frame at offset " + std::to_string(ofs));
  return h;
}

void OwnArea::read_data(uint64_t at, std::span<uint8_t> out, size_t* got) const {
  if (read_held(at, out)) {
    *got = out.size();
    return;
  }
  constexpr size_t kWindow = 64 * 1024;
  if (depth_ == 0 || out.size() > kWindow) {
    check(vtd_.read_at(at, out, got));
    return;
  }
  if (at < window_at_ || at + out.size() > window_at_ + window_len_) {
    // A short window (the end of the file) is read again when asked past it.
    // Allocated once per lock and left uninitialised: only window_len_
    // bytes of it are ever read.
    if (!window_) window_.reset(new uint8_t[kWindow]);
    window_len_ = 0;
    size_t n = 0;
    plat::Status st = vtd_.read_at(at, std::span<uint8_t>(window_.get(), kWindow), &n);
    if (!st.ok()) drop_window();
    check(st);
    window_len_ = n;
    window_at_ = at;
  }
  size_t n = static_cast<size_t>(std::min<uint64_t>(out.size(), window_at_ + window_len_ - at));
  std::copy_n(window_.get() + (at - window_at_), n, out.begin());
  *got = n;
}

void OwnArea::write_data(uint64_t at, std::span<const uint8_t> bytes) {
  if (!appends_.empty()) {
    if (at >= appends_at_ && at + bytes.size() <= appends_at_ + appends_.size()) {
      // A link inside a held frame: changed where it is held.
      std::copy(bytes.begin(), bytes.end(), appends_.begin() + static_cast<long>(at - appends_at_));
      copy_into_window(at, bytes);
      return;
    }
    flush_appends();  // the file sees the writes in the order they were made
  }
  plat::Status st = vtd_.write_at(at, bytes);
  if (!st.ok()) drop_window();  // what reached the file is not known
  check(st);
  copy_into_window(at, bytes);
}

void OwnArea::copy_into_window(uint64_t at, std::span<const uint8_t> bytes) const {
  const uint64_t end = at + bytes.size(), wend = window_at_ + window_len_;
  if (window_len_ == 0 || end <= window_at_ || at >= wend) return;
  const uint64_t from = std::max(at, window_at_), to = std::min(end, wend);
  std::copy_n(bytes.begin() + static_cast<long>(from - at), to - from, window_.get() + (from - window_at_));
}

void OwnArea::drop_window() const {
  window_.reset();
  window_len_ = 0;
  window_at_ = 0;
}

namespace {
// A toss holds hundreds of areas at once. The held frames of all of them
// share one budget: each area holding may hold its share of it (at most
// kAppendMost), so with a thousand areas interleaved a write still carries
// a few messages, and a toss that writes one area at a time writes it in
// large writes; below kAppendLeast a hold would save too few writes, and
// the areas that find the budget taken write each frame at once.
constexpr size_t kAppendMost = 256 * 1024;
constexpr size_t kAppendLeast = 4 * 1024;
constexpr size_t kAppendBudget = 3u << 20;
size_t append_reserved = 0;
size_t append_holders = 0;

size_t append_share() {
  const size_t share = kAppendBudget / std::max<size_t>(append_holders, 1) / 1024 * 1024;
  return std::clamp(share, kAppendLeast, kAppendMost);
}
}  // namespace

void OwnArea::set_holding(bool on) {
  if (on == hold_appends_) return;
  hold_appends_ = on;
  if (on)
    ++append_holders;
  else
    --append_holders;
}

void OwnArea::append_data(uint64_t at, std::span<const uint8_t> bytes) {
  if (!appends_.empty() &&
      (at != appends_at_ + appends_.size() || appends_.size() + bytes.size() > held_room_))
    flush_appends();
  const size_t share = append_share();
  // The share changed with the number of areas holding: the room is taken
  // anew at that size.
  if (appends_.empty() && held_room_ != 0 && held_room_ != share) free_appends();
  if (held_room_ == 0 && append_reserved + share <= kAppendBudget) {
    appends_.reserve(share);
    held_room_ = share;
    append_reserved += share;
  }
  if (bytes.size() > held_room_) {
    write_data(at, bytes);
    return;
  }
  if (appends_.empty()) appends_at_ = at;
  appends_.insert(appends_.end(), bytes.begin(), bytes.end());
  copy_into_window(at, bytes);
}

// A read inside the held frames (a message read back or marked just after
// it was written) is served from them; one that reaches past their start
// from outside has them written first.
bool OwnArea::read_held(uint64_t at, std::span<uint8_t> out) const {
  if (appends_.empty() || at + out.size() <= appends_at_) return false;
  if (at >= appends_at_ && at + out.size() <= appends_at_ + appends_.size()) {
    std::copy_n(appends_.begin() + static_cast<long>(at - appends_at_), out.size(), out.begin());
    return true;
  }
  flush_appends();
  return false;
}

// Const: a reader may need the held bytes in the file first; writing them
// changes nothing the area shows.
void OwnArea::flush_appends() const {
  if (appends_.empty()) return;
  plat::Status st = const_cast<plat::File&>(vtd_).write_at(appends_at_, appends_);
  appends_.clear();
  if (!st.ok()) drop_window();
  check(st);
}

// Gives the held bytes' room back to the budget; what is held is written
// first when it can be (an area abandoned after a failed write may not).
void OwnArea::free_appends() noexcept {
  if (held_room_ == 0) return;
  try {
    flush_appends();
  } catch (...) {
    appends_.clear();
  }
  append_reserved -= held_room_;
  held_room_ = 0;
  std::vector<uint8_t>().swap(appends_);
}

void OwnArea::write_index_from(size_t first) {
  if (first < index_.size()) {
    std::vector<uint8_t> buf((index_.size() - first) * 12);
    for (size_t i = first; i < index_.size(); ++i)
      mb::encode(index_[i], std::span<uint8_t, 12>(buf.data() + (i - first) * 12, 12));
    check(vti_.write_at(static_cast<uint64_t>(first) * 12, buf));
  }
  index_dirty_from_ = SIZE_MAX;
}

// ------------------------------------------------------ loading the state

void OwnArea::refresh() {
  drop_window();
  std::array<uint8_t, 256> bytes{};
  size_t got = 0;
  check(vtd_.read_at(0, bytes, &got));
  if (got < bytes.size()) throw Error(PLEXI_EDAMAGED, base_path_ + ": short base header");
  bool need_recovery = false;
  if (!loaded_ || stale_ || bytes != disk_base_) {
    disk_base_ = bytes;
    need_recovery = !load();
  }
  stale_ = false;
  batch_ = false;
  tail_checked_ = false;
  index_dirty_from_ = SIZE_MAX;
  last_next_on_disk_ = 0;
  if (!need_recovery && base_.last_frame != mb::NULL_FRAME) {
    // A writer killed between linking a new frame and writing the base
    // header leaves the last frame pointing on.
    try {
      need_recovery = read_frame_header(base_.last_frame, true).next_frame != mb::NULL_FRAME;
    } catch (const Error&) {
      need_recovery = true;
    }
  }
  if (need_recovery) recover(true);
}

// Reads what another program has committed, without the lock (it holds it).
void OwnArea::read_committed() {
  std::array<uint8_t, 256> bytes{};
  size_t got = 0;
  check(vtd_.read_at(0, bytes, &got));
  if (got < bytes.size()) throw Error(PLEXI_EDAMAGED, base_path_ + ": short base header");
  disk_base_ = bytes;
  if (!load()) recover(false);
  stale_ = true;  // whoever holds the lock may be changing it: reload when we take it
}

bool OwnArea::load() {
  mb::vtbase b;
  if (mb::decode(disk_base_, &b) != mb::Status::kOk)
    throw Error(PLEXI_EDAMAGED, base_path_ + ": bad base header");
  base_ = b;
  loaded_ = true;
  bool sound = !(b.reserved1 & kUpdateFlag) && b.high_msg == b.num_msg;

  // The index.
  index_.clear();
  uint64_t vti_size = 0;
  check(vti_.size(&vti_size));
  if (vti_size < static_cast<uint64_t>(b.num_msg) * 12) {
    sound = false;
  } else if (b.num_msg > 0) {
    std::vector<uint8_t> raw(static_cast<size_t>(b.num_msg) * 12);
    check(vti_.read_exact_at(0, raw));
    index_.resize(b.num_msg);
    for (size_t i = 0; i < index_.size(); ++i)
      mb::decode(std::span<const uint8_t>(raw.data() + i * 12, 12), &index_[i]);
    if (index_.front().ofs != b.begin_frame || index_.back().ofs != b.last_frame) sound = false;
  } else if (b.begin_frame != mb::NULL_FRAME || b.last_frame != mb::NULL_FRAME) {
    sound = false;
  }
  index_sorted_ = std::is_sorted(index_.begin(), index_.end(),
                                 [](const mb::vtidx& x, const mb::vtidx& y) {
                                   return x.umsgid < y.umsgid;
                                 });

  // The free chain.
  free_.clear();
  uint32_t prev = 0;
  for (uint32_t cur = b.free_frame; cur != mb::NULL_FRAME && sound;) {
    mb::vthdr h;
    try {
      h = read_frame_header(cur);
    } catch (const Error&) {
      sound = false;
      break;
    }
    if (h.type != mb::FRAME_FREE || h.prev_frame != prev || cur >= b.end_frame ||
        free_.size() > b.end_frame / 28) {
      sound = false;
      break;
    }
    free_.push_back({cur, h.frame_length});
    prev = cur;
    cur = h.next_frame;
  }
  if (sound && prev != b.last_free_fr) sound = false;
  return sound;
}

// ------------------------------------------------------- reading messages

mb::vthdr OwnArea::frame_of(uint32_t msgn, uint32_t* ofs, std::string* prefix) {
  if (msgn == 0 || msgn > index_.size())
    throw Error(PLEXI_ENOTFOUND, "no message " + std::to_string(msgn));
  *ofs = index_[msgn - 1].ofs;
  mb::vthdr h;
  if (prefix == nullptr) {
    h = read_frame_header(*ofs);
  } else {
    // One read brings the frame header and, for most messages, the whole
    // body, so that reading the message needs no further system call. It
    // goes straight into the prefix: a buffer of its own cost an allocation
    // per message.
    if (*ofs < mb::vtbase::kEncodedSize) throw Error(PLEXI_EBADMSG, "frame offset in the base header");
    prefix->resize(kPrefixBytes);
    size_t got = 0;
    read_data(*ofs, std::span<uint8_t>(reinterpret_cast<uint8_t*>(prefix->data()), prefix->size()), &got);
    if (got < 28 || mb::decode(std::span<const uint8_t>(
                                   reinterpret_cast<const uint8_t*>(prefix->data()), 28), &h) !=
                        mb::Status::kOk)
      throw Error(PLEXI_EBADMSG, "no frame at offset " + std::to_string(*ofs));
    prefix->resize(std::min<size_t>(got, 28 + size_t{h.msg_length}));
    prefix->erase(0, 28);
  }
  if (h.type != mb::FRAME_STORED || h.msg_length > h.frame_length ||
      h.msg_length < mb::kMsgHeaderSize || h.clen > h.msg_length - mb::kMsgHeaderSize)
    throw Error(PLEXI_EBADMSG, "damaged frame of message " + std::to_string(msgn));
  return h;
}

void OwnArea::read_body(uint32_t frame, uint32_t at, uint32_t len, char* out) {
  if (len == 0) return;
  std::span<uint8_t> to(reinterpret_cast<uint8_t*>(out), len);
  if (read_held(static_cast<uint64_t>(frame) + 28 + at, to)) return;
  size_t got = 0;
  check(vtd_.read_at(static_cast<uint64_t>(frame) + 28 + at, to, &got));
  if (got < len) throw Error(PLEXI_EBADMSG, "frame at " + std::to_string(frame) + " cut short");
}

void OwnArea::bring_current() {
  if (stale_ && depth_ == 0 && !read_only_) {
    // Numbers are only meaningful against a current state: bring it up to
    // date when the lock is free; while another program holds it, read
    // what it had committed.
    if (try_lock()) {
      hold_and_refresh();
      release();
    }
  }
}

uint32_t OwnArea::read_header(uint32_t msgn, msg_header* header, uint32_t ctrl_bytes, char* ctrl) {
  bring_current();
  uint32_t ofs = 0;
  const mb::vthdr h = frame_of(msgn, &ofs);
  const uint64_t body = uint64_t{ofs} + 28;
  std::array<uint8_t, mb::kMsgHeaderSize> b{};
  size_t got = 0;
  read_data(body, b, &got);
  if (got < b.size()) throw Error(PLEXI_EBADMSG, "frame at " + std::to_string(ofs) + " cut short");
  mb::decode(b, header);
  const uint32_t n = ctrl == nullptr ? 0 : std::min(ctrl_bytes, h.clen);
  if (n != 0) {
    read_data(body + mb::kMsgHeaderSize, std::span<uint8_t>(reinterpret_cast<uint8_t*>(ctrl), n), &got);
    if (got < n) throw Error(PLEXI_EBADMSG, "frame at " + std::to_string(ofs) + " cut short");
  }
  return n;
}

std::unique_ptr<Message> OwnArea::open_msg(int mode, uint32_t msgn) {
  if (mode == PLEXI_MSG_CREATE) {
    if (read_only_) throw Error(PLEXI_EACCESS, base_path_ + ": read-only area");
    uint32_t uid = 0;
    if (msgn != 0) {
      uid = msgn_to_uid(msgn);
      if (uid == 0) return nullptr;
    }
    return std::make_unique<OwnMessage>(*this, mode, msgn, uid, 0, mb::vthdr{});
  }
  if (mode == PLEXI_MSG_UPDATE && read_only_)
    throw Error(PLEXI_EACCESS, base_path_ + ": read-only area");
  bring_current();
  uint32_t ofs = 0;
  std::string prefix;
  mb::vthdr h = frame_of(msgn, &ofs, &prefix);
  auto msg = std::make_unique<OwnMessage>(*this, mode, msgn, index_[msgn - 1].umsgid, ofs, h);
  msg->set_prefix(std::move(prefix));
  return msg;
}

// ------------------------------------------------------ numbers and ids

uint32_t OwnArea::msgn_to_uid(uint32_t msgn) {
  if (msgn == 0 || msgn > index_.size()) {
    fail(PLEXI_ENOTFOUND);
    return 0;
  }
  return index_[msgn - 1].umsgid;
}

uint32_t OwnArea::find_uid(uint32_t uid) const {
  if (index_sorted_) {
    auto it = std::lower_bound(index_.begin(), index_.end(), uid,
                               [](const mb::vtidx& x, uint32_t u) { return x.umsgid < u; });
    return it != index_.end() && it->umsgid == uid ? static_cast<uint32_t>(it - index_.begin()) + 1
                                                   : 0;
  }
  for (size_t i = 0; i < index_.size(); ++i)
    if (index_[i].umsgid == uid) return static_cast<uint32_t>(i) + 1;
  return 0;
}

uint32_t OwnArea::uid_to_msgn(uint32_t uid, int how) {
  uint32_t n = find_uid(uid);
  if (n != 0 || how != PLEXI_UID_PREV) {
    if (n == 0) fail(PLEXI_ENOTFOUND);
    return n;
  }
  // The nearest earlier message: the one with the highest id below uid.
  uint32_t best = 0, best_uid = 0;
  if (index_sorted_) {
    auto it = std::lower_bound(index_.begin(), index_.end(), uid,
                               [](const mb::vtidx& x, uint32_t u) { return x.umsgid < u; });
    best = static_cast<uint32_t>(it - index_.begin());
  } else {
    for (size_t i = 0; i < index_.size(); ++i) {
      if (index_[i].umsgid < uid && index_[i].umsgid >= best_uid) {
        best_uid = index_[i].umsgid;
        best = static_cast<uint32_t>(i) + 1;
      }
    }
  }
  if (best == 0) fail(PLEXI_ENOTFOUND);
  return best;
}

uint32_t OwnArea::high_water() { return base_.high_water; }

int OwnArea::set_high_water(uint32_t msgn) {
  return locked([&] {
    base_.high_water = msgn;
    // In an update the header goes out with the rest of it (commit_pending).
    if (!batch_) write_base();
    return 0;
  });
}

uint32_t OwnArea::next_uid() { return base_.uid; }

int OwnArea::set_limits(int32_t max_msgs, int32_t skip_msgs, int32_t keep_days) {
  if (keep_days > 0xFFFF) throw Error(PLEXI_EPARAM, "keep_days too large");
  return locked([&] {
    if (max_msgs >= 0) base_.max_msg = static_cast<uint32_t>(max_msgs);
    if (skip_msgs >= 0) base_.skip_msg = static_cast<uint32_t>(skip_msgs);
    if (keep_days >= 0) base_.keep_days = static_cast<uint16_t>(keep_days);
    write_base();
    return 0;
  });
}

// -------------------------------------------------------- frame placement

// Encodes the frame header and body into the frame buffer; with `pad`, the spare
// space up to frame_length as well (zeros), so that a frame appended at the
// end of the file can be told complete by the file's size.
std::span<const uint8_t> OwnArea::encode_frame(const mb::vthdr& h, const Body& body, bool pad) {
  // One buffer for all areas: the frame is written or copied into the
  // held frames before any other is encoded (a thousand open areas would
  // otherwise keep a message's worth each).
  static std::vector<uint8_t> frame_buf;
  size_t size = 28 + (pad ? h.frame_length : h.msg_length);
  frame_buf.assign(size, 0);
  uint8_t* p = frame_buf.data();
  mb::encode(h, std::span<uint8_t, 28>(p, 28));
  mb::encode(body.header, std::span<uint8_t, mb::kMsgHeaderSize>(p + 28, mb::kMsgHeaderSize));
  std::memcpy(p + 28 + mb::kMsgHeaderSize, body.ctrl.data(), body.ctrl.size());
  std::memcpy(p + 28 + mb::kMsgHeaderSize + body.ctrl.size(), body.text.data(), body.text.size());
  return frame_buf;
}

// Chooses where a frame with a body of `need` bytes goes: the first free
// frame large enough (taken off the free chain), else new space at
// end_frame. Returns its offset.
uint32_t OwnArea::place_frame(uint32_t need, uint32_t* frame_length, bool* reused) {
  for (size_t j = 0; j < free_.size(); ++j) {
    if (free_[j].length >= need) {
      uint32_t ofs = free_[j].ofs;
      *frame_length = free_[j].length;
      *reused = true;
      settle_tail();
      begin_update();
      unlink_free(j);
      return ofs;
    }
  }
  *reused = false;
  if (!tail_checked_) {
    // Bytes past end_frame belong to no frame (what a killed writer left):
    // cut them, so that a frame written there can be told complete by size.
    uint64_t size = 0;
    flush_appends();
    check(vtd_.size(&size));
    if (size > base_.end_frame) {
      // Only if no frame of either chain reaches past end_frame: an
      // end_frame that is too small is damage, and cutting there would
      // cut messages.
      uint32_t last = 0;
      for (const auto& x : index_) last = std::max(last, x.ofs);
      for (const auto& f : free_) last = std::max(last, f.ofs);
      if (last != 0 && (last >= base_.end_frame ||
                        uint64_t{last} + 28 + read_frame_header(last).frame_length >
                            base_.end_frame))
        throw Error(PLEXI_EDAMAGED, base_path_ + ": frames beyond end_frame");
      drop_window();
      check(vtd_.truncate(base_.end_frame));
    }
    // Every frame the library writes is in the file before end_frame is
    // raised past it; an end_frame beyond the file is damage, and writing
    // there would leave a hole.
    if (size < base_.end_frame)
      throw Error(PLEXI_EDAMAGED, base_path_ + ": end_frame beyond the data file");
    tail_checked_ = true;
  }
  uint64_t at = align4(std::max<uint32_t>(base_.end_frame, mb::vtbase::kEncodedSize));
  uint64_t len = align4(need);
  if (at + 28 + len > UINT32_MAX) throw Error(PLEXI_ETOOBIG, base_path_ + ": data file full");
  *frame_length = static_cast<uint32_t>(len);
  return static_cast<uint32_t>(at);
}

// Points the neighbours of a place in a chain (message or free chain, whose
// ends are `head` and `tail` in the base header) at new frames: prev's
// next_frame, or the head when prev is none, becomes `after_prev`; next's
// prev_frame, or the tail, becomes `before_next`. Predecessor first, so the
// chain is walkable throughout.
void OwnArea::relink(uint32_t prev, uint32_t next, uint32_t after_prev, uint32_t before_next,
                     uint32_t& head, uint32_t& tail) {
  if (prev != mb::NULL_FRAME) {
    write_u32(prev + 4, after_prev);
  } else {
    head = after_prev;
    write_base();
  }
  if (next != mb::NULL_FRAME)
    write_u32(next + 8, before_next);
  else
    tail = before_next;
}

void OwnArea::unlink_free(size_t j) {
  uint32_t prev = j > 0 ? free_[j - 1].ofs : mb::NULL_FRAME;
  uint32_t next = j + 1 < free_.size() ? free_[j + 1].ofs : mb::NULL_FRAME;
  relink(prev, next, next, prev, base_.free_frame, base_.last_free_fr);
  free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(j));
}

// Puts the frame at `ofs` (its message already unlinked) at the end of the
// free chain.
void OwnArea::free_frame(uint32_t ofs, mb::vthdr h) {
  uint32_t last_free = base_.last_free_fr;
  h.type = mb::FRAME_FREE;
  h.prev_frame = last_free;
  h.next_frame = mb::NULL_FRAME;
  write_frame_header(ofs, h);
  if (last_free != mb::NULL_FRAME)
    write_u32(last_free + 4, ofs);
  else
    base_.free_frame = ofs;
  base_.last_free_fr = ofs;
  free_.push_back({ofs, h.frame_length});
}

// --------------------------------------------------------- changing areas

uint32_t OwnArea::add_message(Body& body, uint32_t* frame) {
  return locked([&] {
    make_room();
    body.header.umsgid = base_.uid;
    mb::vthdr h;
    h.msg_length = static_cast<uint32_t>(mb::kMsgHeaderSize + body.ctrl.size() + body.text.size());
    h.clen = static_cast<uint32_t>(body.ctrl.size());
    bool reused = false;
    uint32_t ofs = place_frame(h.msg_length, &h.frame_length, &reused);
    uint32_t last = base_.last_frame;
    h.prev_frame = last;
    // Under the caller's lock, a frame appended at the end points at where
    // the next one will go, which saves rewriting its link then; the next
    // taker of the lock cuts such a link when nothing complete is there.
    bool predict = caller_locked_ && !reused;
    h.next_frame = predict ? ofs + 28 + h.frame_length : mb::NULL_FRAME;
    if (predict) begin_update();
    if (predict && hold_appends_)
      append_data(ofs, encode_frame(h, body, !reused));
    else
      write_data(ofs, encode_frame(h, body, !reused));
    // The frame is complete: link it.
    if (last != mb::NULL_FRAME) {
      if (last_next_on_disk_ != ofs) write_u32(last + 4, ofs);
    } else {
      base_.begin_frame = ofs;
      if (batch_) write_base();
    }
    base_.last_frame = ofs;
    last_next_on_disk_ = h.next_frame;
    base_.end_frame = std::max(base_.end_frame, ofs + 28 + h.frame_length);
    base_.num_msg++;
    base_.high_msg = base_.num_msg;
    base_.uid++;
    index_.push_back({ofs, body.header.umsgid, index_hash(body.header)});
    if (index_.size() > 1 && index_[index_.size() - 2].umsgid >= body.header.umsgid)
      index_sorted_ = false;
    if (batch_) {
      index_dirty_from_ = std::min(index_dirty_from_, index_.size() - 1);
    } else {
      write_index_from(index_.size() - 1);
      write_base();  // the message is in the area from here on
    }
    *frame = ofs;
    return base_.num_msg;
  });
}

// With max_msg set, makes room for one more message by killing the oldest
// messages after the protected ones.
void OwnArea::make_room() {
  if (base_.max_msg == 0) return;
  while (base_.num_msg >= base_.max_msg && base_.num_msg > base_.skip_msg)
    kill_locked(base_.skip_msg + 1);
}

uint32_t OwnArea::replace_message(uint32_t uid, Body& body, uint32_t* frame) {
  return locked([&] {
    uint32_t n = find_uid(uid);
    if (n == 0) throw Error(PLEXI_ENOTFOUND, "message to replace is gone");
    uint32_t old_ofs = 0;
    mb::vthdr old = frame_of(n, &old_ofs);
    uint32_t prev = n > 1 ? index_[n - 2].ofs : mb::NULL_FRAME;
    uint32_t next = n < index_.size() ? index_[n].ofs : mb::NULL_FRAME;

    settle_tail();
    begin_update();
    body.header.umsgid = uid;
    mb::vthdr h;
    h.msg_length = static_cast<uint32_t>(mb::kMsgHeaderSize + body.ctrl.size() + body.text.size());
    h.clen = static_cast<uint32_t>(body.ctrl.size());
    bool reused = false;
    uint32_t ofs = place_frame(h.msg_length, &h.frame_length, &reused);
    h.prev_frame = prev;
    h.next_frame = next;
    write_data(ofs, encode_frame(h, body, !reused));
    // Swap it in where the old frame was.
    relink(prev, next, ofs, ofs, base_.begin_frame, base_.last_frame);
    base_.end_frame = std::max(base_.end_frame, ofs + 28 + h.frame_length);
    free_frame(old_ofs, old);
    index_[n - 1] = {ofs, uid, index_hash(body.header)};
    index_dirty_from_ = std::min<size_t>(index_dirty_from_, n - 1);
    write_base();
    *frame = ofs;
    return n;
  });
}

uint32_t OwnArea::rewrite_header(uint32_t uid, msg_header header, uint32_t* frame) {
  return locked([&] {
    uint32_t n = find_uid(uid);
    if (n == 0) throw Error(PLEXI_ENOTFOUND, "message to update is gone");
    uint32_t ofs = 0;
    frame_of(n, &ofs);
    header.umsgid = uid;
    std::array<uint8_t, mb::kMsgHeaderSize> b{};
    mb::encode(header, b);
    write_data(static_cast<uint64_t>(ofs) + 28, b);
    // Only this message's index record can change, and only when the
    // addressee does: rewriting the index from here to its end made
    // relinking an area quadratic.
    const uint32_t hash = index_hash(header);
    if (index_[n - 1].hash != hash) {
      index_[n - 1].hash = hash;
      if (batch_) {
        index_dirty_from_ = std::min<size_t>(index_dirty_from_, n - 1);
      } else {
        std::array<uint8_t, 12> rec{};
        mb::encode(index_[n - 1], std::span<uint8_t, 12>(rec));
        check(vti_.write_at(static_cast<uint64_t>(n - 1) * 12, rec));
      }
    }
    *frame = ofs;
    return n;
  });
}

namespace {

// The reply links' place in a message header: reply_to, then the replies.
inline constexpr uint32_t kLinksAt = 174;
inline constexpr uint32_t kLinksBytes = 4 + 9 * 4;
// Frames whose headers lie this close together are read and written as
// one block.
inline constexpr uint32_t kPatchBlock = 256u << 10;

// The block buffer, kept from batch to batch: allocated and freed for each
// one, a block this large made the allocator grow and trim the heap every
// time, which cost more than the reads.
std::vector<uint8_t>& patch_buffer() {
  static std::vector<uint8_t> buf;
  return buf;
}

}  // namespace

int32_t OwnArea::patch_headers(
    std::vector<HeaderPatch> todo,
    const std::function<PatchedRange(const HeaderPatch&, std::span<uint8_t>)>& patch) {
  std::erase_if(todo, [&](const HeaderPatch& t) {
    if (t.msgn == 0 || t.msgn > index_.size() || index_[t.msgn - 1].umsgid != t.uid) return true;
    return false;
  });
  for (HeaderPatch& t : todo) t.ofs = index_[t.msgn - 1].ofs;
  // Front to back through the data file, a block at a time: the read
  // checks each frame, the write puts back the block's changed stretch.
  std::sort(todo.begin(), todo.end(),
            [](const HeaderPatch& a, const HeaderPatch& b) { return a.ofs < b.ofs; });
  constexpr uint32_t kSpan = 28 + mb::kMsgHeaderSize;
  std::vector<uint8_t>& block = patch_buffer();
  int32_t patched = 0;
  for (size_t i = 0; i < todo.size();) {
    const uint64_t start = todo[i].ofs;
    size_t j = i;
    while (j < todo.size() && uint64_t{todo[j].ofs} + kSpan - start <= kPatchBlock) ++j;
    if (j == i) ++j;  // a single frame always fits
    const uint64_t end = uint64_t{todo[j - 1].ofs} + kSpan;
    if (start < mb::vtbase::kEncodedSize) throw Error(PLEXI_EBADMSG, "frame offset in the base header");
    block.resize(end - start);
    size_t got = 0;
    flush_appends();
    check(vtd_.read_at(start, block, &got));
    uint64_t lo = UINT64_MAX, hi = 0;
    for (size_t k = i; k < j; ++k) {
      const uint64_t at = todo[k].ofs - start;
      if (at + kSpan > got) throw Error(PLEXI_EBADMSG, "frame at " + std::to_string(todo[k].ofs) + " cut short");
      uint8_t* p = block.data() + at;
      mb::vthdr h;
      if (mb::decode(std::span<const uint8_t>(p, 28), &h) != mb::Status::kOk ||
          h.type != mb::FRAME_STORED || h.msg_length < mb::kMsgHeaderSize ||
          h.msg_length > h.frame_length)
        throw Error(PLEXI_EBADMSG, "damaged frame at " + std::to_string(todo[k].ofs));
      std::span<uint8_t> hdr(p + 28, mb::kMsgHeaderSize);
      const uint32_t stored_uid = get_u32(hdr, 214);
      if (stored_uid != 0 && stored_uid != todo[k].uid) continue;
      const PatchedRange r = patch(todo[k], hdr);
      if (r.first < r.second) {
        lo = std::min(lo, at + 28 + r.first);
        hi = std::max(hi, at + 28 + r.second);
      }
      ++patched;
    }
    // Bytes between the changes are written back as they were read; no
    // other writer runs while the lock is held.
    if (lo < hi) write_data(start + lo, std::span<const uint8_t>(block.data() + lo, hi - lo));
    i = j;
  }
  return patched;
}

// The patches naming the caller's records (each with msgn and uid), in order.
template <typename Rec>
std::vector<OwnArea::HeaderPatch> OwnArea::patches_of(const Rec* recs, uint32_t count) {
  std::vector<HeaderPatch> todo;
  todo.reserve(count);
  for (uint32_t i = 0; i < count; ++i) todo.push_back({0, recs[i].msgn, recs[i].uid, i});
  return todo;
}

int32_t OwnArea::set_links(const plexi_links* links, uint32_t count) {
  return locked([&] {
    std::vector<HeaderPatch> todo = patches_of(links, count);
    return patch_headers(std::move(todo), [&](const HeaderPatch& t, std::span<uint8_t> hdr) {
      const plexi_links& l = links[t.rec];
      put_u32(hdr, kLinksAt, l.reply_to);
      for (size_t r = 0; r < 9; ++r) put_u32(hdr, kLinksAt + 4 + 4 * r, l.replies[r]);
      return PatchedRange{kLinksAt, kLinksAt + kLinksBytes};
    });
  });
}

int32_t OwnArea::set_headers(const plexi_header_rec* recs, uint32_t count) {
  return locked([&] {
    std::vector<HeaderPatch> todo = patches_of(recs, count);
    size_t index_lo = SIZE_MAX, index_hi = 0;  // index records whose hash changed
    const int32_t patched =
        patch_headers(std::move(todo), [&](const HeaderPatch& t, std::span<uint8_t> hdr) {
          msg_header header = recs[t.rec].header;
          header.umsgid = t.uid;
          std::array<uint8_t, mb::kMsgHeaderSize> b{};
          mb::encode(header, b);
          uint32_t first = 0, last = mb::kMsgHeaderSize;
          while (first < last && hdr[first] == b[first]) ++first;
          while (last > first && hdr[last - 1] == b[last - 1]) --last;
          std::copy(b.begin() + first, b.begin() + last, hdr.begin() + first);
          rehash(t.msgn, index_hash(header), &index_lo, &index_hi);
          return PatchedRange{first, last};
        });
    write_index_range(index_lo, index_hi);
    return patched;
  });
}

int32_t OwnArea::set_attr(const plexi_attr_rec* recs, uint32_t count) {
  return locked([&] {
    std::vector<HeaderPatch> todo = patches_of(recs, count);
    size_t index_lo = SIZE_MAX, index_hi = 0;
    const int32_t patched =
        patch_headers(std::move(todo), [&](const HeaderPatch& t, std::span<uint8_t> hdr) {
          // The attribute word leads the header; nothing else is touched.
          const uint32_t was = get_u32(hdr, 0);
          const uint32_t now = was | recs[t.rec].set;
          if (now == was) return PatchedRange{0, 0};
          put_u32(hdr, 0, now);
          if ((now ^ was) & ATTR_READ) {
            const uint32_t hash = index_[t.msgn - 1].hash | mb::HASH_READ_BIT;
            rehash(t.msgn, hash, &index_lo, &index_hi);
          }
          return PatchedRange{0, 4};
        });
    write_index_range(index_lo, index_hi);
    return patched;
  });
}

void OwnArea::rehash(uint32_t msgn, uint32_t hash, size_t* lo, size_t* hi) {
  if (index_[msgn - 1].hash == hash) return;
  index_[msgn - 1].hash = hash;
  *lo = std::min<size_t>(*lo, msgn - 1);
  *hi = std::max<size_t>(*hi, msgn);
}

// The index follows the headers, as for a single rewrite: the records
// [lo, hi) whose hash changed, in one write, or with the held batch.
void OwnArea::write_index_range(size_t lo, size_t hi) {
  if (lo >= hi) return;
  if (batch_) {
    index_dirty_from_ = std::min(index_dirty_from_, lo);
    return;
  }
  std::vector<uint8_t> buf((hi - lo) * 12);
  for (size_t i = lo; i < hi; ++i)
    mb::encode(index_[i], std::span<uint8_t, 12>(buf.data() + (i - lo) * 12, 12));
  check(vti_.write_at(static_cast<uint64_t>(lo) * 12, buf));
}

int OwnArea::kill_msg(uint32_t msgn) {
  return locked([&] {
    if (msgn == 0 || msgn > index_.size()) {
      fail(PLEXI_ENOTFOUND);
      return -1;
    }
    kill_locked(msgn);
    return 0;
  });
}

// The batch a held lock defers (index, base header) is written first, so
// what reaches the disk is a clean area, not one in the middle of an update.
int OwnArea::sync() {
  return locked([&] {
    commit_pending();
    check(vtd_.sync());
    check(vti_.sync());
    return 0;
  });
}

int OwnArea::hold_writes() {
  if (caller_locked_) set_holding(true);
  return 0;
}

int OwnArea::write_back() {
  return locked([&] {
    commit_pending();
    return 0;
  });
}

void OwnArea::kill_locked(uint32_t msgn) {
  uint32_t ofs = 0;
  mb::vthdr h = read_frame_header(index_[msgn - 1].ofs);
  ofs = index_[msgn - 1].ofs;
  uint32_t prev = msgn > 1 ? index_[msgn - 2].ofs : mb::NULL_FRAME;
  uint32_t next = msgn < index_.size() ? index_[msgn].ofs : mb::NULL_FRAME;

  settle_tail();
  begin_update();
  relink(prev, next, next, prev, base_.begin_frame, base_.last_frame);
  free_frame(ofs, h);
  // The mark names the last message scanned: it moves down with the
  // messages behind the one killed (and to its predecessor when it is the
  // one killed), so unscanned messages never fall below it.
  if (base_.high_water >= msgn) base_.high_water--;
  base_.num_msg--;
  base_.high_msg = base_.num_msg;
  index_.erase(index_.begin() + (msgn - 1));
  index_dirty_from_ = std::min<size_t>(index_dirty_from_, msgn - 1);
  write_base();
}

}  // namespace plexi::own

namespace plexi {

std::unique_ptr<Area> make_own_area(const std::string& base_path, int mode) {
  return own::OwnArea::open(base_path, mode);
}

}  // namespace plexi
