// *.MSG areas: the directory, its message numbers, the lock and the
// high-water mark in 1.msg (see msgfmt_area.h).
#include "msgbase/plexint/msgfmt_area.h"

#include <array>
#include <cerrno>
#include <vector>

#include "common/le.h"
#include "common/stamp.h"

namespace plexi {

namespace {

constexpr uint32_t kHighWaterMsg = 1;
constexpr const char* kTempPattern = ".vt*.tmp";  // see temp_path()
constexpr uint16_t kAttrPrivate = 0x0001, kAttrSent = 0x0008;

// lock_area waits this long for another program to let go of the area.
constexpr int kLockTries = 200;
constexpr int kLockPauseMs = 50;

// "123.msg" (letter case ignored, no sign, no blanks) -> 123; 0 when the
// name is not a message file name.
uint32_t number_of(const std::string& name) {
  if (name.size() < 5 || name.size() > 14) return 0;
  std::string_view stem(name.data(), name.size() - 4);
  if (!plat::wild_match("*.msg", name)) return 0;
  uint64_t n = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  return n <= 0xFFFFFFFFu ? static_cast<uint32_t>(n) : 0;
}

std::string canonical_name(uint32_t n) { return std::to_string(n) + ".msg"; }

bool failed(const plat::Status& st) {
  if (st.ok()) return false;
  fail(code_from_errno(st.err));
  return true;
}

}  // namespace

// Takes the directory's flock for one write when the area is not locked by
// this handle; ok() is false (and PLEXI_ELOCKED set) when another has it.
class MsgfmtArea::WriteGuard {
 public:
  explicit WriteGuard(const MsgfmtArea& area) {
    if (area.lock_.is_open()) return;
    if (failed(file_.open(area.dir_, plat::OpenMode::kRead))) {
      ok_ = false;
      return;
    }
    plat::Status st = file_.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait);
    if (!st.ok()) {
      fail(st.err == EWOULDBLOCK || st.err == EAGAIN ? PLEXI_ELOCKED : code_from_errno(st.err));
      ok_ = false;
    }
  }
  bool ok() const { return ok_; }

 private:
  plat::File file_;
  bool ok_ = true;
};

bool MsgfmtArea::rescan() {
  std::vector<plat::FileInfo> list;
  if (failed(plat::list_dir(dir_, "*.msg", &list))) return false;
  files_.clear();
  for (const plat::FileInfo& f : list) {
    if (f.is_dir) continue;
    uint32_t n = number_of(f.name);
    if (n == 0) continue;
    // "0012.msg" or "12.MSG" count as message 12 unless "12.msg" is there.
    auto it = files_.find(n);
    if (it == files_.end() || f.name == canonical_name(n)) files_[n] = f.name;
  }
  return true;
}

std::string MsgfmtArea::path_of(uint32_t msgn) const {
  auto it = files_.find(msgn);
  return it == files_.end() ? std::string() : dir_ + "/" + it->second;
}

std::string MsgfmtArea::find(uint32_t msgn) {
  std::string path = path_of(msgn);
  if (!path.empty() || msgn == 0) return path;
  // Another program may have added it since the directory was read.
  path = dir_ + "/" + canonical_name(msgn);
  if (!plat::is_file(path)) return {};
  files_[msgn] = canonical_name(msgn);
  return path;
}

std::string MsgfmtArea::temp_path() const {
  return dir_ + "/.vt" + std::to_string(plat::process_id()) + ".tmp";
}

bool MsgfmtArea::store(const std::string& bytes, uint32_t* msgn) {
  WriteGuard guard(*this);
  if (!guard.ok()) return false;
  const std::string tmp = temp_path();
  {
    plat::File f;
    plat::Status st = f.open(tmp, plat::OpenMode::kTruncate);
    if (st.ok()) st = f.write(std::string_view(bytes));
    if (st.ok()) st = f.close();
    if (!st.ok()) {
      plat::remove_file(tmp);
      failed(st);
      return false;
    }
  }
  if (*msgn != 0) {
    std::string target = path_of(*msgn);
    if (target.empty())
      target = dir_ + "/" + canonical_name(*msgn);
    else
      plat::copy_mode_and_group(target, tmp);  // as shared as the message it replaces
    plat::Status st = plat::rename_file(tmp, target);
    if (failed(st)) {
      plat::remove_file(tmp);
      return false;
    }
    files_.try_emplace(*msgn, target.substr(dir_.size() + 1));
    unsynced_.push_back(target);
    return true;
  }
  // A new number after the highest one; when another program took it in
  // the meantime, look again and take the next.
  for (int tries = 0; tries < 1000; ++tries) {
    uint32_t n = next_uid();
    if (n == 0) break;  // numbers used up
    plat::Status st = plat::rename_no_replace(tmp, dir_ + "/" + canonical_name(n));
    if (st.ok()) {
      files_[n] = canonical_name(n);
      *msgn = n;
      unsynced_.push_back(dir_ + "/" + canonical_name(n));
      return true;
    }
    if (st.err != EEXIST) {
      plat::remove_file(tmp);
      failed(st);
      return false;
    }
    files_[n] = canonical_name(n);
    if (!rescan()) break;
  }
  plat::remove_file(tmp);
  fail(PLEXI_EIO);
  return false;
}

bool MsgfmtArea::rewrite_header(uint32_t msgn, const msgfmt::FileHeader& h) {
  WriteGuard guard(*this);
  if (!guard.ok()) return false;
  std::array<uint8_t, msgfmt::kHeaderSize> bytes;
  msgfmt::encode(h, bytes);
  plat::File f;
  plat::Status st = f.open(path_of(msgn), plat::OpenMode::kReadWrite);
  if (st.ok()) st = f.write_at(0, bytes);
  if (st.ok()) st = f.close();
  return !failed(st);
}

int MsgfmtArea::close() {
  lock_.close();
  return 0;
}

std::unique_ptr<Message> MsgfmtArea::open_msg(int mode, uint32_t msgn) {
  if (mode != PLEXI_MSG_CREATE && mode != PLEXI_MSG_READ && mode != PLEXI_MSG_UPDATE) {
    fail(PLEXI_EPARAM);
    return nullptr;
  }
  auto msg = std::make_unique<MsgfmtMessage>(this, mode, msgn);
  // Replacing a message starts from nothing; a number not there is created.
  if (mode == PLEXI_MSG_CREATE) return msg;
  if (find(msgn).empty()) {
    fail(PLEXI_ENOTFOUND);
    return nullptr;
  }
  if (!msg->load()) return nullptr;
  return msg;
}

int MsgfmtArea::kill_msg(uint32_t msgn) {
  std::string path = find(msgn);
  if (path.empty()) {
    fail(PLEXI_ENOTFOUND);
    return -1;
  }
  WriteGuard guard(*this);
  if (!guard.ok()) return -1;
  plat::Status st = plat::remove_file(path);
  if (st.ok() || st.err == ENOENT) files_.erase(msgn);
  if (st.ok()) return 0;
  fail(st.err == ENOENT ? PLEXI_ENOTFOUND : code_from_errno(st.err));
  return -1;
}

int MsgfmtArea::lock() {
  if (lock_.is_open()) return 0;
  plat::File f;
  if (failed(f.open(dir_, plat::OpenMode::kRead))) return -1;
  for (int i = 0;; ++i) {
    plat::Status st = f.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait);
    if (st.ok()) break;
    if ((st.err != EWOULDBLOCK && st.err != EAGAIN) || i + 1 >= kLockTries) {
      fail(st.err == EWOULDBLOCK || st.err == EAGAIN ? PLEXI_ELOCKED : code_from_errno(st.err));
      return -1;
    }
    plat::sleep_ms(kLockPauseMs);
  }
  lock_ = std::move(f);
  // Every writer holds this lock while it has a temporary file here, so any
  // temporary found now was left by a writer that died.
  std::vector<plat::FileInfo> stale;
  if (plat::list_dir(dir_, kTempPattern, &stale).ok())
    for (const plat::FileInfo& t : stale) plat::remove_file(dir_ + "/" + t.name);
  // Others may have written while the area was not ours.
  return rescan() ? 0 : -1;
}

int MsgfmtArea::unlock() {
  lock_.close();
  return 0;
}

uint32_t MsgfmtArea::msgn_to_uid(uint32_t msgn) { return files_.count(msgn) ? msgn : 0; }

uint32_t MsgfmtArea::uid_to_msgn(uint32_t uid, int how) {
  if (how != PLEXI_UID_PREV) return files_.count(uid) ? uid : 0;
  auto it = files_.upper_bound(uid);
  return it == files_.begin() ? 0 : std::prev(it)->first;
}

uint32_t MsgfmtArea::high_water() {
  std::string path = find(kHighWaterMsg);
  if (path.empty()) return 0;
  plat::File f;
  std::array<uint8_t, msgfmt::kHeaderSize> bytes;
  if (failed(f.open(path, plat::OpenMode::kRead)) || failed(f.read_exact_at(0, bytes))) return 0;
  return get_u16(bytes, msgfmt::kReplyToOffset);
}

int MsgfmtArea::set_high_water(uint32_t msgn) {
  // The field is 16 bits wide; a mark above it stays at its largest value.
  const uint16_t mark = msgn > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(msgn);
  std::string path = find(kHighWaterMsg);
  if (!path.empty()) {
    WriteGuard guard(*this);
    if (!guard.ok()) return -1;
    plat::File f;
    std::array<uint8_t, 2> bytes;
    put_u16(bytes, 0, mark);
    plat::Status st = f.open(path, plat::OpenMode::kReadWrite);
    if (st.ok()) st = f.write_at(msgfmt::kReplyToOffset, bytes);
    if (st.ok()) st = f.close();
    return failed(st) ? -1 : 0;
  }
  msgfmt::FileHeader h;
  h.from_name = "Vortel";
  h.to_name = "All";
  h.subject = "High-water mark";
  stamp now = now_stamp();
  h.date = msgfmt::fts_date_text(uint32_t(now.date) | uint32_t(now.time) << 16);
  h.attr = kAttrPrivate | kAttrSent;
  h.reply_to = mark;
  std::string bytes(msgfmt::kHeaderSize, '\0');
  msgfmt::encode(h, std::span<uint8_t, msgfmt::kHeaderSize>(
                        reinterpret_cast<uint8_t*>(bytes.data()), msgfmt::kHeaderSize));
  bytes.push_back('\0');
  uint32_t n = kHighWaterMsg;
  return store(bytes, &n) ? 0 : -1;
}

// Message files are written whole when stored: nothing waits; the files
// left to sync are the caller's now.
int MsgfmtArea::write_back() {
  unsynced_.clear();
  return 0;
}

// Each message file stored since the last sync, then the directory that
// names them. A file killed since is skipped.
int MsgfmtArea::sync() {
  for (const std::string& path : unsynced_) {
    plat::File f;
    plat::Status st = f.open(path, plat::OpenMode::kRead);
    if (!st.ok() && st.err == ENOENT) continue;
    if (st.ok()) st = f.sync();
    if (failed(st)) return -1;
  }
  unsynced_.clear();
  plat::File dir;
  plat::Status st = dir.open(dir_, plat::OpenMode::kRead);
  if (st.ok()) st = dir.sync();
  return failed(st) ? -1 : 0;
}

uint32_t MsgfmtArea::next_uid() {
  uint32_t high = high_msg();
  if (high == 0xFFFFFFFFu) return 0;
  return high + 1 > kHighWaterMsg + 1 ? high + 1 : kHighWaterMsg + 1;
}

std::unique_ptr<Area> make_msgfmt_area(const std::string& path, int mode) {
  std::string dir = path;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) {
    fail(PLEXI_EPARAM);
    return nullptr;
  }
  if (!plat::is_dir(dir)) {
    if (plat::exists(dir)) {
      fail(mode == PLEXI_OPEN ? PLEXI_ENOTFOUND : PLEXI_EEXISTS);
      return nullptr;
    }
    if (mode == PLEXI_OPEN) {
      fail(PLEXI_ENOTFOUND);
      return nullptr;
    }
    // Creating never empties a directory that is there: messages in it stay.
    if (failed(plat::make_dirs(dir))) return nullptr;
  }
  auto area = std::make_unique<MsgfmtArea>(dir);
  if (!area->rescan()) return nullptr;
  return area;
}

}  // namespace plexi
