// The platform layer on Linux: POSIX calls behind the small interface of
// platform.h. Write-like calls pass through fault_check() so tests can make
// them fail like a full disk.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dir_listing.h"

// Wraps Linux file, directory, process, signal, clock and terminal calls, with many failures
// handed back as a Status that carries the errno, the call and the path. A File owns one
// descriptor; whole-file helpers and staged writes are built from File plus rename_file, and a
// name not found as spelled goes through the kept directory listings, which File::open keeps
// current after a create. run_program is spawn followed by wait_process. The fault state, the
// trace pointers and the stop flag are process-wide and unlocked, and a fault or trace scope must
// end before the objects it points at do.
static_assert(plat::kSigKill == SIGKILL && plat::kSigTerm == SIGTERM);

namespace plat {

// ------------------------------------------------------------ fault double

namespace {

// State of one simulated-failure scope. `calls` counts just the calls whose kind is in `ops`, and
// `n` is the zero-based index among them at which failing starts; `failures` counts those that
// were made to fail.
struct FaultState {
  bool active = false;
  int n = 0;
  int err = 0;
  unsigned ops = 0;
  bool once = false;
  bool torn = false;
  int calls = 0;
  int failures = 0;
};

FaultState g_fault;

// Counts a write-like call of kind `op`; returns the errno to fail it with, or 0.
int fault_check(unsigned op) {
  // Calls of other kinds leave the counter alone, so a test's `n` does not shift when unrelated
  // operations are added.
  if (!g_fault.active || (g_fault.ops & op) == 0) return 0;
  int index = g_fault.calls++;
  // With n = 2, calls 0 and 1 pass and call 2 fails. With `once` set, call 3 passes again; without
  // it, call 3 and those after it fail too, as on a disk that stays full.
  bool fail = g_fault.once ? index == g_fault.n : index >= g_fault.n;
  if (!fail) return 0;
  ++g_fault.failures;
  return g_fault.err;
}

// How many bytes of a failing write of `size` bytes still reach the file.
size_t torn_part(size_t size) { return g_fault.torn ? size / 2 : 0; }

// The FailWritesAfter scopes alive, innermost last, so an outer one comes back.
std::vector<FaultState> g_fault_stack;

// The TraceCalls scope alive (one at a time), or null.
std::vector<testing::TracedCall>* g_trace = nullptr;
const std::function<void(const testing::TracedCall&)>* g_trace_after = nullptr;

// What an entry proves depends on where the caller traces. Writes and truncates are traced before
// the fault check, so a failed attempt is recorded as well; syncs, removes and renames are traced
// after they succeeded. The entry is stored before the hook runs, so the hook sees a list that
// already ends with it.
void trace_call(unsigned op, const std::string& path, const std::string& to = {}) {
  if (g_trace == nullptr) return;
  g_trace->push_back({op, path, to});
  if (g_trace_after != nullptr && *g_trace_after) (*g_trace_after)(g_trace->back());
}

}  // namespace

namespace testing {

// Saves the state in force and starts a new one with its counters at zero. Calls made while this
// scope is alive do not count towards an outer scope, which resumes at its old count afterwards.
FailWritesAfter::FailWritesAfter(int n, int err, unsigned ops, bool once) {
  g_fault_stack.push_back(g_fault);
  g_fault = FaultState{true, n, err, ops, once, false, 0, 0};
}

// Changes the state now in force, so it lasts until the innermost scope ends. A failing write then
// puts half its bytes in the file, rounded down (7 bytes leave 3), before the error is returned.
void FailWritesAfter::tear_writes(bool on) { g_fault.torn = on; }

// Restores whatever was saved last, without checking which object saved it, so scopes must be
// destroyed in the reverse order of their creation.
FailWritesAfter::~FailWritesAfter() {
  g_fault = g_fault_stack.back();
  g_fault_stack.pop_back();
}

int FailWritesAfter::calls() const { return g_fault.calls; }
int FailWritesAfter::failures() const { return g_fault.failures; }

TraceCalls::TraceCalls() { g_trace = &calls_; }
// The globals point into this object's own members, so it must stay where it is until its
// destructor clears them.
TraceCalls::TraceCalls(std::function<void(const TracedCall&)> after) : after_(std::move(after)) {
  g_trace = &calls_;
  g_trace_after = &after_;
}
TraceCalls::~TraceCalls() {
  g_trace = nullptr;
  g_trace_after = nullptr;
}

}  // namespace testing

// ------------------------------------------------------------------ status

Status Status::Error(int err, std::string op, std::string path) {
  Status s;
  // A zero errno becomes EIO, so a status built here never carries 0 and cannot pass for success.
  s.err = err != 0 ? err : EIO;
  s.op = std::move(op);
  s.path = std::move(path);
  return s;
}

std::string Status::message() const {
  if (ok()) return "ok";
  // For op "open", path "/x/y" and ENOENT this gives "open /x/y: No such file or directory"; with
  // an empty path the middle part is left out.
  std::string m = op;
  if (!path.empty()) m += " " + path;
  m += ": ";
  m += std::strerror(err);
  return m;
}

namespace {

// Reads errno as it is now, so it has to come straight after the failing call, before any other
// system call can overwrite it.
Status errno_status(const char* op, const std::string& path) {
  return Status::Error(errno, op, path);
}

// Folds only A to Z, whatever the locale; bytes of a multi-byte character must match exactly. The
// directory listings fold the same way, so both kinds of lookup agree.
bool ascii_iequal(char a, char b) {
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return low(a) == low(b);
}

}  // namespace

// -------------------------------------------------------------------- File

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is set to -1 because its destructor still runs and would otherwise close the
// descriptor this object now owns.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

// The object can be reused: an open file is closed first and the result of that close is dropped.
// Until everything has succeeded fd_ stays -1, so a failed open leaves a closed File that keeps
// its earlier path_.
Status File::open(const std::string& path, OpenMode mode, unsigned perm) {
  close();
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead: flags |= O_RDONLY; break;
    case OpenMode::kReadWrite: flags |= O_RDWR; break;
    case OpenMode::kCreate: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::kCreateExclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    case OpenMode::kTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case OpenMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the type check
    // below could refuse it. O_NOFOLLOW makes the open fail when the last component is a symbolic
    // link.
    case OpenMode::kReadRegular: flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK; break;
  }
  // Checked before the real open, so a simulated failure neither creates nor truncates anything.
  // The two modes without O_CREAT that open existing files, and kReadRegular, are not counted.
  if (flags & O_CREAT) {
    if (int e = fault_check(testing::kOpCreate)) return Status::Error(e, "open", path);
  }
  // A create keeps a listing of its directory up to date (dir_listing.h).
  const bool listed = (flags & O_CREAT) && dir_listing::current(path);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_status("open", path);
  // The create itself changes the directory's times, so whether the listing was current had to be
  // asked before the open; asked here, it would look out of date after each new file. On a failed
  // open this is not reached and the listing stays as it was.
  dir_listing::note_made(path, listed);
  if (mode == OpenMode::kReadRegular) {
    struct stat st;
    // Examines the opened descriptor rather than the path, so the file that was checked is the one
    // that will be read. Anything but a regular file gives EINVAL.
    int e = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
    if (e != 0) {
      ::close(fd);
      return Status::Error(e, "open", path);
    }
    // Reads of a regular file never block; the flag only guarded the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  fd_ = fd;
  path_ = path;
  return Status::Ok();
}

// Closing a closed File is a success. fd_ is cleared before the system call, so neither a second
// close nor the destructor can hit the same number after the kernel has given it to another file.
// Callers that need to hear of a late write error must call this, as the destructor drops the
// result.
Status File::close() {
  if (fd_ < 0) return Status::Ok();
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error: never retry.
  if (::close(fd) != 0 && errno != EINTR) return errno_status("close", path_);
  return Status::Ok();
}

// Keeps reading until the buffer is full or the file ends. Reaching the end is not an error: the
// status is Ok and *got is less than the buffer's size, which the caller has to check. The file
// position used by read and write does not move.
Status File::read_at(uint64_t offset, std::span<uint8_t> buf, size_t* got) const {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t r = ::pread(fd_, buf.data() + done, buf.size() - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return errno_status("pread", path_);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  *got = done;
  return Status::Ok();
}

// For callers to whom a short read is a failure: it comes back as ENODATA, and the part of the
// buffer that was read has already been overwritten.
Status File::read_exact_at(uint64_t offset, std::span<uint8_t> buf) const {
  size_t got = 0;
  Status s = read_at(offset, buf, &got);
  if (!s.ok()) return s;
  if (got != buf.size()) return Status::Error(ENODATA, "pread", path_);
  return Status::Ok();
}

// Loops because pwrite may take only part of the data. On a real error some leading bytes may
// already be in the file.
Status File::write_at(uint64_t offset, std::span<const uint8_t> data) {
  trace_call(testing::kOpWrite, path_);
  int fault = fault_check(testing::kOpWrite);
  // The data is cut here and the simulated error returned after the loop. 10 bytes leave 5 in the
  // file when tearing is on and none when it is off; a real error met on the way is returned
  // instead.
  if (fault != 0) data = data.first(torn_part(data.size()));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t r = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_status("pwrite", path_);
    }
    done += size_t(r);
  }
  if (fault != 0) return Status::Error(fault, "pwrite", path_);
  return Status::Ok();
}

// Writes the parts one after another from `offset`, as if they were a single buffer. It counts as
// one call for faults and for the trace, however many system calls it takes.
Status File::write_at(uint64_t offset, std::span<const std::span<const uint8_t>> parts) {
  trace_call(testing::kOpWrite, path_);
  const int fault = fault_check(testing::kOpWrite);
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  // A failing write leaves what a torn one would: the first part of the bytes.
  size_t left = fault != 0 ? torn_part(total) : total;
  constexpr size_t kMaxIov = 1024;  // IOV_MAX on Linux
  iovec iov[kMaxIov];
  size_t next = 0, skip = 0;  // the part to write next, and bytes of it already written
  while (left > 0) {
    size_t n = 0, bytes = 0;
    // Collects at most kMaxIov pieces and no more than `left` bytes; what does not fit goes in the
    // next round. Empty parts take no slot.
    for (size_t i = next; i < parts.size() && n < kMaxIov && bytes < left; ++i) {
      const size_t from = i == next ? skip : 0;
      // The second bound matters for a torn write, where `left` can end in the middle of a part
      // and the last piece must be cut there.
      const size_t len = std::min(parts[i].size() - from, left - bytes);
      if (len == 0) continue;
      iov[n++] = {const_cast<uint8_t*>(parts[i].data() + from), len};
      bytes += len;
    }
    ssize_t r = ::pwritev(fd_, iov, static_cast<int>(n), off_t(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_status("pwritev", path_);
    }
    offset += uint64_t(r);
    left -= size_t(r);
    // Past what was written, however the parts fell.
    for (size_t done = size_t(r); done > 0 && next < parts.size();) {
      // Advances by the bytes really written. With parts of 3, 0 and 5 bytes and a result of 4,
      // the first part uses 3, the empty one is stepped over, and `next` stops at the third with
      // skip = 1, so the next round sends its remaining 4 bytes.
      const size_t rest = parts[next].size() - skip;
      if (done < rest) {
        skip += done;
        done = 0;
      } else {
        done -= rest;
        ++next;
        skip = 0;
      }
    }
    while (next < parts.size() && parts[next].size() == skip) {
      ++next;
      skip = 0;
    }
  }
  if (fault != 0) return Status::Error(fault, "pwritev", path_);
  return Status::Ok();
}

// Like read_at, but from the current position, which it advances. A full buffer or the end of
// input ends the loop, so on a pipe it waits until one of the two happens. Ok with a short count
// therefore means the end, which read_file relies on.
Status File::read(std::span<uint8_t> buf, size_t* got) {
  size_t done = 0;
  while (done < buf.size()) {
    ssize_t r = ::read(fd_, buf.data() + done, buf.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      *got = done;
      return errno_status("read", path_);
    }
    if (r == 0) break;
    done += size_t(r);
  }
  *got = done;
  return Status::Ok();
}

namespace {

// Writes all of data at the current position of fd (no fault check).
Status write_all(int fd, std::span<const uint8_t> data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t r = ::write(fd, data.data() + done, data.size() - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_status("write", path);
    }
    done += size_t(r);
  }
  return Status::Ok();
}

}  // namespace

Status File::write(std::span<const uint8_t> data) {
  trace_call(testing::kOpWrite, path_);
  if (int e = fault_check(testing::kOpWrite)) {
    Status s = write_all(fd_, data.first(torn_part(data.size())), path_);
    return s.ok() ? Status::Error(e, "write", path_) : s;
  }
  return write_all(fd_, data, path_);
}

Status File::write(std::string_view text) {
  return write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size()));
}

// Finds the end, then writes there, in two separate calls. Programs that append to the same file
// must hold a lock across both for *offset to be where the data lands. *offset is set before the
// write, so after a failure the caller still knows the old length.
Status File::append(std::span<const uint8_t> data, uint64_t* offset) {
  trace_call(testing::kOpWrite, path_);
  int fault = fault_check(testing::kOpWrite);
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return errno_status("lseek", path_);
  if (offset != nullptr) *offset = uint64_t(end);
  if (fault != 0) {
    Status s = write_all(fd_, data.first(torn_part(data.size())), path_);
    return s.ok() ? Status::Error(fault, "write", path_) : s;
  }
  return write_all(fd_, data, path_);
}

Status File::seek(uint64_t offset) {
  if (::lseek(fd_, off_t(offset), SEEK_SET) < 0) return errno_status("lseek", path_);
  return Status::Ok();
}

Status File::tell(uint64_t* offset) const {
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return errno_status("lseek", path_);
  *offset = uint64_t(pos);
  return Status::Ok();
}

Status File::size(uint64_t* bytes) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno_status("fstat", path_);
  *bytes = uint64_t(st.st_size);
  return Status::Ok();
}

Status File::id(FileId* out) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno_status("fstat", path_);
  *out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return Status::Ok();
}

Status file_id(const std::string& path, FileId* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno_status("stat", path);
  *out = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return Status::Ok();
}

// Tells whether `path` still leads to the file that `f` has open. It turns false once the name is
// removed or another file is renamed over it, and also when either look fails.
bool still_named(const File& f, const std::string& path) {
  FileId a, b;
  return f.id(&a).ok() && file_id(path, &b).ok() && a == b;
}

Status File::mtime(int64_t* seconds) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return errno_status("fstat", path_);
  *seconds = int64_t(st.st_mtim.tv_sec);
  return Status::Ok();
}

Status File::truncate(uint64_t length) {
  trace_call(testing::kOpTruncate, path_);
  if (int e = fault_check(testing::kOpTruncate)) return Status::Error(e, "ftruncate", path_);
  int r;
  do {
    r = ::ftruncate(fd_, off_t(length));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno_status("ftruncate", path_);
  return Status::Ok();
}

Status File::sync() {
  if (int e = fault_check(testing::kOpSync)) return Status::Error(e, "fsync", path_);
  if (::fsync(fd_) != 0) return errno_status("fsync", path_);
  trace_call(testing::kOpSync, path_);  // once it returned
  return Status::Ok();
}

// Asks the kernel to start writing the range's dirty pages without waiting for them to finish. It
// is a hint: the result is dropped and nothing is durable until sync or sync_filesystem succeeds.
void File::start_writeback(uint64_t offset, uint64_t length) {
  (void)::sync_file_range(fd_, off_t(offset), off_t(length), SYNC_FILE_RANGE_WRITE);
}

Status File::sync_filesystem() {
  if (int e = fault_check(testing::kOpSync)) return Status::Error(e, "syncfs", path_);
  if (::syncfs(fd_) != 0) return errno_status("syncfs", path_);
  trace_call(testing::kOpSyncFs, path_);  // once it returned
  return Status::Ok();
}

// Gives 0 when the file is closed or cannot be examined, so 0 must not be taken for a real device
// when two files are compared.
uint64_t File::device() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return uint64_t(st.st_dev);
}

// flock ties the lock to this open of the file, so two File objects that opened the same path
// exclude each other even within one process. With kNoWait a lock held elsewhere returns at once
// as an error with EWOULDBLOCK.
Status File::lock(LockKind kind, LockWait wait) {
  int op = kind == LockKind::kShared ? LOCK_SH : LOCK_EX;
  if (wait == LockWait::kNoWait) op |= LOCK_NB;
  int r;
  do {
    r = ::flock(fd_, op);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno_status("flock", path_);
  return Status::Ok();
}

Status File::unlock() {
  if (::flock(fd_, LOCK_UN) != 0) return errno_status("flock", path_);
  return Status::Ok();
}

namespace {

// Shared by locking and unlocking. Open-file-description locks belong to the open file and not to
// the process, so closing another descriptor of the same file does not drop them, as it would with
// classic fcntl locks. A `len` of 0 reaches to the end of the file, however far it grows.
Status range_lock(int fd, short type, uint64_t offset, uint64_t len, LockWait wait,
                  const std::string& path) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(len);
  fl.l_pid = 0;  // required for open-file-description locks
  int cmd = wait == LockWait::kWait ? F_OFD_SETLKW : F_OFD_SETLK;
  int r;
  do {
    r = ::fcntl(fd, cmd, &fl);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return errno_status("fcntl lock", path);
  return Status::Ok();
}

}  // namespace

Status File::lock_range(uint64_t offset, uint64_t len, LockKind kind, LockWait wait) {
  return range_lock(fd_, kind == LockKind::kShared ? F_RDLCK : F_WRLCK, offset, len, wait,
                    path_);
}

Status File::unlock_range(uint64_t offset, uint64_t len) {
  return range_lock(fd_, F_UNLCK, offset, len, LockWait::kNoWait, path_);
}

// ---------------------------------------------------------- whole files

Status read_file(const std::string& path, std::string* out) {
  File f;
  Status s = f.open(path, OpenMode::kRead);
  if (!s.ok()) return s;
  // Cleared only after the open worked, so a file that cannot be opened leaves the caller's string
  // untouched. A read error later leaves the part read so far.
  out->clear();
  uint8_t buf[65536];
  for (;;) {
    size_t got = 0;
    s = f.read(buf, &got);
    if (!s.ok()) return s;
    out->append(reinterpret_cast<const char*>(buf), got);
    if (got < sizeof buf) break;
  }
  return Status::Ok();
}

// Readers of `path` see either the old content or the whole new one. The temporary file stands in
// the same directory because rename cannot cross filesystems, and it is synced before the rename
// so that the name cannot come to point at data that never reached the disk.
Status write_file_atomic(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp~";
  File f;
  Status s = f.open(tmp, OpenMode::kTruncate);
  if (!s.ok()) return s;
  s = f.write(data);
  if (s.ok()) s = f.sync();
  if (s.ok()) s = f.close();
  if (s.ok()) s = rename_file(tmp, path);
  if (!s.ok()) {
    f.close();
    ::unlink(tmp.c_str());
  }
  return s;
}

// Drops the temporary files of a set that was not committed. After commit the list is empty and
// nothing is removed here.
StagedWrites::~StagedWrites() {
  for (const std::string& p : paths_) ::unlink((p + ".tmp~").c_str());
}

// Writes the new content beside the target and leaves the target alone. Nothing is synced yet;
// commit does that for the whole set at once. Staging a path again replaces its temporary file and
// keeps a single entry.
Status StagedWrites::stage(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmp~";
  File f;
  Status s = f.open(tmp, OpenMode::kTruncate);
  if (!s.ok()) return s;
  s = f.write(data);
  if (s.ok()) s = f.close();
  if (!s.ok()) {
    f.close();
    ::unlink(tmp.c_str());
    return s;
  }
  if (!is_staged(path)) paths_.push_back(path);
  return Status::Ok();
}

bool StagedWrites::is_staged(const std::string& path) const {
  return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
}

// Works in two passes, so the syncs are finished before the first target changes. The set is not
// all or nothing: a file that fails is skipped, the others are still renamed, and the first error
// is returned.
Status StagedWrites::commit(bool sync) {
  Status first = Status::Ok();
  std::vector<dev_t> synced;
  std::vector<bool> durable(paths_.size(), false);
  for (size_t i = 0; i < paths_.size(); ++i) {
    if (!sync) {
      durable[i] = true;  // a staged file that went missing fails its rename
      continue;
    }
    std::string tmp = paths_[i] + ".tmp~";
    struct stat st;
    if (::stat(tmp.c_str(), &st) != 0) {
      if (first.ok()) first = errno_status("stat", tmp);
      continue;
    }
    // One file of each filesystem is opened, to sync that filesystem.
    bool ok = true;
    // Three files on two filesystems cost two syncfs calls. A device is remembered only after its
    // sync succeeded, so when one fails the next file on it tries again.
    if (std::find(synced.begin(), synced.end(), st.st_dev) == synced.end()) {
      const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        if (first.ok()) first = errno_status("open", tmp);
        ok = false;
      } else if (int e = fault_check(testing::kOpSync)) {
        if (first.ok()) first = Status::Error(e, "syncfs", tmp);
        ok = false;
      } else if (::syncfs(fd) != 0) {
        if (first.ok()) first = errno_status("syncfs", tmp);
        ok = false;
      } else {
        trace_call(testing::kOpSyncFs, tmp);
        synced.push_back(st.st_dev);
      }
      if (fd >= 0) ::close(fd);
    }
    durable[i] = ok;
  }
  for (size_t i = 0; i < paths_.size(); ++i) {
    std::string tmp = paths_[i] + ".tmp~";
    // A file whose sync failed keeps its old content. The EIO made here only marks it as failed;
    // `first` already holds the real error from the pass above.
    Status s = durable[i] ? rename_file(tmp, paths_[i]) : Status::Error(EIO, "syncfs", tmp);
    if (!s.ok()) {
      if (first.ok()) first = s;
      ::unlink(tmp.c_str());
    }
  }
  paths_.clear();
  return first;
}

// ------------------------------------------------------------ names, dirs

bool wild_match(std::string_view pattern, std::string_view name) {
  // This one pattern matches names without a dot too. Others are literal about it: "a*.*" does not
  // match "abc".
  if (pattern == "*.*") return true;
  // Iterative match with one backtrack point: the latest '*'.
  size_t p = 0, n = 0;
  size_t star = std::string_view::npos, star_n = 0;
  // For "a*c" against "abcc": 'a' matches and the star first stands for nothing. 'b' is not 'c',
  // so the star takes it; the first 'c' matches, but the pattern is used up with a name byte left,
  // so the star takes that 'c' as well and the last one matches. Going back to the latest star is
  // enough, since an earlier one could gain nothing by taking more.
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || ascii_iequal(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

// RAII for DIR*.
struct DirHandle {
  DIR* d = nullptr;
  explicit DirHandle(const std::string& path) : d(::opendir(path.c_str())) {}
  ~DirHandle() {
    if (d != nullptr) ::closedir(d);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
};

bool is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

// Splits "a/b/c" into the directory to open ("a/b"; "." when none; "/" for
// "/c") and the prefix to put before a found name ("a/b/"; "" when none).
void split_path(const std::string& path, std::string* dir, std::string* prefix,
                std::string* base) {
  // "/c" gives "/", "/" and "c". A path that ends in a slash gives an empty base, which the
  // callers treat as nothing to look for.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *dir = ".";
    prefix->clear();
    *base = path;
  } else {
    *dir = slash == 0 ? "/" : path.substr(0, slash);
    *prefix = path.substr(0, slash + 1);
    *base = path.substr(slash + 1);
  }
}

}  // namespace

// An empty pattern takes every entry but "." and "..". The list is sorted by name in byte order,
// since readdir promises no order. When an error is returned, *out may hold some unsorted entries.
Status list_dir(const std::string& dir, std::string_view pattern, std::vector<FileInfo>* out) {
  out->clear();
  DirHandle h(dir);
  if (h.d == nullptr) return errno_status("opendir", dir);
  int dfd = ::dirfd(h.d);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be zero before each call.
    errno = 0;
    struct dirent* e = ::readdir(h.d);
    if (e == nullptr) {
      if (errno != 0) return errno_status("readdir", dir);
      break;
    }
    if (is_dot_or_dotdot(e->d_name)) continue;
    if (!pattern.empty() && !wild_match(pattern, e->d_name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, 0) != 0) {
      if (errno == ENOENT) continue;  // gone since readdir, or a dangling link
      return errno_status("stat", dir + "/" + e->d_name);
    }
    FileInfo fi;
    fi.name = e->d_name;
    fi.size = S_ISDIR(st.st_mode) ? 0 : uint64_t(st.st_size);
    fi.mtime = int64_t(st.st_mtim.tv_sec);
    fi.is_dir = S_ISDIR(st.st_mode);
    // The stat above follows links, so size, time and is_dir describe the target. This second look
    // describes the entry itself: a symbolic link to a plain file has is_regular false.
    struct stat own;
    fi.is_regular = ::fstatat(dfd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(own.st_mode);
    out->push_back(std::move(fi));
  }
  std::sort(out->begin(), out->end(),
            [](const FileInfo& a, const FileInfo& b) { return a.name < b.name; });
  return Status::Ok();
}

// The exact spelling wins when it exists, and lstat lets even a dangling link count. Otherwise
// only the last component is compared without regard to case; the directory part must be spelled
// as it is on disk.
std::optional<std::string> find_case_blind(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return path;
  std::string dir, prefix, base;
  split_path(path, &dir, &prefix, &base);
  if (base.empty()) return std::nullopt;
  std::optional<std::string> best = dir_listing::find(dir, {base})[0];
  if (!best) return std::nullopt;
  return prefix + *best;
}

// Answers stand at the same index as their paths. Missing names in the directory of the first
// missing path are looked up together with one call; a name in any other directory is looked up by
// itself.
std::vector<std::optional<std::string>> find_case_blind_all(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::string>> found(paths.size());
  std::vector<size_t> missing;
  std::vector<std::string> bases(paths.size()), prefixes(paths.size());
  std::string dir, prefix, base, first_dir;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st;
    if (paths[i].empty()) continue;
    if (::lstat(paths[i].c_str(), &st) == 0) {
      found[i] = paths[i];
      continue;
    }
    split_path(paths[i], &dir, &prefix, &base);
    if (missing.empty()) first_dir = dir;
    if (dir != first_dir) {  // another directory: a scan of its own
      found[i] = find_case_blind(paths[i]);
      continue;
    }
    if (base.empty()) continue;
    missing.push_back(i);
    bases[i] = base;
    prefixes[i] = prefix;
  }
  if (missing.empty()) return found;
  // These views point into `bases`, which was given its full size at the start and is not changed
  // from here on, so they stay valid during the lookup.
  std::vector<std::string_view> asked;
  for (size_t i : missing) asked.push_back(bases[i]);
  std::vector<std::optional<std::string>> best = dir_listing::find(first_dir, asked);
  for (size_t k = 0; k < missing.size(); ++k)
    if (best[k]) found[missing[k]] = prefixes[missing[k]] + *best[k];
  return found;
}

Status open_case_blind(const std::string& path, OpenMode mode, File* file, std::string* real) {
  // With no match the path is used as given: a creating mode then makes the file in the asked
  // spelling, and a reading mode fails on that name. *real is set even when the open fails.
  std::string target = find_case_blind(path).value_or(path);
  if (real != nullptr) *real = target;
  return file->open(target, mode);
}

// Follows links, so a dangling one does not exist here although find_case_blind accepts it. Any
// other stat failure, such as a directory that may not be searched, also reads as false.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status stat_path(const std::string& path, FileInfo* info) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno_status("stat", path);
  // This is the whole path as given, unlike list_dir, which stores the bare entry name.
  info->name = path;
  info->is_dir = S_ISDIR(st.st_mode);
  info->size = info->is_dir ? 0 : uint64_t(st.st_size);
  info->mtime = int64_t(st.st_mtim.tv_sec);
  info->mode = unsigned(st.st_mode & 07777);
  info->gid = unsigned(st.st_gid);
  return Status::Ok();
}

Status remove_file(const std::string& path) {
  if (int e = fault_check(testing::kOpRemove)) return Status::Error(e, "unlink", path);
  if (::unlink(path.c_str()) != 0) return errno_status("unlink", path);
  trace_call(testing::kOpRemove, path);
  return Status::Ok();
}

Status remove_dir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return errno_status("rmdir", path);
  return Status::Ok();
}

Status rename_file(const std::string& from, const std::string& to) {
  if (int e = fault_check(testing::kOpRename)) return Status::Error(e, "rename", from);
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_status("rename", from + " -> " + to);
  trace_call(testing::kOpRename, from, to);
  return Status::Ok();
}

// Fails when `to` exists instead of replacing it. The kernel does the check and the rename as one
// step; testing for the target first would leave a gap in which another program could create it.
Status rename_no_replace(const std::string& from, const std::string& to) {
  if (int e = fault_check(testing::kOpRename)) return Status::Error(e, "rename", from);
  const std::string both = from + " -> " + to;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    trace_call(testing::kOpRename, from, to);
    return Status::Ok();
  }
  // Only the errors that mean the flag is not supported lead to the fallback. A target that exists
  // gives EEXIST and is returned here.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return errno_status("rename", both);
  // The file system cannot rename without replacing: a hard link fails when
  // the target exists, which is the check we need.
  if (::link(from.c_str(), to.c_str()) != 0) return errno_status("link", both);
  // For a moment the file has both names. If the old one cannot be removed, the new one is taken
  // back so that a reported failure leaves the file where it was.
  if (::unlink(from.c_str()) != 0) {
    Status s = errno_status("unlink", from);
    ::unlink(to.c_str());
    return s;
  }
  return Status::Ok();
}

Status copy_mode_and_group(const std::string& model, const std::string& path) {
  struct stat st;
  if (::stat(model.c_str(), &st) != 0) return errno_status("stat", model);
  // Most copies already agree (made by the same program a moment ago): a
  // look costs less than the changes, which dirty the inode each time.
  struct stat now;
  // When `path` cannot be examined both changes are attempted anyway, so the caller gets the error
  // of the change that failed.
  const bool known = ::stat(path.c_str(), &now) == 0;
  if ((!known || (now.st_mode & 07777) != (st.st_mode & 07777)) &&
      ::chmod(path.c_str(), st.st_mode & 07777) != 0)
    return errno_status("chmod", path);
  if ((!known || now.st_gid != st.st_gid) && ::chown(path.c_str(), uid_t(-1), st.st_gid) != 0)
    return errno_status("chown", path);
  return Status::Ok();
}

Status link_file(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno_status("link", from + " -> " + to);
  return Status::Ok();
}

Status set_mtime(const std::string& path, int64_t seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = time_t(seconds);
  ts[0].tv_nsec = 0;
  // utimensat takes the access time and the modification time; both are set to the same second.
  ts[1] = ts[0];
  if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return errno_status("utimensat", path);
  return Status::Ok();
}

Status make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return errno_status("mkdir", path);
  return Status::Ok();
}

Status make_dirs(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return Status::Error(ENOENT, "mkdir", path);
  // Create each prefix that ends before a '/', then the whole path.
  for (size_t i = 1; i <= p.size(); ++i) {
    // For "a/b" this makes "a" and then "a/b". An existing directory is accepted, including one
    // that another process makes at the same moment; an existing file in its place gives ENOTDIR.
    // Directories made before a failure are left.
    if (i < p.size() && p[i] != '/') continue;
    std::string prefix = p.substr(0, i);
    if (::mkdir(prefix.c_str(), 0777) != 0) {
      if (errno != EEXIST) return errno_status("mkdir", prefix);
      if (!is_dir(prefix)) return Status::Error(ENOTDIR, "mkdir", prefix);
    }
  }
  return Status::Ok();
}

// Doubles the buffer while the path does not fit (256, 512 and so on). An empty string means
// failure, for example when the current directory has been removed.
std::string current_dir() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

Status change_dir(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return errno_status("chdir", path);
  return Status::Ok();
}

// --------------------------------------------------------------- processes

namespace {

int reason_for(int err) {
  switch (err) {
    case ENOENT: return kReasonNotFound;
    case ENOMEM: return kReasonNoMemory;
    case EACCES:
    case EPERM: return kReasonNoPermission;
    default: return kReasonOther;
  }
}

// vfork and exec, with the child tied to this process by PR_SET_PDEATHSIG,
// which posix_spawn cannot arrange. vfork, not fork: copying the page tables
// of a large process for every archiver call costs more than the call. The
// child shares our memory until it execs, so it runs with every signal
// blocked until its handlers are back at their defaults, and touches nothing
// but `start_err`. A start that fails (no such program, a directory that
// cannot be entered) comes back as its errno, as from posix_spawn.
Status spawn_tied(std::vector<char*>& args, const RunOptions& opts, Pid* pid) {
  // Taken before the vfork so that the child can compare it with getppid: a different parent means
  // this process died before the death signal was armed.
  const pid_t parent = ::getpid();
  const char* cwd = opts.cwd.empty() ? nullptr : opts.cwd.c_str();
  const bool out_null = opts.stdout_to_null, in_null = opts.stdin_from_null;
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // The child writes this in memory it shares with the parent. vfork holds the parent until the
  // child has called exec or _exit, so the value is final when it is read below; volatile makes
  // the compiler really load it again.
  volatile int start_err = 0;
  const pid_t child = ::vfork();
  if (child == 0) {
    // Only caught signals are reset. A handler run in the child would act on the parent's memory,
    // while ignored signals may stay ignored across exec. The numbers that sigaction refuses are
    // passed over.
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction sa;
      if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL &&
          sa.sa_handler != SIG_IGN) {
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        (void)::sigaction(sig, &sa, nullptr);
      }
    }
    ::signal(SIGPIPE, SIG_DFL);
    int err = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
    // The parent died before the tie: nothing would end this child.
    if (err == 0 && ::getppid() != parent) err = ESRCH;
    // Does nothing once an earlier step has failed, so `err` keeps the first cause. The copy made
    // by dup2 does not inherit close-on-exec, so it survives the exec while the extra descriptor
    // is closed.
    auto redirect = [&err](int fd, int flags) {
      if (err != 0) return;
      int n = ::open("/dev/null", flags | O_CLOEXEC);
      if (n < 0 || ::dup2(n, fd) < 0) err = errno;
      if (n >= 0) ::close(n);
    };
    if (out_null) redirect(STDOUT_FILENO, O_WRONLY);
    if (in_null) redirect(STDIN_FILENO, O_RDONLY);
    // Moves only the child, as vfork does not share the working directory. A program given by
    // relative path is therefore looked up from the new directory.
    if (err == 0 && cwd != nullptr && ::chdir(cwd) != 0) err = errno;
    if (err == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execvp(args[0], args.data());
      // execvp returns only when it failed.
      err = errno;
    }
    start_err = err;
    ::_exit(127);
  }
  // Saved at once, since restoring the signal mask could change errno.
  const int fork_err = child < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return Status::Error(fork_err, "spawn", args[0]);
  if (start_err != 0) {
    // The child has already exited; collecting it here prevents a zombie. *pid stays unset, so the
    // caller has nothing to wait for.
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return Status::Error(start_err, "spawn", args[0]);
  }
  pid->value = child;
  return Status::Ok();
}

}  // namespace

// On success the caller owns the child and must pass *pid to wait_process once. A failed start
// leaves *pid at its default.
Status spawn(const std::vector<std::string>& argv, const RunOptions& opts, Pid* pid) {
  *pid = Pid{};
  if (argv.empty()) return Status::Error(ENOENT, "spawn");
  std::vector<char*> args;
  // The exec calls take non-const pointers but do not write through them. The pointers refer to
  // the strings in `argv`, which must live until the start is done.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  if (opts.die_with_parent) return spawn_tied(args, opts, pid);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (opts.stdout_to_null)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (opts.stdin_from_null)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
  // The child starts with no blocked signals and SIGPIPE at its default,
  // whatever this process did with them.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  // Searches PATH for a name without a slash. The error is the return value; errno is not the
  // place to look.
  int r = ::posix_spawnp(&child, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) return Status::Error(r, "spawn", argv[0]);
  pid->value = child;
  return Status::Ok();
}

Status kill_process(Pid pid, int sig) {
  // An invalid Pid is refused before it reaches kill, where 0 or a negative number would address a
  // whole group of processes.
  if (!pid.valid()) return Status::Error(ESRCH, "kill");
  if (::kill(pid_t(pid.value), sig) != 0) return errno_status("kill", std::to_string(pid.value));
  return Status::Ok();
}

// Blocks until the child ends and collects it, so it works once for each child. A child that
// exited sets exit_code, one ended by a signal sets `signal`, and `err` is set only when the wait
// itself failed.
RunResult wait_process(Pid pid) {
  RunResult res;
  if (!pid.valid()) {
    res.err = ECHILD;
    res.reason = kReasonOther;
    return res;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_t(pid.value), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    res.err = errno;
    res.reason = kReasonOther;
    return res;
  }
  if (WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.signal = WTERMSIG(status);
  }
  return res;
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& opts) {
  // Writes out buffered stdio text first, so that this program's earlier output comes before the
  // child's on a shared terminal or log.
  std::fflush(nullptr);
  Pid pid;
  Status s = spawn(argv, opts, &pid);
  if (!s.ok()) {
    RunResult res;
    res.err = s.err;
    res.reason = reason_for(s.err);
    return res;
  }
  return wait_process(pid);
}

RunResult run_shell(const std::string& command, const RunOptions& opts) {
  // The program started is the shell, so a command it cannot find shows as the shell's exit code
  // 127 and not as a failed start.
  return run_program({"/bin/sh", "-c", command}, opts);
}

void sleep_ms(int64_t ms) {
  if (ms <= 0) return;
  // 1500 ms becomes 1 s and 500000000 ns; the nanoseconds must stay below one second. After a
  // signal the loop goes on with the time that remained.
  struct timespec req{time_t(ms / 1000), long(ms % 1000) * 1000000L}, rem{};
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int process_id() { return int(::getpid()); }

bool process_exists(int pid) {
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists but
  // belongs to another user. A child that has ended but was not waited for still counts.
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// Binding to port 0 makes the kernel choose a port. The socket is closed before returning, so the
// number is not reserved and should be used at once; 0 means that none was found.
int free_loopback_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

std::string host_name() {
  char buf[256] = {};
  // The last byte is kept out of the call, so the name ends in a zero even when it was cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

// ---------------------------------------------------------------- stopping

namespace {

volatile std::sig_atomic_t stop_received = 0;

// The first signal is only recorded, for the program to find through stop_signal. The flag is
// shared by the three signals, so SIGINT after SIGTERM also ends the process. The raised signal is
// blocked while this handler runs and takes effect when it returns.
extern "C" void on_stop_signal(int sig) {
  if (stop_received != 0) {
    // Asked twice: end as the signal always did.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  stop_received = sig;
}

}  // namespace

// After this call the first request no longer ends the program, so its long loops must look at
// stop_signal themselves.
void catch_stop_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // reads and waits go on; the program looks at the flag
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

int stop_signal() { return stop_received; }

std::string signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGKILL: return "SIGKILL";
    default: return "signal " + std::to_string(sig);
  }
}

// ------------------------------------------------------------------- clock

namespace {

// struct tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 becomes 2024 and
// month 1. The weekday (0 is Sunday) and the day of the year stay zero-based.
TimeParts from_tm(const struct tm& tm) {
  TimeParts t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  t.yearday = tm.tm_yday;
  return t;
}

}  // namespace

int64_t now_seconds() { return int64_t(::time(nullptr)); }

TimeParts local_time(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm tm;
  if (::localtime_r(&t, &tm) == nullptr) return TimeParts{};
  return from_tm(tm);
}

TimeParts utc_time(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm tm;
  if (::gmtime_r(&t, &tm) == nullptr) return TimeParts{};
  return from_tm(tm);
}

// The reverse of local_time; weekday and yearday are not read. mktime also carries out-of-range
// fields over, so month 13 becomes January of the next year. Its failure value -1 is passed on as
// it is.
int64_t from_local_time(const TimeParts& t) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // A negative value lets the time zone rules decide whether summer time applies on that date; 0
  // would shift summer times by the difference.
  tm.tm_isdst = -1;
  return int64_t(::mktime(&tm));
}

// --------------------------------------------------------- console, misc

void console_unbuffered() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

bool stdout_is_tty() { return ::isatty(STDOUT_FILENO) == 1; }

bool stdin_is_tty() { return ::isatty(STDIN_FILENO) == 1; }

// Shows pending prompt text first. An empty line and the end of input both give an empty string,
// and one trailing carriage return is removed.
std::string read_line() {
  std::fflush(stdout);
  std::string line;
  for (;;) {
    int c = std::getc(stdin);
    if (c == EOF || c == '\n') break;
    line.push_back(char(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// On a terminal, line mode and echo are switched off so that one key arrives without Enter, and
// the saved settings are put back right after. When input is not a terminal it just takes the next
// byte.
int read_key() {
  std::fflush(stdout);
  struct termios saved;
  bool raw = ::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (raw) {
    struct termios t = saved;
    t.c_lflag &= ~tcflag_t(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    raw = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
  }
  int c = std::getc(stdin);
  if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // The end of input is reported as 27, so a caller that loops for a key cannot tell it from a key
  // with that code.
  return c == EOF ? 27 : c;
}

// Raises the soft limit only, and never lowers it. With a soft limit of 1024, a hard limit of 4096
// and want = 10000, it sets and returns 4096. If raising fails the old limit is returned, so the
// caller must go by the result; 0 means that the limit could not be read.
uint64_t raise_open_files_limit(uint64_t want) {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
    rlim_t target = static_cast<rlim_t>(want);
    if (rl.rlim_max != RLIM_INFINITY && target > rl.rlim_max) target = rl.rlim_max;
    struct rlimit raised = rl;
    raised.rlim_cur = target;
    if (target > rl.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
  }
  return rl.rlim_cur == RLIM_INFINITY ? want : static_cast<uint64_t>(rl.rlim_cur);
}

// Gives 0 when the system does not tell, which callers must not confuse with a machine that has
// run out.
uint64_t free_memory() {
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return uint64_t(pages) * uint64_t(size);
}

// A variable that is set but empty gives an empty string, and one that is not set gives nullopt.
// The value is copied because a later change of the environment may overwrite it.
std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace plat
