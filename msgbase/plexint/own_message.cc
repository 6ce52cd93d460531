// Messages of an own-format area. A message being written is gathered in
// memory and stored whole, in one frame, as soon as its declared text length
// is reached (or at close): so a message is either wholly in the area or not
// at all, and write_msg reports a full disk itself.
#include "own_message.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace plexi::own {

OwnMessage::OwnMessage(OwnArea& area, int mode, uint32_t msgn, uint32_t uid, uint32_t frame,
                       const mb::vthdr& hdr)
    : area_(area), mode_(mode), msgn_(msgn), uid_(uid), frame_(frame), hdr_(hdr) {}

uint32_t OwnMessage::text_len() const {
  if (pending_ || (mode_ == PLEXI_MSG_CREATE && frame_ == 0))
    return static_cast<uint32_t>(body_.text.size());
  return hdr_.msg_length - mb::kMsgHeaderSize - hdr_.clen;
}

std::string OwnMessage::stored_ctrl() {
  std::string c(hdr_.clen, '\0');
  if (!c.empty()) read_part(mb::kMsgHeaderSize, hdr_.clen, c.data());
  return c;
}

uint32_t OwnMessage::ctrl_len() const {
  if (pending_ || (mode_ == PLEXI_MSG_CREATE && frame_ == 0))
    return static_cast<uint32_t>(body_.ctrl.size());
  return hdr_.clen;
}

void OwnMessage::read_part(uint32_t at, uint32_t len, char* out) {
  if (uint64_t{at} + len <= prefix_.size())
    std::memcpy(out, prefix_.data() + at, len);
  else
    area_.read_body(frame_, at, len, out);
}

int32_t OwnMessage::read(msg_header* header, uint32_t text_ofs, uint32_t text_bytes, char* text,
                         uint32_t ctrl_bytes, char* ctrl) {
  if (frame_ == 0 || pending_) throw Error(PLEXI_EPARAM, "message not stored yet");
  if (header != nullptr) {
    std::array<uint8_t, mb::kMsgHeaderSize> b{};
    read_part(0, mb::kMsgHeaderSize, reinterpret_cast<char*>(b.data()));
    mb::decode(b, header);
  }
  if (ctrl != nullptr && ctrl_bytes != 0) {
    uint32_t n = std::min(ctrl_bytes, hdr_.clen);
    read_part(mb::kMsgHeaderSize, n, ctrl);
  }
  uint32_t got = 0;
  if (text != nullptr && text_bytes != 0) {
    uint32_t len = text_len();
    if (text_ofs < len) {
      got = std::min(text_bytes, len - text_ofs);
      read_part(mb::kMsgHeaderSize + hdr_.clen + text_ofs, got, text);
    }
  }
  if (got > INT32_MAX) throw Error(PLEXI_ETOOBIG, "text too long to report");
  return static_cast<int32_t>(got);
}

int OwnMessage::write(bool append, const msg_header* header, const char* text,
                      uint32_t text_bytes, uint32_t total_len, uint32_t ctrl_bytes,
                      const char* ctrl) {
  if (mode_ == PLEXI_MSG_READ) throw Error(PLEXI_EPARAM, "message opened for reading");
  if ((text_bytes != 0 && text == nullptr) || (ctrl_bytes != 0 && ctrl == nullptr))
    throw Error(PLEXI_EPARAM, "length without data");

  if (mode_ == PLEXI_MSG_UPDATE) {
    if (text_bytes != 0)
      throw Error(PLEXI_EPARAM, "only the header and control information of a stored message can be rewritten");
    if (ctrl_bytes != 0) {
      // New control information: the message is stored again, whole, with
      // its own text, in place of the old frame.
      std::string ctrl_text(ctrl, ctrl_bytes);
      if (hdr_.clen == ctrl_bytes && ctrl_text == stored_ctrl()) {
        // Unchanged: a header rewrite is enough.
      } else {
        Body b;
        if (header != nullptr) {
          b.header = *header;
        } else {
          std::array<uint8_t, mb::kMsgHeaderSize> hb;
          read_part(0, mb::kMsgHeaderSize, reinterpret_cast<char*>(hb.data()));
          mb::decode(hb, &b.header);
        }
        b.ctrl = std::move(ctrl_text);
        if (b.ctrl.empty() || b.ctrl.back() != '\0') b.ctrl.push_back('\0');
        b.text.resize(text_len());
        if (!b.text.empty()) read_part(mb::kMsgHeaderSize + hdr_.clen, text_len(), b.text.data());
        if (b.text.empty() || b.text.back() != '\0') b.text.push_back('\0');
        msgn_ = area_.replace_message(uid_, b, &frame_);
        hdr_.msg_length = static_cast<uint32_t>(mb::kMsgHeaderSize + b.ctrl.size() + b.text.size());
        hdr_.clen = static_cast<uint32_t>(b.ctrl.size());
        prefix_.clear();
        return 0;
      }
    }
    if (header != nullptr) {
      msgn_ = area_.rewrite_header(uid_, *header, &frame_);
      prefix_.clear();
    }
    return 0;
  }

  if (!append || !started_) {
    // The first write: everything starts over.
    started_ = true;
    body_ = Body{};
    if (header != nullptr) body_.header = *header;
    body_.ctrl.assign(ctrl != nullptr ? ctrl : "", ctrl_bytes);
    body_.text.reserve(std::max(total_len, text_bytes) + 1);
    body_.text.assign(text != nullptr ? text : "", text_bytes);
    text_nul_added_ = false;
    failed_ = false;
    total_len_ = total_len;
  } else {
    if (failed_) throw Error(PLEXI_EPARAM, "message failed to store; start it over");
    if (text_nul_added_) body_.text.pop_back();
    text_nul_added_ = false;
    if (header != nullptr) body_.header = *header;
    if (ctrl_bytes != 0) body_.ctrl.assign(ctrl, ctrl_bytes);
    body_.text.append(text != nullptr ? text : "", text_bytes);
    total_len_ = std::max(total_len_, total_len);
  }
  pending_ = true;
  if (body_.text.size() >= total_len_) commit();
  return 0;
}

// Stores the gathered message: a new one, or in place of the message it
// replaces (or of its own earlier version, when written to again).
void OwnMessage::commit() {
  // Both parts are NUL-terminated texts in the frame.
  if (!body_.ctrl.empty() && body_.ctrl.back() != '\0') body_.ctrl.push_back('\0');
  if (body_.text.empty() || body_.text.back() != '\0') {
    body_.text.push_back('\0');
    text_nul_added_ = true;
  }
  uint64_t size = mb::kMsgHeaderSize + uint64_t{body_.ctrl.size()} + body_.text.size();
  if (size > UINT32_MAX - 64) throw Error(PLEXI_ETOOBIG, "message too long");
  try {
    if (uid_ == 0)
      msgn_ = area_.add_message(body_, &frame_);
    else
      msgn_ = area_.replace_message(uid_, body_, &frame_);
  } catch (...) {
    // The message is not stored, and close_msg will not try again: the
    // caller has been told and may already have set it aside.
    pending_ = false;
    failed_ = true;
    throw;
  }
  uid_ = body_.header.umsgid;
  pending_ = false;
  prefix_.clear();
  hdr_.msg_length = static_cast<uint32_t>(size);
  hdr_.clen = static_cast<uint32_t>(body_.ctrl.size());
  hdr_.type = mb::FRAME_STORED;
}

int OwnMessage::close() {
  if (failed_) return -1;  // _plexierr still tells why
  if (pending_) commit();
  return 0;
}

}  // namespace plexi::own
