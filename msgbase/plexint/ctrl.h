// Control information: the kludge lines of a message held apart from its text.
//
// Form: one NUL-terminated text in which every kludge starts with 0x01 and
// runs to the next 0x01 or the end; there are no line ends inside it:
//   "\x01MSGID: 2:5020/1 1234abcd\x01PID: x\x01INTL 1:2/3 2:5020/1"
// The text between a 0x01 and the next one is a token ("MSGID: 2:5020/1 ...").
// An echomail message's leading "AREA:TAG" line is held as the token
// "AREA:TAG"; it goes back into a packet without the 0x01, as FTS-0004 wants.
//
// These are the pure text functions; the C entry points in ctrl_api.cc wrap
// them with the library's allocator. Nothing here logs or fails on bad input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/format/msg_header.h"

namespace plexi::ctrl {

// True when `token` is the kludge `name`: the token starts with `name` and
// the name ends there (the next character is ':', a blank or the end), so
// "REPLY" does not find a "REPLYTO" or "REPLYADDR" line.
bool token_is(std::string_view token, std::string_view name);

// The tokens of `ctrl` (up to its first NUL), in order, empty ones included.
std::vector<std::string_view> tokens(std::string_view ctrl);

// The first token named `name`, or none.
std::optional<std::string_view> find_token(std::string_view ctrl, std::string_view name);

// Removes every token named `name` from `ctrl` (NUL-terminated, edited in
// place); returns how many were removed.
size_t remove_tokens(char* ctrl, std::string_view name);

// Number of kludges (0x01 bytes before the first NUL).
size_t count_kludges(std::string_view ctrl);

// Splits the leading kludge lines off a message text (up to its first NUL).
// A kludge line starts with 0x01 and ends with CR or LF (line feeds after it,
// left over from CR LF line ends, go with it); with `area_line`, a first
// line "AREA:..." counts as a kludge too. Returns the offset of the first
// text byte after them and appends the tokens to `ctrl` (without a NUL).
size_t split_kludges(std::string_view text, bool area_line, std::string* ctrl);

// The kludge lines of `ctrl`, each "\x01TOKEN\r". With `plain_area`, an AREA
// token is written "AREA:TAG\r" without the 0x01 (packet form).
std::string kludge_lines(std::string_view ctrl, bool plain_area);
// The same lines written to `out`, which has room for kludge_lines_max(ctrl)
// bytes; returns how many were written.
size_t kludge_lines_max(std::string_view ctrl);
size_t kludge_lines_into(std::string_view ctrl, bool plain_area, char* out);

// Applies INTL (zone, net and node of both addresses), FMPT (origin point)
// and TOPT (destination point). A malformed kludge is ignored.
void apply_zone_point(std::string_view ctrl, msg_addr* orig, msg_addr* dest);

// The zone and point kludge lines ("\x01INTL ...\r", "\x01FMPT n\r",
// "\x01TOPT n\r") the two addresses need, leaving out any kind that `ctrl`
// already carries (it is in the text the caller is building). INTL is given
// whenever both zones are known, FMPT/TOPT for points other than 0.
std::vector<std::string> zone_point_lines(std::string_view ctrl, const msg_addr& orig,
                                          const msg_addr& dest);

// Parses "zone:net/node" (a ".point" or "@domain" after it is allowed and
// ignored) into the first three components of `a`. False when the text is
// not such an address (then `a` is unchanged).
bool parse_3d(std::string_view text, msg_addr* a);

}  // namespace plexi::ctrl
