// Netmail packing, the route file, and the single file commands.
#pragma once

#include <cstdint>

// Packs the netmail areas into packets for their destinations.
void squash_netmail();

// Compresses the hold-area packets into bundles and routes them with the
// route file `route_file` (null or empty: none); `sched_tag` names a schedule
// to run instead of the scheduled ones (null or empty: the scheduled ones).
void process_outbound(const char* route_file, const char* sched_tag);

// SEND/ATTACH, GET/REQUEST, UPDATE and POLL. `command` is options::command,
// `args` the words after the command word (null-terminated). Returns the exit
// code, or kFileCommandUsage when arguments are missing (the entry then shows
// the usage screen and ends with 1).
inline constexpr int kFileCommandUsage = -1;
int file_command(uint16_t command, char* const* args);
