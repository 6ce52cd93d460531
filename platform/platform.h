// The platform layer: the only code that talks to the operating system.
//
// Files (positional and sequential IO, size, truncate, sync, whole-file and
// byte-range locks, exclusive creation), paths (case-blind lookup, wildcard
// listing, rename with and without replacing, delete, dates, mkdir -p),
// processes (run with an argument vector and take the exit code, or start,
// kill and wait), clock, console, memory, environment.
//
// Conventions
// - Paths are plain "/" paths, used exactly as given. Names are std::string.
// - Every call that can fail returns a plat::Status: errno plus the operation
//   and the path, so a caller can log "open /x/y.vtd: No such file or
//   directory" without more context. Status::ok() is true on success.
// - Every descriptor is opened with O_CLOEXEC, so started programs inherit
//   nothing but stdin/stdout/stderr.
// - Single-threaded use is assumed (the fault double below is a global).
// - Nothing here logs or prints, except the console functions.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// ---------------------------------------------------------------- status

struct Status {
  int err = 0;         // errno value; 0 = success
  std::string op;      // what was attempted: "open", "pwrite", "rename", ...
  std::string path;    // the file it was attempted on (may be empty)

  bool ok() const { return err == 0; }
  // "op path: strerror(err)", or "ok".
  std::string message() const;

  static Status Ok() { return {}; }
  static Status Error(int err, std::string op, std::string path = {});
};

// ------------------------------------------------------------------ files

enum class OpenMode {
  kRead,             // O_RDONLY; the file must exist
  kReadWrite,        // O_RDWR; the file must exist
  kCreate,           // O_RDWR | O_CREAT (existing contents kept)
  kCreateExclusive,  // O_RDWR | O_CREAT | O_EXCL: fails with EEXIST if present
  kTruncate,         // O_RDWR | O_CREAT | O_TRUNC
  kAppend,           // O_WRONLY | O_CREAT | O_APPEND (every write goes to the end)
  // O_RDONLY | O_NOFOLLOW | O_NONBLOCK: only a regular file itself opens. A
  // symbolic link fails with ELOOP, a FIFO, device or directory with EINVAL,
  // and none of them can block the open.
  kReadRegular,
};

// Which file (device and inode) a descriptor or a path refers to.
struct FileId {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileId&) const = default;
};

enum class LockKind { kShared, kExclusive };
enum class LockWait { kNoWait, kWait };  // kNoWait fails with EWOULDBLOCK/EAGAIN at once

// An open file. Move-only; closes on destruction (errors of that close are
// lost: call close() where they matter).
//
// Positional calls (read_at/write_at) do not move the file position.
// Sequential calls (read/write) use and advance it.
//
// Locks:
// - lock()/unlock(): flock() on the whole file. Bound to this open file: a
//   second File on the same path, even in the same process, conflicts.
// - lock_range()/unlock_range(): fcntl byte-range locks of the "open file
//   description" kind (F_OFD_SETLK/F_OFD_SETLKW). They conflict with classic
//   fcntl locks of other programs, conflict between two File objects of one
//   process as well, and are released only when this File is closed (not when
//   some other descriptor of the same file is closed). len == 0 means "to the
//   end of the file and beyond".
// Both kinds are advisory and dropped when the File closes. To make a file
// busy in a test, open it in the test and lock it: the code under test, in
// the same process, then meets the lock like another program's.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path`. New files get mode `perm` (before umask). Any open file
  // held by this object is closed first.
  Status open(const std::string& path, OpenMode mode, unsigned perm = 0644);
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Reads up to buf.size() bytes at `offset`, retrying short reads, stopping
  // only at end of file. *got = bytes read (less than asked only at EOF).
  Status read_at(uint64_t offset, std::span<uint8_t> buf, size_t* got) const;
  // Like read_at, but fewer bytes than asked (end of file) is an error with
  // err = ENODATA.
  Status read_exact_at(uint64_t offset, std::span<uint8_t> buf) const;
  // Writes all of `data` at `offset` (retries short writes).
  Status write_at(uint64_t offset, std::span<const uint8_t> data);
  // Writes the parts one after the other from `offset`, in as few calls as
  // the system allows, without copying them together first.
  Status write_at(uint64_t offset, std::span<const std::span<const uint8_t>> parts);

  // Sequential read at the current position: *got = bytes read, 0 at EOF.
  // Retries short reads until buf is full or EOF.
  Status read(std::span<uint8_t> buf, size_t* got);
  // Sequential write of all of `data` at the current position (or at the end
  // for kAppend).
  Status write(std::span<const uint8_t> data);
  Status write(std::string_view text);
  // Writes all of `data` at the current end of the file; *offset (if given)
  // receives where it went. The file position ends after the data.
  Status append(std::span<const uint8_t> data, uint64_t* offset = nullptr);

  Status seek(uint64_t offset);          // absolute position
  Status tell(uint64_t* offset) const;   // current position
  Status size(uint64_t* bytes) const;    // fstat size
  Status mtime(int64_t* seconds) const;  // last-write time, seconds since 1970
  Status truncate(uint64_t length);      // set the length (grow with zeros or cut)
  Status sync();                         // fsync: data and metadata on disk
  // syncfs: everything written to the file's filesystem on disk, reporting
  // write-back errors since this file was opened.
  Status sync_filesystem();
  // Starts writing `length` bytes from `offset` to disk without waiting:
  // a later sync then finds them (mostly) written. Only a hint; a failure
  // shows at that sync.
  void start_writeback(uint64_t offset, uint64_t length);
  uint64_t device() const;  // the filesystem's device number; 0 when unknown

  // Device and inode of the open file; compared with file_id(path) it tells
  // whether the path still names this file (another program may have
  // renamed a new file into place meanwhile).
  Status id(FileId* out) const;

  Status lock(LockKind kind, LockWait wait);
  Status unlock();
  Status lock_range(uint64_t offset, uint64_t len, LockKind kind, LockWait wait);
  Status unlock_range(uint64_t offset, uint64_t len);

  // Closes now and reports the result (an NFS or disk-full error can show
  // here). Closing a closed File is ok.
  Status close();

  // The descriptor, for the few callers that hand it to another platform call.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The file `path` names now (stat, following links).
Status file_id(const std::string& path, FileId* out);
// True when `path` names the file `f` has open.
bool still_named(const File& f, const std::string& path);

// Reads a whole file into `out` (replacing its contents).
Status read_file(const std::string& path, std::string* out);
// Writes `data` to `path` safely: writes `path` + ".tmp~" (truncating),
// syncs, then renames it over `path`. The temporary is removed on failure.
Status write_file_atomic(const std::string& path, std::string_view data);

// Replaces many files at once with one filesystem sync instead of one fsync
// each: stage() writes `path` + ".tmp~" without syncing; commit() makes
// every staged temporary durable (one syncfs per filesystem involved), then
// renames each over its target. Until commit() the targets keep their old
// contents, so a crash at any moment leaves each file old or new, never torn.
class StagedWrites {
 public:
  StagedWrites() = default;
  StagedWrites(const StagedWrites&) = delete;
  StagedWrites& operator=(const StagedWrites&) = delete;
  ~StagedWrites();  // removes temporaries never committed

  Status stage(const std::string& path, std::string_view data);
  bool is_staged(const std::string& path) const;
  size_t count() const { return paths_.size(); }
  // The first failure; the temporary of a file that failed is removed.
  // Nothing stays staged afterwards. Without `sync` the renames follow the
  // writes with no sync between (old or new after a crash of the program,
  // but a power loss may leave a file empty or short).
  Status commit(bool sync = true);

 private:
  std::vector<std::string> paths_;
};

// A read-only window onto part of an open regular file, mapped instead of
// read (a program that streams a large file once saves the copy). Another
// program may cut the file short while it is mapped: the pages past its new
// end then read as zeros and shrank() turns true, where the process would
// otherwise die of SIGBUS.
class MappedView {
 public:
  MappedView() = default;
  ~MappedView();
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;

  // Maps `length` bytes of `f` from `offset` (any offset; the view starts
  // exactly there), replacing what was mapped. Fails (ENODEV and the like)
  // on files that cannot be mapped; the caller then reads them.
  Status map(const File& f, uint64_t offset, size_t length);
  void unmap();
  std::span<const uint8_t> bytes() const { return {data_, length_}; }
  bool shrank() const;

 private:
  void* base_ = nullptr;  // page-aligned start of the mapping
  size_t mapped_ = 0;     // bytes mapped from base_
  const uint8_t* data_ = nullptr;
  size_t length_ = 0;
};

// ----------------------------------------------------------- paths, names

struct FileInfo {
  std::string name;   // the last path component (for listings) or the path (stat)
  uint64_t size = 0;  // bytes
  int64_t mtime = 0;  // last-write time, seconds since 1970 (UTC)
  bool is_dir = false;
  bool is_regular = false;  // the entry itself is a regular file (no link followed)
  unsigned mode = 0;  // permission bits (stat_path only)
  unsigned gid = 0;   // owning group (stat_path only)
};

// Case-blind wildcard match of a file name: '*' any run (also empty), '?'
// exactly one character; other characters compare ASCII case-blind. "*"
// and "*.*" match everything (so "*.*" matches names without a dot too).
bool wild_match(std::string_view pattern, std::string_view name);

// Entries of `dir` whose names match `pattern` (wild_match; "" means "*"),
// without "." and "..", sorted by name (byte order). Size and mtime follow
// symbolic links; entries that vanish while listing and dangling links are
// skipped, so every listed entry could be opened a moment ago.
Status list_dir(const std::string& dir, std::string_view pattern, std::vector<FileInfo>* out);

// The real path of an existing entry named `path`: the exact name when it
// exists, else the first (in byte order) entry of its directory whose name
// equals the last component case-blind. Only the last component is matched
// case-blind; the directory part is used as given. nullopt when none.
std::optional<std::string> find_case_blind(const std::string& path);
// find_case_blind of each path, reading a directory once for all the names
// in it that do not exist as given (the files of one area, say).
std::vector<std::optional<std::string>> find_case_blind_all(const std::vector<std::string>& paths);
// find_case_blind + File::open. When no entry matches, opens `path` itself
// (so kCreate modes create it under the given name, and kRead reports ENOENT).
// *real (if given) receives the path actually opened.
Status open_case_blind(const std::string& path, OpenMode mode, File* file,
                       std::string* real = nullptr);

bool exists(const std::string& path);      // any kind of entry (follows links)
bool is_dir(const std::string& path);      // an existing directory
bool is_file(const std::string& path);     // an existing regular file
Status stat_path(const std::string& path, FileInfo* info);  // info->name = path

Status remove_file(const std::string& path);  // unlink
Status remove_dir(const std::string& path);   // rmdir (must be empty)
// rename(2): replaces an existing target atomically.
Status rename_file(const std::string& from, const std::string& to);
// Renames without ever replacing: fails with EEXIST when `to` exists
// (renameat2 RENAME_NOREPLACE; where the file system lacks it, link + unlink).
Status rename_no_replace(const std::string& from, const std::string& to);
Status set_mtime(const std::string& path, int64_t seconds);  // also sets atime
// Gives `path` the permission bits and group of `model`, so that a file
// written anew to replace `model` is no less (and no more) shared than it.
// A group this user may not give is an error (EPERM) after the bits are set.
Status copy_mode_and_group(const std::string& model, const std::string& path);
// link(2): a second name for a file; EEXIST when `to` exists.
Status link_file(const std::string& from, const std::string& to);
Status make_dir(const std::string& path);   // one level; EEXIST if present
Status make_dirs(const std::string& path);  // mkdir -p; ok if it exists as a dir

std::string current_dir();  // getcwd; "" when it cannot be read
Status change_dir(const std::string& path);

// ---------------------------------------------------------------- processes

// Reason codes for a program that could not be started.
inline constexpr int kReasonNotFound = 1;      // ENOENT (also: not found in PATH)
inline constexpr int kReasonNoMemory = 5;      // ENOMEM
inline constexpr int kReasonNoPermission = 6;  // EACCES, EPERM
inline constexpr int kReasonOther = 99;        // anything else

struct RunOptions {
  bool stdout_to_null = false;  // child's standard output goes to /dev/null
  bool stdin_from_null = false;  // child's standard input reads from /dev/null
  std::string cwd;              // "" = the current directory
  // The child is killed when this process dies (SIGKILL included): an
  // archiver left running by a killed run would go on writing into a bundle
  // the next run is building again. Spawn from the main thread only.
  bool die_with_parent = false;
};

struct RunResult {
  int exit_code = -1;  // 0..255 when the program ran and exited; -1 otherwise
  int reason = 0;      // when it could not be started: kReason*; else 0
  int signal = 0;      // when it was ended by a signal: the signal number
  int err = 0;         // the errno behind `reason`
  bool ok() const { return exit_code == 0; }  // ran and exited with 0
};

// Starts argv[0] with argv as its argument vector (never through a shell),
// searching PATH when argv[0] has no '/', and waits for it. Flushes stdio
// (fflush(nullptr)) first. A program ended by a signal gives exit_code -1
// and `signal` set. An empty argv gives reason kReasonNotFound.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& opts = {});
// Runs `/bin/sh -c command`.
RunResult run_shell(const std::string& command, const RunOptions& opts = {});

// A started child process. Not RAII on purpose: crash tests start a writer,
// kill it at a random moment and then wait for it.
struct Pid {
  int value = -1;
  bool valid() const { return value > 0; }
};
inline constexpr int kSigKill = 9;
inline constexpr int kSigTerm = 15;

// Starts a program like run_program but does not wait. On failure the Status
// carries the errno (and *pid stays invalid).
Status spawn(const std::vector<std::string>& argv, const RunOptions& opts, Pid* pid);
Status kill_process(Pid pid, int sig = kSigKill);
// Waits for the child to end; the result as for run_program.
RunResult wait_process(Pid pid);
void sleep_ms(int64_t ms);
int process_id();
// Whether a process with id `pid` exists (kill with signal 0; a process of
// another user counts as existing).
bool process_exists(int pid);
// The machine's host name ("" when it cannot be read).
std::string host_name();
// A TCP port on 127.0.0.1 that nothing listens on right now (0 when none
// could be found); for tests that start servers.
int free_loopback_port();

// ---------------------------------------------------------------- stopping

inline constexpr int kSigHup = 1;
inline constexpr int kSigInt = 2;

// From now on SIGTERM, SIGINT and SIGHUP no longer end the process at once:
// the first one is noted for stop_signal(), so that the program can stop at
// a point where its files are whole. A second one ends the process as the
// signal always did (a sysop whose program does not stop can still end it).
// Started programs get the default handling back.
void catch_stop_signals();
// The stop signal received since catch_stop_signals(), or 0.
int stop_signal();
// The signal's name ("SIGTERM"), or "signal N".
std::string signal_name(int sig);

// ------------------------------------------------------------------- clock

struct TimeParts {
  int year = 1970;  // full year, e.g. 2026
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 = Sunday .. 6 = Saturday
  int yearday = 0;  // 0..365
};

int64_t now_seconds();                  // time(nullptr)
TimeParts local_time(int64_t seconds);  // localtime_r
TimeParts utc_time(int64_t seconds);    // gmtime_r
// Local calendar time to seconds (mktime; DST decided by the system).
// Out-of-range fields are normalised as mktime does. -1 when not
// representable (and for 1969-12-31 23:59:59 UTC, which nobody needs).
int64_t from_local_time(const TimeParts& t);

// ------------------------------------------------------------ console, misc

void console_unbuffered();  // setvbuf(stdout, nullptr, _IONBF, 0)
bool stdout_is_tty();
bool stdin_is_tty();
// One line from standard input without its line end ("\n" or "\r\n"); end of
// input counts as Enter (returns "").
std::string read_line();
// One key: on a terminal, non-canonical mode without echo for one key;
// otherwise one byte. End of input returns 27 (Esc).
int read_key();

uint64_t free_memory();  // sysconf(_SC_AVPHYS_PAGES) * sysconf(_SC_PAGESIZE)
// Raises the soft limit of open files towards `want` (never beyond the hard
// limit, never lowers it); returns the soft limit in force afterwards, 0
// when it cannot be read. RLIMIT_NOFILE through getrlimit/setrlimit.
uint64_t raise_open_files_limit(uint64_t want);
std::optional<std::string> get_env(const std::string& name);

// ------------------------------------------------------------ test double

namespace testing {

// Which calls the fault double counts as "writes".
enum WriteOps : unsigned {
  kOpWrite = 1,     // write, pwrite (File::write/write_at/append)
  kOpTruncate = 2,  // ftruncate
  kOpSync = 4,      // fsync
  kOpCreate = 8,    // opening with O_CREAT (all create modes)
  kOpRename = 16,   // rename_file, rename_no_replace
  kOpRemove = 32,   // remove_file (not in kOpDefault)
  kOpSyncFs = 64,   // syncfs (traced only; the fault double fails it as kOpSync)
  kOpDefault = kOpWrite | kOpTruncate | kOpSync,
};

// While in scope, the first `n` counted calls succeed and every later one
// fails with `err` (ENOSPC by default) without touching the file, like a disk
// that filled up (see tear_writes() for a write cut in the middle). With `once`, only call n+1 fails and later ones succeed
// again. An inner scope replaces an outer one; the outer one (with its counts)
// comes back when the inner one ends.
//
//   { plat::testing::FailWritesAfter full(3);   // 4th write: ENOSPC
//     EXPECT_NE(write_msg(...), 0); }
class FailWritesAfter {
 public:
  explicit FailWritesAfter(int n, int err = ENOSPC, unsigned ops = kOpDefault,
                           bool once = false);
  ~FailWritesAfter();
  FailWritesAfter(const FailWritesAfter&) = delete;
  FailWritesAfter& operator=(const FailWritesAfter&) = delete;
  int calls() const;     // counted calls so far (failed ones included)
  int failures() const;  // calls made to fail so far
  // From now on a failing write first puts down the first half of its bytes
  // (rounded down), as a disk that fills up in the middle of a write does.
  void tear_writes(bool on = true);
};

// While in scope, every write, truncate, fsync (once it returned), unlink
// and rename that succeeds is recorded with its path, in order; what the
// toss must have flushed before it deletes a packet is read from it.
struct TracedCall {
  unsigned op;       // one WriteOps bit
  std::string path;  // the file (rename: the old name)
  std::string to;    // rename: the new name
};
class TraceCalls {
 public:
  TraceCalls();
  // `after` is called with each call as it is recorded: a test's look at
  // the files at that very moment (between two renames, say).
  explicit TraceCalls(std::function<void(const TracedCall&)> after);
  ~TraceCalls();
  TraceCalls(const TraceCalls&) = delete;
  TraceCalls& operator=(const TraceCalls&) = delete;
  const std::vector<TracedCall>& calls() const { return calls_; }

 private:
  std::vector<TracedCall> calls_;
  std::function<void(const TracedCall&)> after_;
};

}  // namespace testing

}  // namespace plat
