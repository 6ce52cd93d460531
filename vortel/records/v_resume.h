// The resume record max_msgs.dat: where a toss that MaxMsgs ended stopped,
// with its little-endian codec. What the toss does with it: docs/toss.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "msgbase/format/status.h"

// The whole content of max_msgs.dat: where the toss stopped.
inline constexpr size_t kResumeRecordSize = 130;
inline constexpr size_t kResumePathMax = 120;
inline constexpr const char* kResumeFile = "max_msgs.dat";

struct resume_record {
  std::string path;          // 0   the packet as opened, NUL-terminated (at most 119)
  uint32_t offset = 0;       // 120 just after the last message read
  uint32_t long_msg = 0;     // 124 1 when it held a message too long to toss
  uint16_t flags = 0;        // 128 NetFile flag word

  friend bool operator==(const resume_record&, const resume_record&) = default;
};

void encode(const resume_record& r, std::span<uint8_t, kResumeRecordSize> out);
// kShort when the bytes end before the record does; the fields they reach are
// filled all the same and the rest stay 0, so that a short file still names
// its packet.
mb::Status decode(std::span<const uint8_t> in, resume_record* r);
