// The inside of plexint: what a format backend implements. The C layer
// (api.cc) turns each entry of the operation table into a call on these
// classes, catches every exception, and copies the area's counts into the
// visible fields of the C handles after each call.
//
// Failures: a backend records the reason with plexi::fail(code) (the codes
// of plexint.h) and returns the failure value the C interface gives for the
// operation (-1, 0 or nullptr). It may also throw plexi::Error; the C layer
// turns that into _plexierr and the failure value. std::bad_alloc becomes
// PLEXI_ENOMEM, any other exception PLEXI_EIO.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "plexint.h"

namespace plexi {

// Sets _plexierr.
void fail(uint16_t code);
// The errno of a failed system call as a library error code.
uint16_t code_from_errno(int err);

struct Error : std::runtime_error {
  uint16_t code;
  Error(uint16_t c, const std::string& what) : std::runtime_error(what), code(c) {}
};

// Default zone given to MSGOPENAPI (0 until it is called).
uint16_t default_zone();

// Allocation through the callbacks given to MSGOPENAPI (malloc/free when
// none were given): for blocks handed to the caller. nullptr when out of memory.
void* mem_alloc(size_t size);
void mem_free(void* block);
void* mem_resize(void* block, size_t size);

// One open message.
class Message {
 public:
  virtual ~Message() = default;

  // As the operation table's read_msg / write_msg (plexint.h).
  virtual int32_t read(msg_header* header, uint32_t text_ofs, uint32_t text_bytes, char* text,
                       uint32_t ctrl_bytes, char* ctrl) = 0;
  virtual int write(bool append, const msg_header* header, const char* text,
                    uint32_t text_bytes, uint32_t total_len, uint32_t ctrl_bytes,
                    const char* ctrl) = 0;
  // Completes a message being written (when not done yet). 0 or -1.
  virtual int close() = 0;

  virtual uint32_t text_len() const = 0;
  virtual uint32_t ctrl_len() const = 0;
  // Its message number; 0 for a new message not yet in the area.
  virtual uint32_t number() const = 0;
  // Own format: offset of its frame in the data file; 0 elsewhere.
  virtual uint32_t frame_offset() const { return 0; }
};

// One open area.
class Area {
 public:
  virtual ~Area() = default;

  // Writes what is pending and releases locks. 0 or -1. Called once; the
  // object is destroyed afterwards.
  virtual int close() = 0;
  // mode: PLEXI_MSG_CREATE (msgn 0 = new, else replace), PLEXI_MSG_READ,
  // PLEXI_MSG_UPDATE. nullptr on failure.
  virtual std::unique_ptr<Message> open_msg(int mode, uint32_t msgn) = 0;
  virtual int kill_msg(uint32_t msgn) = 0;
  virtual int lock() = 0;
  virtual int unlock() = 0;
  virtual uint32_t msgn_to_uid(uint32_t msgn) = 0;
  virtual uint32_t uid_to_msgn(uint32_t uid, int how) = 0;
  virtual uint32_t high_water() = 0;
  virtual int set_high_water(uint32_t msgn) = 0;
  virtual uint32_t next_uid() = 0;
  // The limits of VORTELSETMAXMSG; -1 leaves one as it is. Formats without
  // limits accept and ignore them.
  // Puts everything written so far on disk (fsync of each file written).
  virtual int sync() = 0;
  // Writes back what is deferred, without syncing: the caller syncs the
  // whole filesystem (the files written so far need no sync() of their own).
  virtual int write_back() = 0;
  // As VORTELHOLDWRITES: a format that writes each message whole holds nothing.
  virtual int hold_writes() { return 0; }
  virtual int set_limits(int32_t max_msgs, int32_t skip_msgs, int32_t keep_days) {
    (void)max_msgs, (void)skip_msgs, (void)keep_days;
    return 0;
  }

  // As VORTELREADHEADER (ctrl is NULL or ctrl_bytes 0 for none): by default
  // through a message opened for reading.
  virtual uint32_t read_header(uint32_t msgn, msg_header* header, uint32_t ctrl_bytes, char* ctrl);
  // As VORTELSETLINKS: by default each header is opened, read and rewritten.
  virtual int32_t set_links(const plexi_links* links, uint32_t count);
  // As VORTELSETHEADERS: by default each message is opened and rewritten.
  virtual int32_t set_headers(const plexi_header_rec* recs, uint32_t count);
  // As VORTELSETATTR: by default each header is opened, read and rewritten.
  virtual int32_t set_attr(const plexi_attr_rec* recs, uint32_t count);
  virtual uint32_t num_msg() const = 0;
  virtual uint32_t high_msg() const = 0;
};

// Factories: mode is PLEXI_OPEN, PLEXI_CREATE or PLEXI_OPEN_OR_CREATE.
// nullptr on failure, with the reason set by fail().
std::unique_ptr<Area> make_own_area(const std::string& base_path, int mode);
std::unique_ptr<Area> make_msgfmt_area(const std::string& dir, int mode);

}  // namespace plexi
