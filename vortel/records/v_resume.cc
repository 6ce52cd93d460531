// Codec of the resume record (see v_resume.h).
#include "vortel/records/v_resume.h"

#include <algorithm>

#include "common/le.h"

// Stores where a toss stopped in 130 fixed bytes, and reads back whatever whole fields a shorter
// input still holds.
void encode(const resume_record& r, std::span<uint8_t, kResumeRecordSize> out) {
  put_str(out, 0, kResumePathMax, r.path);
  put_u32(out, 120, r.offset);
  put_u32(out, 124, r.long_msg);
  put_u16(out, 128, r.flags);
}

mb::Status decode(std::span<const uint8_t> in, resume_record* r) {
  *r = resume_record{};
  r->path = get_str(in, 0, std::min(in.size(), kResumePathMax));
  // Each number needs its last byte present: offset ends at 124, long_msg at 128.
  if (in.size() >= 124) r->offset = get_u32(in, 120);
  if (in.size() >= 128) r->long_msg = get_u32(in, 124);
  if (in.size() >= 130) r->flags = get_u16(in, 128);
  return in.size() < kResumeRecordSize ? mb::Status::kShort : mb::Status::kOk;
}
