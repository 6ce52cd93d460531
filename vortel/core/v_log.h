// The log writer and the console progress line.
//
// Every message handed to log_printf/log_line starts with its class symbol:
//   '!' error or warning (also '@')   level 0, also shown on screen, forced to disk
//   '+' run start and end, commands    level 1
//   '*' notable events                 level 2
//   '-' packet details                 level 3
//   '#' phase headers                  level 4
//   ':' counts and notes               level 5
//   ' ' compression details            level 6
// A line is written to the file when LogLevel is at least its class's level;
// a first character outside this table is always written. Lines look like
//   "# 05 Mar 14:03:22 VRTL Tossing from IN (12 msgs)"
// and end with "\n". Write errors on the log are ignored.
//
// Progress lines (toss, scan, link) end with a five-digit counter that is
// rewritten in place with backspaces, on a terminal. Off a terminal (a
// mailer's exec line, cron) the screen output goes out as whole lines only:
// a toss's packet line carries the areas its mail went to with their counts
// ("Toss 6b1c0001.pkt: (2:5020/100): FIDO.TEST 3, NETMAIL 1"), a scan's area
// line its final count; no counters, backspaces, blank lines or lines ending
// in ": ". Quiet mode (-q) suppresses the progress lines altogether
// (console_quiet()); error lines always show.
#pragma once

#include <cstddef>
#include <string>

// Longest formatted message and longest finished log line; longer ones are cut.
inline constexpr size_t kLogMessageMax = 259;
inline constexpr size_t kLogLineMax = 255;
inline constexpr unsigned kDefaultLogLevel = 6;

// Opens `name` for appending (created when missing) and writes one empty
// line. An empty name means no log file: nothing happens. On failure the run
// ends through fatal_open("log", name).
void log_open(const std::string& name);
void log_close();
bool log_is_open();

// The configured LogLevel (default 6).
void log_set_level(unsigned level);
unsigned log_level();

// Formats like printf (the message is cut at kLogMessageMax characters) and
// hands the result to log_line.
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one message; see the class table above.
void log_line(const char* text);

// Between log_hold and log_release the lines of a burst (a packet's area
// counts) go to the file in one write; an error line still goes at once,
// after what was held. Closing the log writes what is held.
void log_hold();
void log_release();
// A step of the run that is not built yet says so plainly, on the screen and
// as a ':' log line, instead of pretending it did the work.
void log_not_built(const char* step);

// The lowest LogLevel that writes lines of class `symbol`; -1 when the symbol
// is not a class (such lines are always written).
int log_class_level(char symbol);
// The finished line for `text` at the given local time, without a length cut
// beyond kLogLineMax (the newline included). Used by log_line; exposed for tests.
std::string log_format_line(const char* text, int day, int month, int hour, int minute, int second);

// Control characters in `text` become '?' (C0 controls, DEL, and C1
// controls written in UTF-8). Every log line and every argument of a console
// line goes through here: text from outside (tags, names, subjects) cannot
// forge a log line or drive the terminal.
void show_controls(std::string& text);

// ----------------------------------------------------------- console

// Quiet mode: progress lines and most informational screen output are not
// written. Log lines and '!' lines on screen are not affected.
void console_set_quiet(bool quiet);
bool console_quiet();

// Informational screen output (suppressed in quiet mode), printf-like. The
// format's own line ends and backspaces stay; the arguments are shown through
// show_controls.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Off a terminal: writes the line still being assembled, if any (also done at
// exit).
void console_flush();

// One progress line at a time:
//   progress_begin("Tossing ECHO1 ")  shows the text and, on a terminal, "-----"
//   progress_count(n)                 rewrites the field as "%05lu" (terminal only)
//   progress_end()                    blanks the field and ends the line (scan style)
//   progress_erase()                  wipes the whole line with "\b \b" (toss style);
//                                     off a terminal the text becomes an item
//                                     of the line being assembled
void progress_begin(const std::string& text);
void progress_count(unsigned long n);
void progress_end();
void progress_erase();
