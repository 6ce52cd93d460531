// v_seenby: the SEEN-BY block, the PATH kludge and the tear and origin lines
// of an echomail text, edited in place on the work buffer.
//
// The SEEN-BY list is the 2-D (net/node) list of systems that have seen a
// message, kept sorted and without duplicates; additions go through
// seen_add, which finds the place by binary search.
//
// Nothing here logs; the origin file is the only file read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"

struct AREA;
struct msg_header;

struct seen_node {
  uint16_t net = 0;
  uint16_t node = 0;
  friend bool operator==(const seen_node&, const seen_node&) = default;
  friend auto operator<=>(const seen_node&, const seen_node&) = default;
};
using seen_list = std::vector<seen_node>;

// Where the message's SEEN-BY block lies in the text: from the start of its
// first "SEEN-BY:" line to just after the carriage return of its last one
// (or the end of the text). `begin` is npos when the text has no block.
struct seen_marks {
  size_t begin = std::string::npos;
  size_t end = std::string::npos;
  bool found() const { return begin != std::string::npos; }
};

// Mode bits of write_seenbys.
inline constexpr int kSeenDropPointNet = 1;  // leave out PointNet entries
inline constexpr int kSeenTiny = 2;          // only the tiny set

// The addresses of the message's final SEEN-BY block (a block quoted earlier
// in the body does not count), sorted and without duplicates. Words without
// a net take the previous net, starting from the primary address's; words
// that give net 0 are dropped.
seen_list parse_seenbys(std::string_view text, seen_marks* marks);
// The same into `list`, whose memory is reused.
void parse_seenbys(std::string_view text, seen_marks* marks, seen_list& list);

// Adds `n` at its sorted place unless it is present. True when added.
bool seen_add(seen_list& list, seen_node n);
bool seen_has(const seen_list& list, seen_node n);

// The SEEN-BY block for `list`: lines under 78 characters, each new line
// starting with a full net/node, the block ending with a carriage return.
// `area` decides the mode's exceptions (its net, links and -+ list).
std::string seenby_block(const seen_list& list, int mode, const AREA& area);

// Puts the block for `list` into `text`: over the existing block, else after
// an origin line, else at the end. `marks` is updated to the new block.
void write_seenbys(const seen_list& list, std::string& text, int mode, const AREA& area,
                   seen_marks& marks);

// Adds the area's own node to the last PATH line (a new line when it would
// pass 77 characters, or after the SEEN-BY block when there is none).
// Nothing when the own address is a point or already ends the line.
void add_path(const AREA& area, std::string& text);

// Appends the tear and origin lines to a Local message that has neither an
// origin line nor a SEEN-BY block. The origin text comes from the area's
// origin file, else the Origin statement; the origin line is kept within 79
// characters by shortening the text.
// The origin file is read once and kept until another area's is asked for
// or forget_origin_file() is called (at the start of each area's scan).
void add_origin(std::string& text, const AREA& area, const msg_header& h, const seen_marks& marks);
void forget_origin_file();

// The origin file of an area: "<path>.vto" (own format) or "<path>/origin".
std::string origin_file_name(const AREA& area);
