// Readers of the Hollin bulletin-board area files that vtpack takes its list
// of areas from: AREA.DAT of Hollin 2.x (1120-byte records, the first one
// starting "ADAT") and the message-area database of Hollin 3.x (magic
// 0x1a49023f; records of a fixed part, 8-byte override entries and a heap of
// NUL-terminated texts).
//
// Only what vtpack needs is read: each record's area name (3.x), message
// path and whether the area is in the own format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct HollinArea {
  std::string name;  // area name (Hollin 3.x only)
  std::string path;  // message path: the area's base path
  bool own_format = false;
};

inline constexpr size_t kHollin2RecordSize = 1120;
inline constexpr uint32_t kHollin2Magic = 0x54414441;  // "ADAT"
inline constexpr uint32_t kHollin3Magic = 0x1a49023f;

// When `file` is a Hollin 2.x AREA.DAT, appends all its records to `areas`
// and returns true; false when it cannot be opened or is not of that kind.
bool read_hollin2(const std::string& file, std::vector<HollinArea>* areas);

enum class HollinResult { kOk, kCannotOpen, kDamaged };

// Reads the Hollin 3.x database `name` + ".dat". Area records (not the ones
// flagged as something else) are appended to `areas`. kDamaged: a record
// that breaks the layout was met at offset *where; `areas` holds the records
// before it.
HollinResult read_hollin3(const std::string& name, std::vector<HollinArea>* areas,
                          uint64_t* where);

}  // namespace tools
