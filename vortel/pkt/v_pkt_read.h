// v_pkt_read: the reader that pulls packed messages out of a packet one at a
// time into a msg_header, control information and text.
//
// Reports (log): "!Grunged: %s, offset=%lx hex", "!Msg too long to toss:
// skipping to next msg.". Nothing here ends the process; damaged input sets
// the packet context's bad flag and the caller sets the packet aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "vortel/records/v_pkt_codec.h"

namespace plat {
class File;
}  // namespace plat

// Where the reader takes packet bytes from.
class pkt_source {
 public:
  virtual ~pkt_source() = default;
  // Up to buf.size() bytes (fewer only at the end); 0 at the end; -1 on a
  // read error.
  virtual long read(std::span<uint8_t> buf) = 0;
};

// An open packet file, read from its current position.
class pkt_file_source : public pkt_source {
 public:
  explicit pkt_file_source(plat::File& f) : file_(f) {}
  long read(std::span<uint8_t> buf) override;

 private:
  plat::File& file_;
};

// Packet bytes in memory (tests, fuzzing).
class pkt_memory_source : public pkt_source {
 public:
  explicit pkt_memory_source(std::span<const uint8_t> data) : data_(data) {}
  long read(std::span<uint8_t> buf) override;

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// The reader's buffer and position. One per toss run; the text area holds
// the largest message the run tosses (cfg().msg_buf, at least 8000 bytes).
class pkt_reader {
 public:
  static constexpr size_t kMinCapacity = 8000;
  static constexpr size_t kSpare = 20;

  explicit pkt_reader(size_t capacity);

  // Forgets buffered data; reading goes on from `source`, whose next byte
  // is at file offset `offset` (58 after the header, or a resume offset).
  void reset(pkt_source* source, uint64_t offset);

  // For a message read again: the first `n` bytes of the buffer (n at most
  // capacity()), to be filled by the caller with the bytes at file offset
  // `offset`; reading goes on from them alone. Saves a copy through a
  // source per message.
  std::span<uint8_t> reload(uint64_t offset, size_t n);

  size_t capacity() const { return capacity_; }
  // File offset of the next unread byte: true even after skips.
  uint64_t offset() const { return consumed_ - unread_; }
  // Messages skipped as too long since this reader was made.
  unsigned long skipped_long() const { return skipped_long_; }
  bool read_error() const { return read_error_; }

  // Primitives of read_packed_msg.
  enum class read_status { kOk, kEnd, kFull, kError };
  // Up to 14 bytes; the count taken.
  size_t read_fixed(std::span<uint8_t, kPackedMsgHeaderSize> out);
  // A NUL-terminated string: kOk with its text (without NUL), kEnd when the
  // data ends before a NUL, kFull when none is within the whole area.
  read_status read_string(std::string_view* s);
  // The message text up to and including its NUL. On kFull the text has
  // been skipped up to just after the next NUL (or to the end), and counted
  // in skipped_long() when `count_skip`.
  read_status read_text(char** text, size_t* len, bool count_skip = true);

 private:
  void refill();
  read_status find_nul(size_t* at);
  void skip_past_nul();

  size_t capacity_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;          // first unread byte in buf_
  size_t unread_ = 0;       // unread bytes from pos_
  uint64_t consumed_ = 0;   // bytes taken from the file so far (true offset of buf end)
  bool eof_ = false;
  bool read_error_ = false;
  unsigned long skipped_long_ = 0;
  pkt_source* source_ = nullptr;
};

struct ctrl_free {
  void operator()(char* p) const;
};
// Control information owned by the caller (released with MSGFREECTRLBUF).
using ctrl_ptr = std::unique_ptr<char, ctrl_free>;

// The line of control keyword `name` in `ctrl` ("NAME: value", without the
// 0x01): copied into a buffer of its own, which nearly every line fits, or
// asked of the library whole when it is longer. Every tossed message has
// its AREA and MSGID lines looked up, and a line allocated each time showed.
class ctrl_line {
 public:
  ctrl_line(const char* ctrl, const char* name);
  ~ctrl_line();
  ctrl_line(const ctrl_line&) = delete;
  ctrl_line& operator=(const ctrl_line&) = delete;
  // The line, or null when `ctrl` (which may be null) has none.
  const char* get() const { return line_; }

 private:
  char buf_[256];
  char* line_ = nullptr;
  char* owned_ = nullptr;  // from the library (a long line)
};

// One packet being tossed, or one bad-area message being re-tossed.
struct pkt_context {
  std::string path;         // for log lines (and the console)
  pkt_reader* reader = nullptr;
  pkt_header header;        // normalised
  packed_msg_header packed;
  msg_header msg{};
  ctrl_ptr ctrl;            // kludges, including the AREA line as an AREA kludge
  char* text = nullptr;     // the text after the kludges, NUL-terminated
  uint32_t text_len = 0;    // without its NUL
  bool bad = false;         // set aside as .BAD
  bool long_msg = false;    // set aside as .LNG
  bool not_stored = false;  // a message could not be stored: the packet's unit is taken back
  uint64_t msg_end = 0;     // file offset just after the last message read
};

// -1 end of packet or a damaged packet (`bad` set), 1 message skipped as too
// long (`long_msg` set), 0 message read into msg, ctrl, text.
int read_packed_msg(pkt_context& pc);

// A first look at the next message, for a toss that reads a packet twice:
// the same bounds and the same verdicts as read_packed_msg (-1 end or damaged
// with `bad` set, 1 too long with `long_msg` set, 0 a whole message), but
// nothing is logged, counted or decoded beyond the packed header. On 0,
// `msg_end` is set and `area` holds the value of the message's AREA line
// (empty when it has none), valid until the next read.
int skim_packed_msg(pkt_context& pc, std::string_view* area);
