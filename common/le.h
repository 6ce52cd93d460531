// Little-endian field access on byte spans, for the codecs of every on-disk
// and on-wire record (packets, message-base files, statistics, dupe files).
//
// All readers and writers take the whole record buffer and a byte offset.
// An access past the end of the span is a programming error and aborts
// (codecs check the record length before they read fields).
//
// Fixed-width text fields ("char name[36]" in a record): get_str reads up to
// the first NUL or the field width, whichever comes first, so an unterminated
// field is read safely. put_str writes at most width-1 bytes and NUL-pads the
// rest (the field always ends in a NUL); put_chars writes at most width bytes
// and NUL-pads (for fields that may be full without a NUL, e.g. passwords).
// mb::field_text and mb::set_field (msgbase/format/msg_header.h) follow the
// same rules as get_str and put_chars on the char fields of a message header;
// they stay there because that header must stand alone for the C interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace le_detail {
inline void check(size_t size, size_t off, size_t width) {
  if (off > size || width > size - off) std::abort();
}
}  // namespace le_detail

inline uint8_t get_u8(std::span<const uint8_t> b, size_t off) {
  le_detail::check(b.size(), off, 1);
  return b[off];
}

inline uint16_t get_u16(std::span<const uint8_t> b, size_t off) {
  le_detail::check(b.size(), off, 2);
  return static_cast<uint16_t>(uint16_t(b[off]) | uint16_t(b[off + 1]) << 8);
}

inline uint32_t get_u32(std::span<const uint8_t> b, size_t off) {
  le_detail::check(b.size(), off, 4);
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 |
         uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

inline void put_u8(std::span<uint8_t> b, size_t off, uint8_t v) {
  le_detail::check(b.size(), off, 1);
  b[off] = v;
}

inline void put_u16(std::span<uint8_t> b, size_t off, uint16_t v) {
  le_detail::check(b.size(), off, 2);
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put_u32(std::span<uint8_t> b, size_t off, uint32_t v) {
  le_detail::check(b.size(), off, 4);
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
  b[off + 2] = static_cast<uint8_t>(v >> 16);
  b[off + 3] = static_cast<uint8_t>(v >> 24);
}

// Signed 16/32-bit values are stored as two's complement.
inline int16_t get_i16(std::span<const uint8_t> b, size_t off) {
  return static_cast<int16_t>(get_u16(b, off));
}
inline int32_t get_i32(std::span<const uint8_t> b, size_t off) {
  return static_cast<int32_t>(get_u32(b, off));
}
inline void put_i16(std::span<uint8_t> b, size_t off, int16_t v) {
  put_u16(b, off, static_cast<uint16_t>(v));
}
inline void put_i32(std::span<uint8_t> b, size_t off, int32_t v) {
  put_u32(b, off, static_cast<uint32_t>(v));
}

// Text of a fixed-width field: up to the first NUL or `width` bytes.
inline std::string get_str(std::span<const uint8_t> b, size_t off, size_t width) {
  le_detail::check(b.size(), off, width);
  size_t n = 0;
  while (n < width && b[off + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data() + off), n);
}

// Writes at most `width` bytes of `s` (stopping at a NUL inside `s`) and
// pads the field with NULs.
inline void put_chars(std::span<uint8_t> b, size_t off, size_t width, std::string_view s) {
  le_detail::check(b.size(), off, width);
  size_t n = 0;
  for (; n < width && n < s.size() && s[n] != '\0'; ++n) b[off + n] = static_cast<uint8_t>(s[n]);
  for (; n < width; ++n) b[off + n] = 0;
}

// Writes at most `width - 1` bytes of `s` and NUL-pads: the field always
// holds a terminated text. A zero-width field is left alone.
inline void put_str(std::span<uint8_t> b, size_t off, size_t width, std::string_view s) {
  le_detail::check(b.size(), off, width);
  if (width == 0) return;
  put_chars(b, off, width, s.substr(0, width - 1));
  b[off + width - 1] = 0;
}
