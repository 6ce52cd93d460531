// The own indexed format behind plexint (files and invariants:
// docs/msgbase.md). OwnArea keeps the base header, the index and the free
// list of one area in memory and changes the files in an order that a
// process killed at any moment cannot turn into a broken area: see "How the
// library writes" in docs/msgbase.md, and recover() for the repair that
// the next taker of the area lock runs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "msgbase/format/area_records.h"
#include "platform/platform.h"

namespace plexi::own {

// Bit 0 of the base header's reserved word at offset 2: an update of more
// than one link, or index records not yet written, is in progress.
inline constexpr uint16_t kUpdateFlag = 0x0001;

struct FreeFrame {
  uint32_t ofs;
  uint32_t length;  // frame_length
};

// A message's body as the library stores it.
struct Body {
  msg_header header{};
  std::string ctrl;  // with its NUL (empty when there is none)
  std::string text;  // with its NUL
};

// How long a lock held by another program is waited for (tests shorten it).
extern int lock_wait_ms;

// The index hash of a header: VORTELHASH of to_name, bit 31 = ATTR_READ.
uint32_t index_hash(const msg_header& h);

class OwnArea final : public Area {
 public:
  // nullptr with fail() set when the area cannot be opened or created.
  static std::unique_ptr<Area> open(const std::string& base_path, int mode);
  ~OwnArea() override;

  int close() override;
  std::unique_ptr<Message> open_msg(int mode, uint32_t msgn) override;
  uint32_t read_header(uint32_t msgn, msg_header* header, uint32_t ctrl_bytes, char* ctrl) override;
  int kill_msg(uint32_t msgn) override;
  int lock() override;
  int unlock() override;
  uint32_t msgn_to_uid(uint32_t msgn) override;
  uint32_t uid_to_msgn(uint32_t uid, int how) override;
  uint32_t high_water() override;
  int set_high_water(uint32_t msgn) override;
  uint32_t next_uid() override;
  int sync() override;
  int write_back() override;
  int hold_writes() override;
  int set_limits(int32_t max_msgs, int32_t skip_msgs, int32_t keep_days) override;
  int32_t set_links(const plexi_links* links, uint32_t count) override;
  int32_t set_headers(const plexi_header_rec* recs, uint32_t count) override;
  int32_t set_attr(const plexi_attr_rec* recs, uint32_t count) override;
  uint32_t num_msg() const override { return base_.num_msg; }
  uint32_t high_msg() const override { return base_.high_msg; }

  // ---- for OwnMessage

  // Reads and checks the frame header of message `msgn`; throws
  // Error(PLEXI_ENOTFOUND / PLEXI_EBADMSG).
  // With `prefix`, also the first bytes of its body (up to kPrefixBytes
  // - 28, at most msg_length).
  mb::vthdr frame_of(uint32_t msgn, uint32_t* ofs, std::string* prefix = nullptr);
  static constexpr size_t kPrefixBytes = 4096;
  // Reads `len` bytes of a frame's body from `at` (body offset).
  void read_body(uint32_t frame, uint32_t at, uint32_t len, char* out);
  // Adds a new message; returns its number. Sets body.header.umsgid.
  uint32_t add_message(Body& body, uint32_t* frame);
  // Replaces the message with unique id `uid` (keeping the id); returns its
  // number and new frame.
  uint32_t replace_message(uint32_t uid, Body& body, uint32_t* frame);
  // Rewrites the header of the message with unique id `uid` in place.
  uint32_t rewrite_header(uint32_t uid, msg_header header, uint32_t* frame);

  // Runs `fn` (which returns a value) with the area lock held: taken for
  // the call when the caller holds none, and then pending writes are
  // completed before it is given back. When `fn` throws, the in-memory state
  // is dropped and reloaded (with recovery) before the next use.
  template <typename F>
  auto locked(F&& fn) {
    acquire();
    try {
      auto result = fn();
      release();
      return result;
    } catch (...) {
      abandon();
      throw;
    }
  }

 private:
  OwnArea() = default;
  void create_files(const std::string& base_path);
  bool open_files(int mode);
  bool files_current() const;
  void reopen_files();
  bool try_lock();
  void bring_current();

  void take_lock();
  void hold_and_refresh();
  void acquire();
  void release();
  void abandon() noexcept;
  void refresh();
  bool load();  // false when the files need recovery
  void read_committed();
  // Rebuilds the state from the frames (see docs/msgbase.md); with `write`,
  // writes the repairs, the whole index and a clean base header.
  void recover(bool write);

  void begin_update();
  void settle_tail();
  void commit_pending();
  void write_base();
  void write_u32(uint32_t at, uint32_t value);
  void write_frame_header(uint32_t ofs, const mb::vthdr& h);
  // `direct`: past the window, for a single look at a frame (the last one,
  // at each lock): a toss holding hundreds of areas would otherwise fill a
  // window for each.
  mb::vthdr read_frame_header(uint32_t ofs, bool direct = false) const;
  // The data file read and written through a read-ahead window while the
  // lock is held (nobody else writes then): a walk over an area's messages
  // costs a read per window, not one per message and one more per header
  // rewritten. Writes go to the file at once and into the window.
  void read_data(uint64_t at, std::span<uint8_t> out, size_t* got) const;
  void write_data(uint64_t at, std::span<const uint8_t> bytes);
  void drop_window() const;
  // Frames appended under the caller's lock after hold_writes() are held
  // (an area's share of a budget for all areas) and written in one call:
  // before any other write or read past them, and before the base header
  // can count them.
  void append_data(uint64_t at, std::span<const uint8_t> bytes);
  void flush_appends() const;
  bool read_held(uint64_t at, std::span<uint8_t> out) const;
  void free_appends() noexcept;
  void set_holding(bool on);
  void copy_into_window(uint64_t at, std::span<const uint8_t> bytes) const;
  void write_index_from(size_t first);

  // A stored message whose header is changed in place.
  struct HeaderPatch {
    uint32_t ofs;    // its frame
    uint32_t msgn;
    uint32_t uid;
    uint32_t rec;    // the caller's record
  };
  // Byte range [first, second) of the header that a patch changed.
  using PatchedRange = std::pair<uint32_t, uint32_t>;
  // Takes the records of `todo` whose message `msgn` still has the id `uid`,
  // walks their frames front to back through the data file in blocks, checks
  // each (a stored message carrying that id), lets `patch` change its header
  // bytes, and writes back each block's changed stretch in one write.
  // Returns the number of headers patched.
  int32_t patch_headers(
      std::vector<HeaderPatch> todo,
      const std::function<PatchedRange(const HeaderPatch&, std::span<uint8_t>)>& patch);

  template <typename Rec>
  static std::vector<HeaderPatch> patches_of(const Rec* recs, uint32_t count);
  // Index record `msgn` takes `hash`; [*lo, *hi) grows to cover it if it changed.
  void rehash(uint32_t msgn, uint32_t hash, size_t* lo, size_t* hi);
  void write_index_range(size_t lo, size_t hi);

  uint32_t place_frame(uint32_t need, uint32_t* frame_length, bool* reused);
  void relink(uint32_t prev, uint32_t next, uint32_t after_prev, uint32_t before_next,
              uint32_t& head, uint32_t& tail);
  void unlink_free(size_t j);
  void free_frame(uint32_t ofs, mb::vthdr h);
  void kill_locked(uint32_t msgn);
  void make_room();
  uint32_t find_uid(uint32_t uid) const;
  std::span<const uint8_t> encode_frame(const mb::vthdr& h, const Body& body, bool pad);

  std::string base_path_;
  std::string vtd_path_, vti_path_;  // as opened
  plat::File vtd_;
  plat::File vti_;
  bool read_only_ = false;

  mb::vtbase base_;                            // current state
  std::array<uint8_t, 256> disk_base_{};       // bytes at offset 0 as last read or written
  bool loaded_ = false;
  bool stale_ = false;                         // memory may not match disk: reload
  std::vector<mb::vtidx> index_;               // record i = message i+1
  bool index_sorted_ = true;                   // umsgid ascending
  std::vector<FreeFrame> free_;                // the free chain in order

  int depth_ = 0;                 // nesting of acquire()
  bool caller_locked_ = false;    // lock_area in force
  bool hold_appends_ = false;     // hold_writes() under this lock
  bool batch_ = false;            // the update flag is set on disk
  bool tail_checked_ = false;     // file cut to end_frame since the lock was taken
  mutable std::unique_ptr<uint8_t[]> window_;  // room for the window while the lock is held
  mutable size_t window_len_ = 0;        // data file bytes in it, from window_at_
  mutable uint64_t window_at_ = 0;
  mutable std::vector<uint8_t> appends_;  // held frame bytes from appends_at_
  mutable uint64_t appends_at_ = 0;
  size_t held_room_ = 0;  // bytes of the budget reserved for appends_
  size_t index_dirty_from_ = SIZE_MAX;  // index records from here on not yet written
  uint32_t last_next_on_disk_ = 0;      // next_frame on disk of the last frame
};

}  // namespace plexi::own
