// The log writer and the console progress line (see v_log.h).
#include "vortel/core/v_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/stamp.h"
#include "platform/platform.h"
#include "vortel/core/v_fatal.h"

namespace {

struct LogClass {
  char symbol;
  unsigned lowest_level;
};
constexpr LogClass kClasses[] = {
    {'!', 0}, {'@', 0}, {'+', 1}, {'*', 2}, {'-', 3}, {'#', 4}, {':', 5}, {' ', 6},
};

constexpr const char* kProgramId = "VRTL";

plat::File log_file;
unsigned level = kDefaultLogLevel;
bool quiet = false;

// The progress line on screen: its text length, and whether the counter
// field is shown (terminal only).
size_t progress_len = 0;
bool progress_field = false;
bool progress_active = false;

}  // namespace

void log_open(const std::string& name) {
  if (name.empty()) return;
  log_close();
  plat::File f;
  plat::Status st = f.open(name, plat::OpenMode::kAppend);
  // Another vortel writing the same log at once would interleave lines.
  if (st.ok()) st = f.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait);
  if (!st.ok()) fatal_open("log", name.c_str());
  log_file = std::move(f);
  (void)log_file.write(std::string_view("\n"));
}

void log_close() {
  if (log_file.is_open()) (void)log_file.close();
}

bool log_is_open() { return log_file.is_open(); }

void log_set_level(unsigned l) { level = l; }
unsigned log_level() { return level; }

int log_class_level(char symbol) {
  for (const LogClass& c : kClasses) {
    if (c.symbol == symbol) return static_cast<int>(c.lowest_level);
  }
  return -1;
}

namespace {

// Builds the line for `text` into `line` (no heap: fatal_nomem logs through
// here) and returns its length. A cut line still ends with its newline, so
// the next one starts clean.
size_t format_line(char (&line)[kLogLineMax + 1], const char* text, int day, int month, int hour,
                   int minute, int second) {
  char symbol = text[0] != '\0' ? text[0] : ' ';
  const char* rest = text[0] != '\0' ? text + 1 : text;
  const char* mon = month_abbrev(static_cast<unsigned>(month));
  int n = std::snprintf(line, sizeof line, "%c %02d %s %02d:%02d:%02d %s %s\n", symbol, day, mon,
                        hour, minute, second, kProgramId, rest);
  if (n < 0) {
    line[0] = '\n';
    line[1] = '\0';
    return 1;
  }
  if (static_cast<size_t>(n) < sizeof line) return static_cast<size_t>(n);
  line[kLogLineMax - 1] = '\n';
  return kLogLineMax;
}

}  // namespace

std::string log_format_line(const char* text, int day, int month, int hour, int minute,
                            int second) {
  char line[kLogLineMax + 1];
  size_t n = format_line(line, text, day, month, hour, minute, second);
  return std::string(line, n);
}

void log_line(const char* text) {
  plat::TimeParts t = plat::local_time(plat::now_seconds());
  char line[kLogLineMax + 1];
  size_t n = format_line(line, text, t.day, t.month, t.hour, t.minute, t.second);
  char symbol = text[0];
  bool error = symbol == '!' || symbol == '@';

  if (log_file.is_open()) {
    int lowest = log_class_level(symbol);
    if (lowest < 0 || level >= static_cast<unsigned>(lowest))
      (void)log_file.write(std::string_view(line, n));
    if (error) (void)log_file.sync();
  }
  if (error) {
    // Wipe whatever progress line is on screen, then show the error in full.
    std::printf("\r%75s\r%s", "", line);
    std::fflush(stdout);
  }
}

void log_printf(const char* format, ...) {
  char message[kLogMessageMax + 1];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (n < 0) message[0] = '\0';
  log_line(message);
}

// ----------------------------------------------------------------- console

void console_set_quiet(bool q) { quiet = q; }
bool console_quiet() { return quiet; }

void console_printf(const char* format, ...) {
  if (quiet) return;
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}

void progress_begin(const std::string& text) {
  progress_active = !quiet;
  if (!progress_active) return;
  progress_field = plat::stdout_is_tty();
  progress_len = text.size();
  std::fputs(text.c_str(), stdout);
  if (progress_field) {
    std::fputs("-----", stdout);
    progress_len += 5;
  }
}

void progress_count(unsigned long n) {
  if (progress_active && progress_field) std::printf("\b\b\b\b\b%05lu", n % 100000);
}

void progress_end() {
  if (!progress_active) return;
  std::fputs(progress_field ? "\b\b\b\b\b     \n" : "\n", stdout);
  progress_active = false;
}

void progress_erase() {
  if (!progress_active) return;
  if (progress_field) {
    for (size_t i = 0; i < progress_len; ++i) std::fputs("\b \b", stdout);
  } else {
    std::fputs("\n", stdout);
  }
  progress_active = false;
}

void log_not_built(const char* step) {
  std::printf("%s is not built yet.\n", step);
  log_printf(":%s is not built yet", step);
}
