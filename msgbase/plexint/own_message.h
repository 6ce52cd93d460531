// One open message of an own-format area: reading a stored message, and
// gathering a new or replacing message until its text is complete.
#pragma once

#include <cstdint>
#include <string>

#include "backend.h"
#include "own_area.h"

namespace plexi::own {

class OwnMessage final : public Message {
 public:
  // msgn/uid/frame/hdr describe the stored message (mode READ/UPDATE, or
  // CREATE replacing `uid`); for a new message all are 0.
  OwnMessage(OwnArea& area, int mode, uint32_t msgn, uint32_t uid, uint32_t frame,
             const mb::vthdr& hdr);

  int32_t read(msg_header* header, uint32_t text_ofs, uint32_t text_bytes, char* text,
               uint32_t ctrl_bytes, char* ctrl) override;
  int write(bool append, const msg_header* header, const char* text, uint32_t text_bytes,
            uint32_t total_len, uint32_t ctrl_bytes, const char* ctrl) override;
  int close() override;
  uint32_t text_len() const override;
  uint32_t ctrl_len() const override;
  uint32_t number() const override { return msgn_; }
  uint32_t frame_offset() const override { return frame_; }
  // The first bytes of the stored body, read with the frame header.
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }

 private:
  void commit();
  void read_part(uint32_t at, uint32_t len, char* out);
  std::string stored_ctrl();  // the control information as stored, NULs included

  OwnArea& area_;
  int mode_;
  uint32_t msgn_;
  uint32_t uid_;    // the stored message's id (0: a new message not yet stored)
  uint32_t frame_;
  mb::vthdr hdr_;   // its frame header, as read when opened or written
  std::string prefix_;  // first bytes of its body (may be empty)

  // A message being written.
  bool started_ = false;
  bool pending_ = false;  // written to but not yet stored
  bool text_nul_added_ = false;  // commit() ended the gathered text with a NUL
  bool failed_ = false;          // storing it failed; close_msg reports that
  Body body_;
  uint32_t total_len_ = 0;
};

}  // namespace plexi::own
