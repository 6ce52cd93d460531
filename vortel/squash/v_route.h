// v_route: the outbound scan: the route file's commands carried out on the
// outbound (Send, Route, HostRoute, Leave, Unleave, Change, Poll, Dos; Define
// and Sched are the reader's; Attach, Get and Update are accepted and
// ignored).
//
// Owns: nothing beyond one scan.
// Exposes: route_outbound (the whole scan over a file), route_text (the same
// over text, for tests), changed_extension (pure).
// Reports (log): "!Bad cmd in route file (line %d): `%s'", "!Err line %d of
// route file:  Must specify at least 1 node", "!Line %d of route file: Must
// specify at least one node.\n", "!Line %d of route cfg: need 2 flavours and
// at least 1 node", "!Cmd `%s' can't be used with ArcmailAttach", ":%s busy -
// packet queued", "!Err renaming `%s' to `%s'", "!Err creating `%s'", and
// what the outbound operations report; on the console "CHANGE: %s -> %s\n"
// and "POLL: ...".
#pragma once

#include <string>
#include <string_view>

// The outbound scan with the route file `route_file` (fatal when it cannot
// be opened) and the schedule tag of -s (empty: by days and times).
void route_outbound(const std::string& route_file, const std::string& sched_tag);
// The commands of `text` (a whole route file).
void route_text(std::string text, const std::string& sched_tag);

// The extension (after the last '.', without it) a file gets when its
// flavour changes to `to` ('C', 'D', 'F', 'H', 'O', 'L' leave, 'U' unleave),
// in lower case; `ext` itself when nothing changes.
std::string changed_extension(std::string_view ext, char to);
