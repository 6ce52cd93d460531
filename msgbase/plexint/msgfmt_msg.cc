// One message of a *.MSG area: read from its file, written whole through
// the area (see msgfmt_area.h).
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "msgbase/plexint/msgfmt_area.h"

namespace plexi {

bool MsgfmtMessage::load() {
  std::string data;
  plat::Status st = plat::read_file(area_->path_of(msgn_), &data);
  if (!st.ok()) {
    fail(st.err == ENOENT ? PLEXI_ENOTFOUND : code_from_errno(st.err));
    return false;
  }
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  if (!msgfmt::decode(bytes, &fh_)) {
    fail(PLEXI_EBADMSG);
    return false;
  }
  msgfmt::Body body = msgfmt::split_body(bytes.subspan(msgfmt::kHeaderSize));
  ctrl_ = std::move(body.ctrl);
  text_ = std::move(body.text);
  on_disk_ = true;
  return true;
}

int32_t MsgfmtMessage::read(msg_header* header, uint32_t text_ofs, uint32_t text_bytes,
                            char* text, uint32_t ctrl_bytes, char* ctrl) {
  if (header != nullptr) {
    msgfmt::ReadContext ctx;
    ctx.number = msgn_;
    ctx.def_zone = default_zone();
    *header = msgfmt::to_msg_header(fh_, ctrl_, ctx);
  }
  size_t got = 0;
  if (text != nullptr && text_bytes != 0) {
    // The text is handed over with its NUL, as it is counted by text_len().
    const size_t size = text_.size() + 1;
    if (text_ofs < size) {
      got = std::min<size_t>({text_bytes, size - text_ofs,
                              size_t(std::numeric_limits<int32_t>::max())});
      size_t from_text = std::min(got, text_.size() - std::min<size_t>(text_ofs, text_.size()));
      std::memcpy(text, text_.data() + text_ofs, from_text);
      if (from_text < got) text[from_text] = '\0';
    }
  }
  if (ctrl != nullptr && ctrl_bytes != 0) {
    size_t keep = ctrl_.size();
    if (ctrl_bytes <= keep) {
      // Too small a buffer: whole kludges only, so that no cut-off MSGID or
      // INTL is taken for the real one.
      keep = ctrl_bytes - 1;
      if (ctrl_[keep] != '\x01') {
        size_t start = ctrl_.rfind('\x01', keep);
        keep = start == std::string::npos ? 0 : start;
      }
    }
    std::memcpy(ctrl, ctrl_.data(), keep);
    ctrl[keep] = '\0';
  }
  return static_cast<int32_t>(got);
}

int MsgfmtMessage::write(bool append, const msg_header* header, const char* text,
                         uint32_t text_bytes, uint32_t total_len, uint32_t ctrl_bytes,
                         const char* ctrl) {
  if (mode_ == PLEXI_MSG_READ) {
    fail(PLEXI_EPARAM);
    return -1;
  }
  bool body = false;
  if (!append) {
    // A new message (or a replacement) is made from this write alone; an
    // update keeps what the write does not give.
    if (mode_ == PLEXI_MSG_CREATE) {
      fh_ = msgfmt::FileHeader{};
      ctrl_.clear();
    }
    if (mode_ == PLEXI_MSG_CREATE || text != nullptr) {
      text_.clear();
      text_ended_ = false;
      given_ = 0;
      body = true;
    }
    total_ = total_len;
  }
  if (header != nullptr) msgfmt::from_msg_header(*header, &fh_);
  if (ctrl != nullptr && ctrl_bytes != 0) {
    ctrl_.assign(ctrl, strnlen(ctrl, ctrl_bytes));
    body = true;
  }
  if (text != nullptr && text_bytes != 0) {
    given_ += text_bytes;
    if (!text_ended_) {
      size_t n = strnlen(text, text_bytes);
      text_.append(text, n);
      text_ended_ = n < text_bytes;
    }
    body = true;
  }
  if (body) {
    dirty_ = true;
    // Stored once the announced length is complete (or at close_msg).
    return given_ >= total_ ? (commit() ? 0 : -1) : 0;
  }
  if (header != nullptr && on_disk_ && !dirty_)
    return area_->rewrite_header(msgn_, fh_) ? 0 : -1;
  if (header != nullptr) dirty_ = true;
  return 0;
}

bool MsgfmtMessage::commit() {
  std::string bytes(msgfmt::kHeaderSize, '\0');
  msgfmt::encode(fh_, std::span<uint8_t, msgfmt::kHeaderSize>(
                          reinterpret_cast<uint8_t*>(bytes.data()), msgfmt::kHeaderSize));
  bytes += msgfmt::join_body(ctrl_, text_);
  if (!area_->store(bytes, &msgn_)) return false;
  dirty_ = false;
  on_disk_ = true;
  return true;
}

int MsgfmtMessage::close() {
  if (!dirty_) return 0;
  return commit() ? 0 : -1;
}

}  // namespace plexi
