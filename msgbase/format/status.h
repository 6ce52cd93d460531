// Result of decoding an on-disk record of the message base.
#pragma once

namespace mb {

enum class Status {
  kOk,
  kShort,         // fewer bytes than the record's size
  kBadSignature,  // a frame header without its signature
  kBadSize,       // a size field that does not match the record (len, sz_vthdr)
};

inline const char* status_text(Status s) {
  switch (s) {
    case Status::kOk: return "ok";
    case Status::kShort: return "short record";
    case Status::kBadSignature: return "bad frame signature";
    case Status::kBadSize: return "bad record size field";
  }
  return "?";
}

}  // namespace mb
