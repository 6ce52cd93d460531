/*
 * Sends tool output to a C stream and supplies the key source and area file names.
 */
#include "tools/lib/toolio.h"

#include <cstdarg>

#include "platform/platform.h"

namespace tools {

// The default key answers Esc at once, so nothing waits for a keyboard.
Console::Console(std::FILE* o) : out(o), key([] { return 27; }) {}

void Console::print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
}

// Written by length: the view needs no terminating NUL, and a % stays literal.
void Console::put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

void Console::flush() { std::fflush(out); }

Console program_console() {
  plat::console_unbuffered();
  Console c(stdout);
  c.tty = plat::stdout_is_tty();
  c.key = [] { return plat::read_key(); };
  return c;
}

// Without a match the built name comes back, still usable for creating the file.
std::string area_file(const std::string& base, std::string_view ext) {
  std::string name = base + std::string(ext);
  if (auto real = plat::find_case_blind(name)) return *real;
  return name;
}

}  // namespace tools
