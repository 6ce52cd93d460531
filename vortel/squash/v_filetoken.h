// v_filetoken: the files a netmail message (or a SEND, GET, UPDATE or POLL
// command) carries: file attaches into the flow file, requests and update
// requests into the request file, and the subject rebuilt from the names.
//
// Owns: nothing.
// Exposes: file-attribute bits, netmail_flavour, split_subject,
// file_name_refused, process_file_token.
// Reports: " (W/FILE %s%s)", " (%sREQ %s)" (console); "!File attach `%s'
// does not exist!", "!Update file `%s' not found!", "!Refused file name
// `%s' from %s" (log).
//
// A name from a message written elsewhere is a plain file name looked up in
// the NetFile directories only: no directory part, no "." or "..", no
// option-like name, no control characters. Control characters are refused
// in every name, since a line end would add a line of its own to a flow file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msgbase/format/msg_header.h"

inline constexpr uint16_t kAttrSent = 0x0008;
inline constexpr uint16_t kAttrFile = 0x0010;
inline constexpr uint16_t kAttrKillSent = 0x0080;
inline constexpr uint16_t kAttrLocal = 0x0100;
inline constexpr uint16_t kAttrBit10 = 0x0400;
inline constexpr uint16_t kAttrFileReq = 0x0800;
inline constexpr uint16_t kAttrUpdateReq = 0x8000;
inline constexpr uint16_t kAttrFiles = kAttrFile | kAttrFileReq | kAttrUpdateReq;

// The words of a subject, separated by blanks, ';' and ','.
std::vector<std::string> split_subject(std::string_view subject);

// Why a name is refused ("" when it is acceptable). `foreign`: the name comes
// from a message that was not written on this system.
std::string file_name_refused(std::string_view name, bool foreign);

// One word of the subject (or the command line: `command_line`) of `h`:
// writes the flow or request file lines of the message's destination and
// appends the base names to h's subject (the caller cleared it). `foreign`
// as above.
void process_file_token(msg_header& h, std::string_view word, bool command_line, bool foreign);
