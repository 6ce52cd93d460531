// The *.MSG backend: an area is a directory, message n is the file "n.msg".
//
// - Numbers are file numbers and double as unique ids. Names are created in
//   lower case and found case-blind ("12.MSG" is message 12).
// - 1.msg holds the high-water mark in its reply-to field, so new messages
//   are numbered from 2 on, after the highest number present.
// - A message file enters the area whole: it is written under a temporary
//   name and renamed into place, never over a number another program took
//   meanwhile. A header rewrite goes in place (one 190-byte write).
// - The control information travels as the leading kludge lines of the
//   stored text: split off on read, put back in front on write.
// - lock(): flock on the directory. Writes made without it take the lock
//   for the moment of the write and fail with PLEXI_ELOCKED when another
//   program holds it. Temporary files a killed writer left behind are
//   removed when the lock is taken.
// Layout and conventions: docs/msgfmt.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "backend.h"
#include "msgbase/plexint/msgfmt_record.h"
#include "platform/platform.h"

namespace plexi {

class MsgfmtArea final : public Area {
 public:
  explicit MsgfmtArea(std::string dir) : dir_(std::move(dir)) {}

  // Reads the directory's message numbers. False (with fail()) on error.
  bool rescan();

  int close() override;
  std::unique_ptr<Message> open_msg(int mode, uint32_t msgn) override;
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
  uint32_t num_msg() const override { return static_cast<uint32_t>(files_.size()); }
  uint32_t high_msg() const override { return files_.empty() ? 0 : files_.rbegin()->first; }

  // For the messages of this area.
  const std::string& dir() const { return dir_; }
  // Full path of message n's file; "" when there is none.
  std::string path_of(uint32_t msgn) const;
  // path_of, and when it is not known, a look for "n.msg" on disk.
  std::string find(uint32_t msgn);
  // Stores a whole message file. msgn 0: under a new number, which is
  // returned in *msgn; else replacing message msgn (or creating it). False
  // with fail() on error.
  bool store(const std::string& bytes, uint32_t* msgn);
  // Rewrites the 190-byte header of message msgn in place.
  bool rewrite_header(uint32_t msgn, const msgfmt::FileHeader& h);

 private:
  // Held while writing without the area lock; see the file comment.
  class WriteGuard;
  std::string temp_path() const;

  std::string dir_;
  std::map<uint32_t, std::string> files_;  // number -> file name in dir_
  plat::File lock_;                         // open while lock() holds
  std::vector<std::string> unsynced_;       // message files stored since the last sync
};

class MsgfmtMessage final : public Message {
 public:
  MsgfmtMessage(MsgfmtArea* area, int mode, uint32_t msgn) : area_(area), mode_(mode), msgn_(msgn) {}

  // Reads the message's file (read and update modes).
  bool load();

  int32_t read(msg_header* header, uint32_t text_ofs, uint32_t text_bytes, char* text,
               uint32_t ctrl_bytes, char* ctrl) override;
  int write(bool append, const msg_header* header, const char* text, uint32_t text_bytes,
            uint32_t total_len, uint32_t ctrl_bytes, const char* ctrl) override;
  int close() override;
  // The text with its NUL, the control information with its NUL.
  uint32_t text_len() const override { return static_cast<uint32_t>(text_.size() + 1); }
  uint32_t ctrl_len() const override { return static_cast<uint32_t>(ctrl_.size() + 1); }
  uint32_t number() const override { return msgn_; }

 private:
  bool commit();

  MsgfmtArea* area_;
  int mode_;
  uint32_t msgn_;        // 0 for a new message until it is stored
  msgfmt::FileHeader fh_;
  std::string ctrl_;     // without its NUL
  std::string text_;     // up to its first NUL, without it
  uint32_t total_ = 0;       // announced text length of the message being written
  uint32_t given_ = 0;       // text bytes written so far (NULs included)
  bool text_ended_ = false;  // a NUL was written: later text bytes are not text
  bool dirty_ = false;       // changes not yet stored
  bool on_disk_ = false;     // the file exists (header rewrites can go in place)
};

}  // namespace plexi
