// The log writer and the console progress line (see v_log.h).
#include "vortel/core/v_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
std::string held_lines;  // written by log_release
bool holding_lines = false;
constexpr size_t kHeldMax = 64 * 1024;
unsigned level = kDefaultLogLevel;
bool quiet = false;

// The progress line on screen: its text length, and whether the counter
// field is shown (terminal only).
size_t progress_len = 0;
bool progress_field = false;
bool progress_active = false;

// Off a terminal (a mailer's exec line, cron, a pipe into a log) the screen
// output is assembled into whole lines: a line's text is kept until its line
// end, the progress items shown meanwhile (toss: the areas a packet's mail
// went to) are added to it as "TAG n" with the number of steps counted, and
// the line goes out once, complete, without counters or backspaces.
struct PendingLine {
  struct Item {
    std::string text;
    unsigned long steps = 0;
  };
  std::string text;
  std::vector<Item> items;
  std::string item;  // the progress item being shown
  unsigned long item_steps = 0;
  unsigned long last_count = 0;
  bool exit_hook = false;
};
PendingLine pending;

}  // namespace

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
// The lead byte of a C1 control in UTF-8 (0x9B is a terminal's CSI); raw
// bytes 0x80-0x9F are letters in the DOS code pages and stay.
bool starts_c1(const char* p) {
  return static_cast<unsigned char>(p[0]) == 0xC2 &&
         (static_cast<unsigned char>(p[1]) & 0xE0) == 0x80;
}

// show_controls into a fixed buffer (no heap: fatal_nomem logs through here).
void show_controls_into(const char* in, char* out, size_t cap) {
  size_t n = 0;
  for (const char* p = in; *p != '\0' && n + 1 < cap; ++p) {
    if (starts_c1(p)) {
      out[n++] = '?';
      ++p;
    } else {
      out[n++] = is_control(static_cast<unsigned char>(*p)) ? '?' : *p;
    }
  }
  out[n] = '\0';
}

}  // namespace

void show_controls(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && starts_c1(text.c_str() + i)) {
      out += '?';
      ++i;
    } else {
      out += is_control(static_cast<unsigned char>(text[i])) ? '?' : text[i];
    }
  }
  text = std::move(out);
}

namespace {

// printf over `format` (our own text, kept as it is) with every argument's
// text passed through show_controls: a file name or subject from outside
// cannot move the cursor, clear the screen or start a line of its own.
std::string format_shown(const char* format, va_list ap) {
  std::string out;
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // One conversion: flags, width, precision, length, conversion.
    std::string directive = "%";
    ++p;
    while (*p != '\0' && std::strchr("-+ #0", *p)) directive += *p++;
    int star[2] = {0, 0};
    int stars = 0;
    for (int part = 0; part < 2; ++part) {
      if (part == 1) {
        if (*p != '.') break;
        directive += *p++;
      }
      if (*p == '*') {
        star[stars++] = va_arg(ap, int);
        directive += *p++;
      } else {
        while (*p >= '0' && *p <= '9') directive += *p++;
      }
    }
    std::string length;
    while (*p != '\0' && std::strchr("hlzjt", *p)) length += *p++;
    directive += length;
    char conv = *p;
    if (conv == '\0') break;
    directive += *p++;
    char buf[512];
    auto put = [&](auto value) {
      if (stars == 2)
        std::snprintf(buf, sizeof buf, directive.c_str(), star[0], star[1], value);
      else if (stars == 1)
        std::snprintf(buf, sizeof buf, directive.c_str(), star[0], value);
      else
        std::snprintf(buf, sizeof buf, directive.c_str(), value);
    };
    buf[0] = '\0';
    switch (conv) {
      case 's': {
        const char* v = va_arg(ap, const char*);
        std::string text = v ? v : "(null)";
        show_controls(text);
        put(text.c_str());
        break;
      }
      case 'c': {
        std::string text(1, static_cast<char>(va_arg(ap, int)));
        show_controls(text);
        directive.back() = 's';
        put(text.c_str());
        break;
      }
      case 'd': case 'i':
        if (length == "l") put(va_arg(ap, long));
        else if (length == "ll") put(va_arg(ap, long long));
        else if (length == "z" || length == "t" || length == "j") put(va_arg(ap, long));
        else put(va_arg(ap, int));
        break;
      case 'u': case 'x': case 'X': case 'o':
        if (length == "l") put(va_arg(ap, unsigned long));
        else if (length == "ll") put(va_arg(ap, unsigned long long));
        else if (length == "z" || length == "t" || length == "j") put(va_arg(ap, size_t));
        else put(va_arg(ap, unsigned));
        break;
      case 'p':
        put(va_arg(ap, void*));
        break;
      case 'f': case 'g': case 'e':
        put(va_arg(ap, double));
        break;
      default:
        break;  // not a conversion we write
    }
    out += buf;
  }
  return out;
}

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

namespace {
void write_held() {
  if (!held_lines.empty() && log_file.is_open()) (void)log_file.write(std::string_view(held_lines));
  held_lines.clear();
}
}  // namespace

void log_release() {
  holding_lines = false;
  write_held();
}

void log_hold() { holding_lines = true; }

void log_close() {
  log_release();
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
// Appends to a line as snprintf would, cut at `cap` bytes while the full
// length is still counted (a toss writes a line for each area of each
// packet: formatting showed in its profile).
struct line_builder {
  char* out;
  size_t cap;
  size_t n = 0;
  void put(char c) {
    if (n < cap) out[n] = c;
    ++n;
  }
  void put(const char* s) {
    while (*s != '\0') put(*s++);
  }
  void two_digits(int v) {  // %02d
    if (v >= 0 && v <= 99) {
      put(static_cast<char>('0' + v / 10));
      put(static_cast<char>('0' + v % 10));
      return;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", v);
    put(digits);
  }
};

size_t format_line(char (&line)[kLogLineMax + 1], const char* text, int day, int month, int hour,
                   int minute, int second) {
  char symbol = text[0] != '\0' ? text[0] : ' ';
  const char* rest = text[0] != '\0' ? text + 1 : text;
  const char* mon = month_abbrev(static_cast<unsigned>(month));
  // "%c %02d %s %02d:%02d:%02d %s %s\n"
  line_builder b{line, sizeof line - 1};
  b.put(symbol);
  b.put(' ');
  b.two_digits(day);
  b.put(' ');
  b.put(mon);
  b.put(' ');
  b.two_digits(hour);
  b.put(':');
  b.two_digits(minute);
  b.put(':');
  b.two_digits(second);
  b.put(' ');
  b.put(kProgramId);
  b.put(' ');
  b.put(rest);
  b.put('\n');
  const size_t n = b.n;
  if (n < sizeof line) {
    line[n] = '\0';
    return n;
  }
  line[sizeof line - 1] = '\0';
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

void log_line(const char* raw) {
  // One line is one line: nothing in a message may start another one or
  // reach the terminal as a control sequence.
  char text[kLogMessageMax + 1];
  show_controls_into(raw, text, sizeof text);
  // The local time, converted once per second.
  static int64_t last_second = -1;
  static plat::TimeParts t;
  if (const int64_t now = plat::now_seconds(); now != last_second) {
    t = plat::local_time(now);
    last_second = now;
  }
  char line[kLogLineMax + 1];
  size_t n = format_line(line, text, t.day, t.month, t.hour, t.minute, t.second);
  char symbol = text[0];
  bool error = symbol == '!' || symbol == '@';

  if (log_file.is_open()) {
    int lowest = log_class_level(symbol);
    bool wanted = lowest < 0 || level >= static_cast<unsigned>(lowest);
    if (wanted && holding_lines && !error && held_lines.size() < kHeldMax) {
      held_lines.append(line, n);
    } else {
      write_held();  // what was held comes first
      if (wanted) (void)log_file.write(std::string_view(line, n));
    }
    if (error) (void)log_file.sync();
  }
  if (error) {
    // Wipe whatever progress line is on screen, then show the error in full;
    // off a terminal the error is a line of its own before the pending one.
    if (plat::stdout_is_tty())
      std::printf("\r%75s\r%s", "", line);
    else
      std::fputs(line, stdout);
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

namespace {

// A line's text without the blanks and the ": " it ended in while waiting
// for its counter or its items.
std::string tidy(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == ':')) --end;
  size_t start = 0;
  while (start < end && text[start] == ' ') ++start;
  return std::string(text.substr(start, end - start));
}

void write_pending_line() {
  std::string line = tidy(pending.text);
  std::string items;
  for (const PendingLine::Item& it : pending.items) {
    if (!items.empty()) items += ", ";
    items += it.text;
    if (it.steps != 0) items += " " + std::to_string(it.steps);
  }
  if (!items.empty()) line += line.empty() ? items : ": " + items;
  pending.text.clear();
  pending.items.clear();
  if (line.empty()) return;  // blank separator lines mean nothing in a log
  line += '\n';
  std::fputs(line.c_str(), stdout);
}

// At exit, also after a fatal end; out of memory the unfinished line is lost.
void flush_at_exit() {
  try {
    console_flush();
  } catch (...) {
  }
}

// Adds screen text to the pending line; each line end writes the line.
// A backspace takes back the character before it, a carriage return starts
// the line over, as they would on a screen.
void assemble(std::string_view text) {
  if (!pending.exit_hook) {
    pending.exit_hook = true;
    std::atexit(flush_at_exit);
  }
  for (char c : text) {
    if (c == '\n') {
      write_pending_line();
    } else if (c == '\b') {
      if (!pending.text.empty()) pending.text.pop_back();
    } else if (c == '\r') {
      pending.text.clear();
    } else {
      pending.text += c;
    }
  }
}

// The finished progress item joins the pending line's items; one shown
// again (the same area later in the packet) adds to its count.
void add_item() {
  std::string text = tidy(pending.item);
  if (text.empty()) return;
  for (PendingLine::Item& it : pending.items) {
    if (it.text == text) {
      it.steps += pending.item_steps;
      return;
    }
  }
  pending.items.push_back({text, pending.item_steps});
}

}  // namespace

void console_flush() {
  if (!pending.text.empty() || !pending.items.empty()) write_pending_line();
  std::fflush(stdout);
}

void console_printf(const char* format, ...) {
  if (quiet) return;
  va_list ap;
  va_start(ap, format);
  std::string text = format_shown(format, ap);
  va_end(ap);
  if (plat::stdout_is_tty())
    std::fputs(text.c_str(), stdout);
  else
    assemble(text);
}

void progress_begin(const std::string& raw) {
  progress_active = !quiet;
  if (!progress_active) return;
  std::string text = raw;
  show_controls(text);
  progress_field = plat::stdout_is_tty();
  if (!progress_field) {
    pending.item = text;
    pending.item_steps = 0;
    pending.last_count = 0;
    return;
  }
  progress_len = text.size();
  std::fputs(text.c_str(), stdout);
  std::fputs("-----", stdout);
  progress_len += 5;
}

void progress_count(unsigned long n) {
  if (!progress_active) return;
  if (progress_field) {
    std::printf("\b\b\b\b\b%05lu", n % 100000);
  } else {
    ++pending.item_steps;
    pending.last_count = n;
  }
}

void progress_end() {
  if (!progress_active) return;
  progress_active = false;
  if (progress_field) {
    std::fputs("\b\b\b\b\b     \n", stdout);
    return;
  }
  // A line of its own (scan, link): its text and the final count.
  console_flush();
  std::string line = tidy(pending.item);
  if (pending.item_steps != 0) line += " " + std::to_string(pending.last_count);
  if (!line.empty()) std::printf("%s\n", line.c_str());
}

void progress_erase() {
  if (!progress_active) return;
  progress_active = false;
  if (progress_field) {
    for (size_t i = 0; i < progress_len; ++i) std::fputs("\b \b", stdout);
  } else {
    add_item();
  }
}

void log_not_built(const char* step) {
  std::printf("%s is not built yet.\n", step);
  log_printf(":%s is not built yet", step);
}
