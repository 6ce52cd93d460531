// Test helper: reads an own-format area's files directly (no library) and
// checks the ten invariants of a sound area (docs/msgbase.md). Used by the
// library's unit tests and the crash test.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "msgbase/format/area_records.h"
#include "msgbase/format/msg_header.h"
#include "plexint.h"

namespace owncheck {

// One message frame taken apart. After the 28-byte frame header come 238 bytes of message header,
// then clen bytes of ctrl, and the text fills the rest up to msg_length.
struct StoredMsg {
  uint32_t ofs = 0;
  msg_header header{};
  std::string ctrl;  // as stored, NUL included
  std::string text;  // as stored, NUL included
};

// When the base header can't be read, only problems is filled. A frame whose lengths don't fit is
// left out of msgs, so an entry's position matches its place in the chain only if no message was
// cut short.
struct AreaDump {
  mb::vtbase base;
  std::vector<StoredMsg> msgs;        // message chain order
  std::vector<uint32_t> free_frames;  // free chain order
  std::vector<std::string> problems;  // empty when all invariants hold
  bool ok() const { return problems.empty(); }
  std::string report() const {
    std::string s;
    for (const auto& p : problems) s += p + "\n";
    return s;
  }
};

// A file that can't be opened gives an empty vector, which check_area then reports as an
// unreadable base header or a short index.
inline std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Walks one chain; returns the frame offsets. `type` is the frame type the
// chain must carry.
inline std::vector<uint32_t> walk(const std::vector<uint8_t>& d, uint32_t head, uint32_t tail,
                                  uint16_t type, const char* name, const mb::vtbase& b,
                                  std::vector<std::string>& bad) {
  std::vector<uint32_t> out;
  std::set<uint32_t> seen;
  uint32_t prev = 0;
  auto complain = [&](const std::string& what) { bad.push_back(std::string(name) + ": " + what); };
  if ((head == 0) != (tail == 0)) complain("head and tail disagree about emptiness");
  // Faults that make the next link unusable end the walk; the others are noted and the walk goes
  // on, so one run reports as much as it can.
  for (uint32_t cur = head; cur != 0;) {
    std::string at = " at " + std::to_string(cur);
    // Must come before the decode, which reads 28 bytes at cur. The sum is 64-bit, so an offset
    // near the 32-bit limit can't wrap. Because of this check, check_area can decode the header at
    // each returned offset without testing it again.
    if (cur + 28ull > d.size()) { complain("frame beyond the file (inv 3)" + at); break; }
    if (cur >= b.end_frame) complain("frame not below end_frame (inv 3)" + at);
    // Remembering visited offsets is what guarantees an end on a chain that loops.
    if (!seen.insert(cur).second) { complain("loop (inv 5)" + at); break; }
    mb::vthdr h;
    if (mb::decode(std::span<const uint8_t>(d.data() + cur, 28), &h) != mb::Status::kOk)
      { complain("no signature (inv 3)" + at); break; }
    if (h.prev_frame != prev) complain("prev_frame wrong (inv 4)" + at);
    if (h.next_frame == cur) { complain("links to itself (inv 5)" + at); break; }
    if (h.next_frame == 0 && cur != tail) complain("chain ends before its tail (inv 5)" + at);
    if (cur == tail && h.next_frame != 0) complain("tail has a successor (inv 5)" + at);
    // The first byte after the frame: a frame at 256 with frame_length 500 ends at 784, so a
    // successor at 784 is fine and one at 783 overlaps. The successor test applies only when the
    // link leads to a higher offset.
    uint64_t end = uint64_t{cur} + 28 + h.frame_length;
    if (end > b.end_frame) complain("frame reaches past end_frame (inv 7)" + at);
    if (h.next_frame > cur && end > h.next_frame) complain("frame reaches into its successor (inv 7)" + at);
    if (h.msg_length > h.frame_length) complain("msg_length > frame_length (inv 8)" + at);
    if (type == mb::FRAME_STORED && uint64_t{h.clen} + 238 > h.msg_length)
      complain("clen + 238 > msg_length (inv 8)" + at);
    if (h.type != type) complain("wrong frame type (inv 10)" + at);
    out.push_back(cur);
    prev = cur;
    cur = h.next_frame;
  }
  return out;
}

// Checks the base header first, since both chain walks take their heads, tails and end_frame from
// it, then compares each message with its index record.
inline AreaDump check_area(const std::string& base_path) {
  AreaDump r;
  std::vector<uint8_t> d = slurp(base_path + ".vtd");
  std::vector<uint8_t> x = slurp(base_path + ".vti");
  if (d.size() < 256 || mb::decode(std::span<const uint8_t>(d.data(), 256), &r.base) != mb::Status::kOk) {
    r.problems.push_back("base header unreadable (inv 1)");
    return r;
  }
  const mb::vtbase& b = r.base;
  if (b.high_msg != b.num_msg) r.problems.push_back("high_msg != num_msg (inv 1)");
  std::vector<uint32_t> msgs = walk(d, b.begin_frame, b.last_frame, mb::FRAME_STORED, "message chain", b, r.problems);
  r.free_frames = walk(d, b.free_frame, b.last_free_fr, mb::FRAME_FREE, "free chain", b, r.problems);
  if (msgs.size() != b.num_msg)
    r.problems.push_back("message chain holds " + std::to_string(msgs.size()) + " frames, num_msg " +
                         std::to_string(b.num_msg) + " (inv 6)");
  for (uint32_t f : r.free_frames)
    if (std::find(msgs.begin(), msgs.end(), f) != msgs.end())
      r.problems.push_back("frame in both chains at " + std::to_string(f));
  if (x.size() < size_t{b.num_msg} * 12) r.problems.push_back("index shorter than num_msg records (inv 9)");
  // i counts chain positions even when a frame is skipped, so index record i is still compared
  // with the right frame.
  for (size_t i = 0; i < msgs.size(); ++i) {
    uint32_t ofs = msgs[i];
    mb::vthdr h;
    mb::decode(std::span<const uint8_t>(d.data() + ofs, 28), &h);
    StoredMsg m;
    m.ofs = ofs;
    // walk only notes bad lengths and keeps the frame, so they are tested again before copying.
    // msg_length is compared with 238 first, or the subtraction would wrap. With msg_length 300
    // and clen 40, 22 bytes of text remain.
    if (ofs + 28ull + h.msg_length > d.size() || h.msg_length < 238 || h.clen > h.msg_length - 238) {
      r.problems.push_back("message frame cut short at " + std::to_string(ofs));
      continue;
    }
    const uint8_t* body = d.data() + ofs + 28;
    mb::decode(std::span<const uint8_t>(body, 238), &m.header);
    m.ctrl.assign(reinterpret_cast<const char*>(body + 238), h.clen);
    m.text.assign(reinterpret_cast<const char*>(body + 238 + h.clen), h.msg_length - 238 - h.clen);
    // A short index has already been reported; here it only limits which records can be read.
    if (i < b.num_msg && (i + 1) * 12 <= x.size()) {
      mb::vtidx rec;
      mb::decode(std::span<const uint8_t>(x.data() + i * 12, 12), &rec);
      if (rec.ofs != ofs) r.problems.push_back("index record " + std::to_string(i) + " ofs wrong (inv 9)");
      if (rec.umsgid != m.header.umsgid)
        r.problems.push_back("index record " + std::to_string(i) + " umsgid differs from the header");
      // One byte more than the field, so a name that fills all 36 bytes still ends in a NUL.
      char name[37] = {};
      std::memcpy(name, m.header.to_name, 36);
      // Bit 31 carries the received flag, so changing either the addressee or ATTR_READ in a
      // header also calls for a new index record.
      uint32_t hash = VORTELHASH(name) | ((m.header.attr & ATTR_READ) ? 0x80000000u : 0);
      if (rec.hash != hash) r.problems.push_back("index record " + std::to_string(i) + " hash wrong");
    }
    if (m.header.umsgid >= b.uid) r.problems.push_back("umsgid not below uid at " + std::to_string(ofs));
    r.msgs.push_back(std::move(m));
  }
  return r;
}

}  // namespace owncheck
