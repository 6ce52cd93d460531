// Repair of an own-format area that a writer left half-updated (killed, or
// stopped by a full disk): the state is rebuilt from the frames themselves.
//
// The message chain is walked from begin_frame. Frames below the end_frame
// that the base header on disk names were committed: a wrong prev_frame
// there is the trace of an interrupted unlink and is set right, but any other
// fault means damage this library did not leave, and the area is reported
// damaged (the repair tool's business) rather than cut. Frames from that
// end_frame on were appended by the interrupted writer: each is taken when
// it is complete (by the file's size), a stored message, and links back to
// the frame before it; the chain ends before the first that is not. The free
// chain is walked the same way and cut at the first frame that does not fit,
// which loses space but no message.
#include <algorithm>
#include <unordered_set>

#include "own_area.h"

namespace plexi::own {

void OwnArea::recover(bool write) {
  uint64_t fsize = 0;
  plat::Status st = vtd_.size(&fsize);
  if (!st.ok()) throw Error(code_from_errno(st.err), st.message());
  mb::vtbase disk;
  mb::decode(disk_base_, &disk);
  const uint32_t committed_end = disk.end_frame;

  std::unordered_set<uint32_t> seen;
  std::vector<std::pair<uint32_t, uint32_t>> fixes;  // (file offset, u32 value)
  std::vector<mb::vtidx> idx;
  uint32_t prev = mb::NULL_FRAME;
  uint32_t max_uid = 0;
  uint64_t max_end = base_.end_frame;

  // Reads the frame header at `cur` (and as much after it as `buf` holds);
  // false when `cur` cannot hold a frame, was walked already, or what is
  // there is short or no frame header.
  auto read_frame = [&](uint32_t cur, std::span<uint8_t> buf, mb::vthdr* h) {
    if (cur < mb::vtbase::kEncodedSize || seen.count(cur)) return false;
    size_t got = 0;
    plat::Status rs = vtd_.read_at(cur, buf, &got);
    if (!rs.ok()) throw Error(code_from_errno(rs.err), rs.message());
    return got == buf.size() && mb::decode(buf, h) == mb::Status::kOk;
  };

  for (uint32_t cur = base_.begin_frame; cur != mb::NULL_FRAME;) {
    const bool appended = cur >= committed_end;
    std::array<uint8_t, 28 + mb::kMsgHeaderSize> buf{};
    mb::vthdr h;
    bool good = read_frame(cur, buf, &h) && h.type == mb::FRAME_STORED &&
                h.msg_length <= h.frame_length && h.msg_length >= mb::kMsgHeaderSize &&
                h.clen <= h.msg_length - mb::kMsgHeaderSize &&
                uint64_t{cur} + 28 + h.frame_length <= fsize;
    if (good && appended) good = h.prev_frame == prev;
    if (!good) {
      if (!appended)
        throw Error(PLEXI_EDAMAGED, base_path_ + ": message chain broken at frame " +
                                        std::to_string(cur));
      if (prev != mb::NULL_FRAME) fixes.emplace_back(prev + 4, mb::NULL_FRAME);
      break;
    }
    if (h.prev_frame != prev) fixes.emplace_back(cur + 8, prev);
    seen.insert(cur);
    msg_header mh;
    mb::decode(std::span<const uint8_t>(buf.data() + 28, mb::kMsgHeaderSize), &mh);
    idx.push_back({cur, mh.umsgid, index_hash(mh)});
    max_uid = std::max(max_uid, mh.umsgid);
    max_end = std::max(max_end, uint64_t{cur} + 28 + h.frame_length);
    prev = cur;
    cur = h.next_frame;
  }

  std::vector<FreeFrame> frees;
  uint32_t free_prev = mb::NULL_FRAME;
  for (uint32_t cur = base_.free_frame; cur != mb::NULL_FRAME;) {
    std::array<uint8_t, 28> buf{};
    mb::vthdr h;
    bool good = read_frame(cur, buf, &h) && h.type == mb::FRAME_FREE &&
                uint64_t{cur} + 28 + h.frame_length <= max_end;
    if (!good) {
      if (free_prev != mb::NULL_FRAME) fixes.emplace_back(free_prev + 4, mb::NULL_FRAME);
      break;
    }
    if (h.prev_frame != free_prev) fixes.emplace_back(cur + 8, free_prev);
    seen.insert(cur);
    frees.push_back({cur, h.frame_length});
    free_prev = cur;
    cur = h.next_frame;
  }

  base_.begin_frame = idx.empty() ? mb::NULL_FRAME : idx.front().ofs;
  base_.last_frame = idx.empty() ? mb::NULL_FRAME : idx.back().ofs;
  base_.num_msg = static_cast<uint32_t>(idx.size());
  base_.high_msg = base_.num_msg;
  base_.free_frame = frees.empty() ? mb::NULL_FRAME : frees.front().ofs;
  base_.last_free_fr = frees.empty() ? mb::NULL_FRAME : frees.back().ofs;
  base_.end_frame = static_cast<uint32_t>(max_end);
  if (!idx.empty() && max_uid >= base_.uid) base_.uid = max_uid + 1;
  if (idx.empty() && base_.free_frame == mb::NULL_FRAME) base_.end_frame = std::max<uint32_t>(
      base_.end_frame, mb::vtbase::kEncodedSize);
  index_ = std::move(idx);
  free_ = std::move(frees);
  index_sorted_ = std::is_sorted(index_.begin(), index_.end(),
                                 [](const mb::vtidx& x, const mb::vtidx& y) {
                                   return x.umsgid < y.umsgid;
                                 });
  last_next_on_disk_ = 0;
  if (!write) return;

  for (const auto& [at, value] : fixes) write_u32(at, value);
  write_index_from(0);
  batch_ = false;
  write_base();
}

}  // namespace plexi::own
