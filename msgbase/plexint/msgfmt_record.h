// The stored message of the *.MSG format (FTS-0001): a 190-byte header
// followed by the NUL-terminated text, kludge lines inside the text.
// Layout: docs/msgfmt.md.
//
// Exposes the header codec, its mapping to and from msg_header, and the
// split of a file body into control information + text and back. Pure
// functions over bytes; no files here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/format/msg_header.h"

namespace plexi::msgfmt {

inline constexpr size_t kHeaderSize = 190;

// Field order and offsets as on disk.
struct FileHeader {
  std::string from_name;   //   0, 36 bytes
  std::string to_name;     //  36, 36
  std::string subject;     //  72, 72
  std::string date;        // 144, 20  "DD Mon YY  HH:MM:SS"
  uint16_t times_read = 0; // 164
  uint16_t dest_node = 0;  // 166
  uint16_t orig_node = 0;  // 168
  uint16_t cost = 0;       // 170
  uint16_t orig_net = 0;   // 172
  uint16_t dest_net = 0;   // 174
  uint16_t dest_zone = 0;  // 176
  uint16_t orig_zone = 0;  // 178
  uint16_t dest_point = 0; // 180
  uint16_t orig_point = 0; // 182
  uint16_t reply_to = 0;   // 184  message number; in 1.msg the high-water mark
  uint16_t attr = 0;       // 186  FTS-0001 attribute word
  uint16_t next_reply = 0; // 188  message number
};

inline constexpr size_t kReplyToOffset = 184;

// Text fields are read up to their first NUL; bytes after it (which some
// writers leave behind) are ignored. They are written NUL-terminated, cut
// to the field width minus one, and NUL-padded.
void encode(const FileHeader& h, std::span<uint8_t, kHeaderSize> out);
// False when fewer than 190 bytes are given.
bool decode(std::span<const uint8_t> in, FileHeader* h);

// What a reader of the area needs to turn a stored header into msg_header.
struct ReadContext {
  uint32_t number = 0;     // the message's number, which is also its unique id
  uint16_t def_zone = 0;   // zone for addresses stored without one
  bool echo = false;       // echomail area: INTL/FMPT/TOPT are disregarded
};

// Stored header + the message's control information -> msg_header. Zone and
// point come from the header fields, overridden by INTL/FMPT/TOPT (netmail
// areas); a zone still 0 takes `def_zone` unless the address is all zero.
// date_written is parsed from the date text; date_arrived stays 0 (the
// format has no such field).
msg_header to_msg_header(const FileHeader& f, std::string_view ctrl, const ReadContext& ctx);

// msg_header -> stored header. `f` comes in with the fields msg_header has
// no place for (times read, cost) and keeps them. Reply numbers that do not
// fit 16 bits are stored as 0 rather than pointing at a wrong message. An
// empty date text is made from date_written when that is set.
void from_msg_header(const msg_header& h, FileHeader* f);

// "DD Mon YY  HH:MM:SS" for a packed stamp; "" when its year field is 0.
std::string fts_date_text(uint32_t stamp);

// A stored message's body (the bytes after the header): the leading kludge
// lines become the control information (NUL-terminated, "" when none), the
// rest up to the first NUL (or the end) is the text, without its NUL.
struct Body {
  std::string ctrl;
  std::string text;
};
Body split_body(std::span<const uint8_t> body);

// The body for control information and text: every control token as a
// kludge line "\x01TOKEN\r", then the text up to its first NUL, then one NUL.
std::string join_body(std::string_view ctrl, std::string_view text);

}  // namespace plexi::msgfmt
