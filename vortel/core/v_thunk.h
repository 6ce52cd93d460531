// The binding to the message-base library: opening it with the program's
// allocator callbacks, and closing it.
#pragma once

#include <cstdint>

// Opens the library with `default_zone`; 0 on success, -1 on failure.
int open_message_base(uint16_t default_zone);
// Ends use of the library; harmless when it is not open.
void close_message_base();
