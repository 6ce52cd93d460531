/* msg_header: the 238-byte message header of the message base, and the form
 * in which the message-base library hands over every message of either area
 * format. Layout: docs/msgbase.md.
 *
 * The struct itself is plain C so that the library's C interface
 * (msgbase/plexint/include/plexint.h) can carry it; the codec below is C++.
 * The struct is an in-memory record, never written by casting: encode() and
 * decode() move it to and from its little-endian bytes.
 *
 * Text fields hold the stored bytes as they are: NUL-padded, and a full field
 * has no terminating NUL. Read them with a width limit (mb::field_text). */
#ifndef VT_MSGBASE_FORMAT_MSG_HEADER_H
#define VT_MSGBASE_FORMAT_MSG_HEADER_H

#include <stdint.h>

#define ATTR_READ 0x00000004u    /* received by its addressee; bit 31 of the index hash */
#define ATTR_SCANNED 0x00010000u /* already exported by the scanner */

/* A network address as stored in the header: zone, net, node, point. */
typedef struct msg_addr {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
} msg_addr;

typedef struct msg_header {
  uint32_t attr;          /*   0 attribute bits; low word = FTS-0001 attributes */
  char from_name[36];     /*   4 */
  char to_name[36];       /*  40 input of the index hash */
  char subject[72];       /*  76 */
  msg_addr orig_addr;     /* 148 */
  msg_addr dest_addr;     /* 156 */
  uint32_t date_written;  /* 164 stamp */
  uint32_t date_arrived;  /* 168 stamp */
  int16_t utc_offset;     /* 172 */
  uint32_t reply_to;      /* 174 unique id of the parent, 0 = none */
  uint32_t replies[9];    /* 178 unique ids of replies; empty slots 0, at the end */
  uint32_t umsgid;        /* 214 the message's unique id */
  char fts_date[20];      /* 218 FTS-0001 date text */
} msg_header;

#ifdef __cplusplus

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "msgbase/format/status.h"

namespace mb {

inline constexpr size_t kMsgHeaderSize = 238;

void encode(const msg_header& h, std::span<uint8_t, kMsgHeaderSize> out);
// Needs at least 238 bytes; reads the first 238.
Status decode(std::span<const uint8_t> in, msg_header* h);

// Text of a fixed-width char field: up to the first NUL or the whole width.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

// The same text as a view of the field itself (no copy; valid while the
// field is).
template <size_t N>
std::string_view field_view(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string_view(field, n);
}

// Stores `text` into a fixed-width field: at most N bytes, NUL-padded
// (a text of N bytes or more fills the field without a NUL).
template <size_t N>
void set_field(char (&field)[N], std::string_view text) {
  size_t n = 0;
  for (; n < N && n < text.size() && text[n] != '\0'; ++n) field[n] = text[n];
  for (; n < N; ++n) field[n] = '\0';
}

// Orders two packed stamps (date word low, time word high) by year, month,
// day, hours, minutes, seconds: <0, 0, >0. Different raw values never tie.
inline int stamp_compare(uint32_t a, uint32_t b) {
  // The date word is already year|month|day from the top bit down and the
  // time word hours|minutes|seconds, so swapping the words gives the order.
  uint32_t ka = (a << 16) | (a >> 16), kb = (b << 16) | (b >> 16);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

}  // namespace mb

#endif /* __cplusplus */

#endif /* VT_MSGBASE_FORMAT_MSG_HEADER_H */
