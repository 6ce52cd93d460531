#include "tools/lib/toolio.h"

#include <cstdarg>

#include "platform/platform.h"

namespace tools {

Console::Console(std::FILE* o) : out(o), key([] { return 27; }) {}

void Console::print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(out, fmt, ap);
  va_end(ap);
}

void Console::put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

void Console::flush() { std::fflush(out); }

Console program_console() {
  plat::console_unbuffered();
  Console c(stdout);
  c.tty = plat::stdout_is_tty();
  c.key = [] { return plat::read_key(); };
  return c;
}

std::string dir_part(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string cut_extension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string extension_of(std::string_view path) {
  std::string base = cut_extension(path);
  return base.size() < path.size() ? std::string(path.substr(base.size() + 1)) : std::string();
}

std::string area_file(const std::string& base, std::string_view ext) {
  std::string name = base + std::string(ext);
  if (auto real = plat::find_case_blind(name)) return *real;
  return name;
}

}  // namespace tools
