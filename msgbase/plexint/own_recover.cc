// Repair of an own-format area that a writer left half-updated (killed, or
// stopped by a full disk): the state is rebuilt from the frames themselves.
//
// Only what this library's own interrupted writes leave is repaired; any
// other fault is damage it did not cause, and the area is reported damaged
// (PLEXI_EDAMAGED, the repair tool's business) without a byte changed.
//
// With the update flag set in the base header on disk, a batch or a change
// of several links was under way. The message chain is walked from
// begin_frame. Frames below the end_frame that the base header on disk names
// were committed: a wrong prev_frame there is the trace of an interrupted
// unlink and is set right; any other fault is damage. Frames from that
// end_frame on were appended by the interrupted writer: each is taken when
// it is complete (by the file's size), a stored message, and links back to
// the frame before it; the chain ends before the first that is not. The free
// chain is walked the same way and cut at the first frame that does not fit,
// which loses space but no message.
//
// With the flag clear, a writer can have left one trace only: a frame
// appended after the committed last frame, whole and linked, but not yet
// counted in the base header. That frame is taken; everything else must
// agree with the base header on disk (num_msg frames ending at last_frame, a
// sound free chain), and then only the index is rewritten from the chain.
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
  const bool interrupted = (disk.reserved1 & kUpdateFlag) != 0;
  auto damaged = [&](const char* what, uint32_t at) {
    return Error(PLEXI_EDAMAGED, base_path_ + ": " + what + " at frame " + std::to_string(at));
  };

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
    if (!interrupted) {
      // The one frame a clean writer can leave: right after the committed
      // last frame, ending the chain.
      bool in_place = appended ? prev == disk.last_frame && idx.size() == disk.num_msg &&
                                     h.next_frame == mb::NULL_FRAME
                               : idx.size() < disk.num_msg;
      if (!good || !in_place || h.prev_frame != prev) throw damaged("message chain broken", cur);
      if (idx.size() + 1 == disk.num_msg && cur != disk.last_frame)
        throw damaged("message chain does not end at last_frame", cur);
    }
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

  if (!interrupted && idx.size() < disk.num_msg)
    throw damaged("message chain ends early", prev);

  std::vector<FreeFrame> frees;
  uint32_t free_prev = mb::NULL_FRAME;
  for (uint32_t cur = base_.free_frame; cur != mb::NULL_FRAME;) {
    std::array<uint8_t, 28> buf{};
    mb::vthdr h;
    bool good = read_frame(cur, buf, &h) && h.type == mb::FRAME_FREE &&
                uint64_t{cur} + 28 + h.frame_length <= max_end;
    if (!interrupted && (!good || h.prev_frame != free_prev || cur >= committed_end))
      throw damaged("free chain broken", cur);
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
  if (!interrupted && free_prev != disk.last_free_fr)
    throw damaged("free chain does not end at last_free_fr", free_prev);
  base_.free_frame = frees.empty() ? mb::NULL_FRAME : frees.front().ofs;
  base_.last_free_fr = frees.empty() ? mb::NULL_FRAME : frees.back().ofs;
  base_.end_frame = static_cast<uint32_t>(max_end);
  if (!idx.empty() && max_uid >= base_.uid) base_.uid = max_uid + 1;
  base_.high_water = std::min(base_.high_water, base_.num_msg);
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
