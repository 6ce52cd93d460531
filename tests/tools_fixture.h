// Own-format areas for the tool tests, built byte by byte from the file
// layout (not through the codecs under test), the helpers that damage them
// on purpose, and running a tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/le.h"
#include "msgbase/plexint/include/plexint.h"
#include "tests/testkit.h"

namespace toolfix {

namespace fs = std::filesystem;

inline constexpr uint32_t kSig = 0xAFAE4453;
inline constexpr size_t kBase = 256, kHdr = 28, kMsgHdr = 238;

// Packed date-time: date word low, time word high.
inline uint32_t stamp_of(int year, int month, int day, int h = 12, int m = 0, int s = 0) {
  uint32_t date = uint32_t(day) | uint32_t(month) << 5 | uint32_t(year - 1980) << 9;
  uint32_t time = uint32_t(s / 2) | uint32_t(m) << 5 | uint32_t(h) << 11;
  return date | time << 16;
}

struct Msg {
  std::string from = "Ann Sender";
  std::string to = "Bob Reader";
  std::string subject = "Hello";
  std::string ctrl = "\001MSGID: 1:2/3 00000001";  // without its NUL
  std::string text = "Some text.\r";                // without its NUL
  uint32_t attr = 0;
  uint32_t written = stamp_of(2020, 1, 1);
  uint32_t arrived = stamp_of(2020, 1, 2);
  uint32_t reply_to = 0;
  uint32_t umsgid = 0;  // 0: the builder numbers from 1
  uint32_t spare = 0;   // frame bytes beyond the message
};

inline std::vector<uint8_t> msg_header_bytes(const Msg& m, uint32_t umsgid) {
  std::vector<uint8_t> b(kMsgHdr, 0);
  put_u32(b, 0, m.attr);
  put_chars(b, 4, 36, m.from);
  put_chars(b, 40, 36, m.to);
  put_chars(b, 76, 72, m.subject);
  put_u16(b, 148, 1), put_u16(b, 150, 2), put_u16(b, 152, 3);
  put_u16(b, 156, 1), put_u16(b, 158, 2), put_u16(b, 160, 4);
  put_u32(b, 164, m.written);
  put_u32(b, 168, m.arrived);
  put_u32(b, 174, m.reply_to);
  put_u32(b, 214, umsgid);
  put_chars(b, 218, 20, "01 Jan 20  12:00:00");
  return b;
}

// An area laid out in the order frames are added: messages form the message
// chain and free frames the free chain, each in the order added.
class Area {
 public:
  Area& add(const Msg& m) {
    uint32_t id = m.umsgid ? m.umsgid : uint32_t(msgs.size() + 1);
    std::vector<uint8_t> body = msg_header_bytes(m, id);
    uint32_t clen = m.ctrl.empty() ? 0 : uint32_t(m.ctrl.size() + 1);
    body.insert(body.end(), m.ctrl.begin(), m.ctrl.end());
    if (clen) body.push_back(0);
    body.insert(body.end(), m.text.begin(), m.text.end());
    body.push_back(0);
    uint32_t msg_len = uint32_t(body.size());
    body.resize(body.size() + m.spare, 0xEE);
    msgs.push_back(append(body, msg_len, clen, 0));
    ids.push_back(id);
    hashes.push_back((m.attr & 4) ? 0x80000000u : 0u);
    uid = std::max(uid, id + 1);
    return *this;
  }
  Area& add_free(uint32_t body_size) {
    frees.push_back(append(std::vector<uint8_t>(body_size, 0xFF), 0, 0, 1));
    return *this;
  }
  Area& add_msgs(int n) {
    for (int i = 0; i < n; ++i) {
      Msg m;
      m.subject = "Message " + std::to_string(i + 1);
      m.text = "Text of message " + std::to_string(i + 1) + ".\r";
      add(m);
    }
    return *this;
  }

  // Writes base.vtd and base.vti (and base.vtl when lastread is not empty).
  void write(const fs::path& base) const {
    std::vector<uint8_t> d = data;
    put_u16(d, 0, 256);
    put_u32(d, 4, uint32_t(msgs.size()));
    put_u32(d, 8, uint32_t(msgs.size()));
    put_u32(d, 12, skip_msg);
    put_u32(d, 16, 7);  // high water, carried by the tools
    put_u32(d, 20, uid);
    put_chars(d, 24, 80, base.filename().string());
    put_u32(d, 104, msgs.empty() ? 0 : msgs.front());
    put_u32(d, 108, msgs.empty() ? 0 : msgs.back());
    put_u32(d, 112, frees.empty() ? 0 : frees.front());
    put_u32(d, 116, frees.empty() ? 0 : frees.back());
    put_u32(d, 120, uint32_t(d.size()));
    put_u32(d, 124, max_msg);
    put_u16(d, 128, keep_days);
    put_u16(d, 130, 28);
    for (size_t i = 132; i < 256; ++i) d[i] = uint8_t(i);  // reserved bytes are carried
    link(d, msgs);
    link(d, frees);
    std::vector<uint8_t> x(msgs.size() * 12 + extra_index_records * 12, 0);
    for (size_t i = 0; i < msgs.size(); ++i) {
      put_u32(x, i * 12, msgs[i]);
      put_u32(x, i * 12 + 4, ids[i]);
      put_u32(x, i * 12 + 8, hashes[i]);
    }
    testkit::write_bytes(base.string() + ".vtd", d);
    testkit::write_bytes(base.string() + ".vti", x);
    if (!lastread.empty()) {
      std::vector<uint8_t> l(lastread.size() * 4);
      for (size_t i = 0; i < lastread.size(); ++i) put_u32(l, i * 4, lastread[i]);
      testkit::write_bytes(base.string() + ".vtl", l);
    }
  }

  std::vector<uint32_t> msgs, frees;  // frame offsets
  std::vector<uint32_t> ids, hashes;
  std::vector<uint32_t> lastread;
  std::vector<uint8_t> data = std::vector<uint8_t>(kBase, 0);
  uint32_t uid = 1, skip_msg = 0, max_msg = 0;
  uint16_t keep_days = 0;
  size_t extra_index_records = 0;

 private:
  uint32_t append(const std::vector<uint8_t>& body, uint32_t msg_len, uint32_t clen,
                  uint16_t type) {
    uint32_t at = uint32_t(data.size());
    data.resize(at + kHdr, 0);
    put_u32(data, at, kSig);
    put_u32(data, at + 12, uint32_t(body.size()));
    put_u32(data, at + 16, msg_len);
    put_u32(data, at + 20, clen);
    put_u16(data, at + 24, type);
    data.insert(data.end(), body.begin(), body.end());
    return at;
  }
  static void link(std::vector<uint8_t>& d, const std::vector<uint32_t>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
      put_u32(d, chain[i] + 4, i + 1 < chain.size() ? chain[i + 1] : 0);
      put_u32(d, chain[i] + 8, i > 0 ? chain[i - 1] : 0);
    }
  }
};

// ------------------------------------------------------------ damage

inline void poke_u32(const fs::path& file, size_t off, uint32_t v) {
  auto b = testkit::read_bytes(file);
  put_u32(b, off, v);
  testkit::write_bytes(file, b);
}
inline void poke_u16(const fs::path& file, size_t off, uint16_t v) {
  auto b = testkit::read_bytes(file);
  put_u16(b, off, v);
  testkit::write_bytes(file, b);
}
inline void flip(const fs::path& file, size_t off, size_t n) {
  auto b = testkit::read_bytes(file);
  for (size_t i = off; i < off + n && i < b.size(); ++i) b[i] ^= 0xFF;
  testkit::write_bytes(file, b);
}
inline void zero(const fs::path& file, size_t off, size_t n) {
  auto b = testkit::read_bytes(file);
  for (size_t i = off; i < off + n && i < b.size(); ++i) b[i] = 0;
  testkit::write_bytes(file, b);
}
inline void cut(const fs::path& file, size_t size) { fs::resize_file(file, size); }

// Reads a u32 of a file (for checks on the result).
inline uint32_t peek_u32(const fs::path& file, size_t off) {
  return get_u32(testkit::read_bytes(file), off);
}

}  // namespace toolfix

namespace toolfix {

// The area every damage is done to: three messages with a free frame
// between the first and the second.
inline Area standard_area() {
  Area a;
  Msg m;
  m.subject = "First";
  m.text = "First text.\r";
  a.add(m);
  a.add_free(40);
  m.subject = "Second";
  m.text = "Second text, a little longer.\r";
  m.spare = 12;
  a.add(m);
  m.subject = "Third";
  m.text = "Third text.\r";
  m.spare = 0;
  a.add(m);
  return a;
}

struct Damage {
  const char* name;
  void (*apply)(const fs::path& vtd, const Area& a);
  int intact;  // message frames left whole, which the repair must recover
};

inline const std::vector<Damage>& damages() {
  static const std::vector<Damage> list = {
      {"zeroed_header", [](const fs::path& d, const Area&) { zero(d, 0, kBase); }, 3},
      {"broken_next", [](const fs::path& d, const Area& a) { poke_u32(d, a.msgs[0] + 4, a.msgs[0] + 6); }, 3},
      {"broken_prev", [](const fs::path& d, const Area& a) { poke_u32(d, a.msgs[2] + 8, a.msgs[0]); }, 3},
      {"short_chain", [](const fs::path& d, const Area&) { poke_u32(d, 4, 4), poke_u32(d, 8, 4); }, 3},
      {"truncated", [](const fs::path& d, const Area& a) { cut(d, a.msgs[2] + kHdr + 100); }, 2},
      {"flipped_bytes", [](const fs::path& d, const Area& a) { flip(d, a.msgs[1], 8); }, 2},
      {"bad_type", [](const fs::path& d, const Area& a) { poke_u16(d, a.msgs[1] + 24, 7); }, 2},
      {"free_in_chain", [](const fs::path& d, const Area& a) { poke_u16(d, a.msgs[1] + 24, 1); }, 2},
  };
  return list;
}

// Writes the standard area as `base` and does `dmg` to its data file.
inline void write_damaged(const fs::path& base, const Damage& dmg) {
  Area a = standard_area();
  a.write(base);
  dmg.apply(base.string() + ".vtd", a);
}

}  // namespace toolfix

namespace toolfix {

// A stored message as found by walking a data file's message chain.
struct Found {
  uint32_t ofs;
  uint32_t frame_length, msg_length, clen;
  std::string subject;
  std::vector<uint8_t> body;  // the msg_length bytes in use
};

// Walks the message chain of a data file (at most `limit` frames).
inline std::vector<Found> walk_chain(const fs::path& vtd, size_t limit = 1000000) {
  auto d = testkit::read_bytes(vtd);
  std::vector<Found> out;
  for (uint32_t f = get_u32(d, 104); f != 0 && out.size() < limit; f = get_u32(d, f + 4)) {
    Found x{f, get_u32(d, f + 12), get_u32(d, f + 16), get_u32(d, f + 20), {}, {}};
    x.subject = get_str(d, f + kHdr + 76, 72);
    x.body.assign(d.begin() + f + kHdr, d.begin() + f + kHdr + x.msg_length);
    out.push_back(std::move(x));
  }
  return out;
}

inline std::vector<std::string> subjects(const fs::path& vtd) {
  std::vector<std::string> s;
  for (const auto& f : walk_chain(vtd)) s.push_back(f.subject);
  return s;
}

// ------------------------------------------------- the tools and the library

// Runs the tool `name` in `dir` with `args`, `input` on standard input.
inline testkit::RunResult run_tool(const std::string& name, const testkit::TempDir& dir,
                                   std::vector<std::string> args,
                                   const std::string& input = "") {
  args.insert(args.begin(), testkit::bin(name));
  return testkit::run(args, dir.str(), input);
}

// The messages of an area, read back through the library.
using Stored = testkit::StoredMsg;
inline std::vector<Stored> read_area(const fs::path& base, int type = PLEXI_TYPE_OWN) {
  return testkit::read_area(base, type);
}

}  // namespace toolfix
