// The archiver definition file, bundle identification and command building
// (see v_archiver.h).
#include "vortel/core/v_archiver.h"

#include <cstdio>

#include "common/text.h"
#include "platform/platform.h"

namespace {

// Gives -1 for anything else, so that the caller can tell a bad digit from the digit 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "offset,hexbytes". The bytes stop at the first pair that is not hex or is
// 00 (ident bytes never hold 0x00).
void read_ident(archiver& a, std::string_view value) {
  // The offset is stored before the comma is looked for, so a value without a comma still changes
  // it and leaves the earlier ident bytes in place.
  a.ident_offset = read_number(value);
  size_t comma = value.find(',');
  if (comma == std::string_view::npos) {
    std::printf("Invalid archiver definition: `%s'!\n", shown(value).c_str());
    return;
  }
  a.ident.clear();
  // Takes two digits at a time and drops an odd last one: "0,504B0" gives the bytes 0x50 and 0x4B.
  // Bytes read before a bad pair are kept.
  for (size_t i = comma + 1; i + 1 < value.size(); i += 2) {
    int hi = hex_digit(value[i]), lo = hex_digit(value[i + 1]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) break;
    a.ident.push_back(static_cast<char>(hi * 16 + lo));
  }
}

std::vector<archiver> read_archivers(cfg_lines& in) {
  // The reversal puts the last block first, so identify_bundle tries it first, while the first
  // block ends up at back(), where st_compress finds the default.
  std::vector<archiver> list;  // built in file order, reversed at the end
  bool current = false;        // a block is open (list.back() is it)
  std::string raw;
  bool too_long = false;
  while (in.next(raw, kArchiverLineMax, &too_long)) {
    if (too_long) {
      std::printf("Error in archiver config file: line longer than %zu characters\n",
                  kArchiverLineMax);
      continue;
    }
    std::string_view line = raw;
    line = line.substr(0, line.find(';'));
    // Only the "nt" case goes round again, each time with a shorter line; the other paths leave
    // the loop after one pass.
    for (;;) {
      auto words = split_words(line, kCfgSeparators, 2);
      if (words.empty() || text_compare(words[0], "dos") == 0 ||
          text_compare(words[0], "os2") == 0)
        break;
      if (text_compare(words[0], "nt") == 0) {  // read the rest as a line of its own
        line.remove_prefix(words[0].data() + words[0].size() - line.data());
        continue;
      }
      // This check comes before the keyword tests, so End also needs a second word to close a
      // block.
      if (words.size() < 2) {
        std::printf("Error in archiver config file: `%s'?\n", shown(line).c_str());
        break;
      }
      std::string_view key = words[0];
      // The value runs from the second word to the end of the line, inner blanks included. The
      // pointer subtraction holds only because the words are views into line.
      std::string_view value = line.substr(words[1].data() - line.data());
      if (text_compare(key, "archiver") == 0) {
        list.emplace_back();
        list.back().name = std::string(value);
        current = true;
      } else if (text_compare(key, "end") == 0) {
        // Statements between End and the next Archiver are skipped without a report.
        current = false;
      } else if (current) {
        archiver& a = list.back();
        if (text_compare(key, "extension") == 0)
          a.extension = std::string(value);
        else if (text_compare(key, "add") == 0)
          a.add = std::string(value);
        else if (text_compare(key, "extract") == 0)
          a.extract = std::string(value);
        else if (text_compare(key, "view") == 0)
          a.view = std::string(value);
        else if (text_compare(key, "ident") == 0)
          read_ident(a, value);
      }
      break;
    }
  }
  return std::vector<archiver>(list.rbegin(), list.rend());
}

// A value that begins with '-' would be read as an option.
std::string safe_name(std::string_view name) {
  std::string s(name);
  if (!s.empty() && s[0] == '-') s.insert(0, "./");
  return s;
}

}  // namespace

std::vector<archiver> read_archiver_file(const std::string& name, bool* opened) {
  cfg_lines in;
  bool ok = in.open(name);
  std::vector<archiver> list;
  if (ok) list = read_archivers(in);
  if (in.failed() || in.binary()) list.clear();  // an unreadable or binary file defines nothing
  // A binary file gives an empty list but still reports *opened as true, since it could be read.
  if (opened != nullptr) *opened = ok && !in.failed();
  return list;
}

std::vector<archiver> read_archiver_text(std::string_view text) {
  cfg_lines in(text);
  return read_archivers(in);
}

namespace {

// Where the ident bytes start in a file of `size` bytes; may be out of range.
int64_t ident_position(const archiver& a, uint64_t size) {
  // The length is made signed so that the sum can go below zero instead of wrapping. With size
  // 100, two ident bytes and offset -1 the start is 100 - 1 - 2 + 1 = 98, so bytes 98 and 99 are
  // compared.
  const int64_t len = static_cast<int64_t>(a.ident.size());
  // Negative: the bytes end offset+1 bytes before the end (-1: at the last byte).
  return a.ident_offset >= 0 ? a.ident_offset
                             : static_cast<int64_t>(size) + a.ident_offset - len + 1;
}

}  // namespace

bool ident_matches(const archiver& a, std::string_view bytes, uint64_t base,
                   uint64_t file_size) {
  if (a.ident.empty()) return false;
  const int64_t len = static_cast<int64_t>(a.ident.size());
  int64_t pos = ident_position(a, file_size);
  // The first range test is against the real file, the second against the part held in bytes. Both
  // must pass before substr, which throws on a start past the end.
  if (pos < 0 || pos + len > static_cast<int64_t>(file_size)) return false;
  int64_t at = pos - static_cast<int64_t>(base);
  if (at < 0 || at + len > static_cast<int64_t>(bytes.size())) return false;
  return bytes.substr(static_cast<size_t>(at), a.ident.size()) == a.ident;
}

bool archiver_identifies(const archiver& a, const std::string& path) {
  if (a.ident.empty()) return false;
  plat::File f;
  // The size is needed before reading, because a negative offset counts from the end.
  uint64_t size = 0;
  if (!f.open(path, plat::OpenMode::kRead).ok() || !f.size(&size).ok()) return false;
  int64_t pos = ident_position(a, size);
  if (pos < 0) return false;
  std::string buf(a.ident.size(), '\0');
  size_t got = 0;
  auto span = std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size());
  if (!f.read_at(static_cast<uint64_t>(pos), span, &got).ok()) return false;
  // After a short read the buffer is smaller than the ident, and ident_matches then fails its
  // range test.
  buf.resize(got);
  return ident_matches(a, buf, static_cast<uint64_t>(pos), size);
}

const archiver* identify_bundle(const std::string& path) {
  if (cfg().archivers.empty()) return nullptr;
  for (const archiver& a : cfg().archivers)
    if (archiver_identifies(a, path)) return &a;
  // The fallback means that a non-null result does not prove a match. The pointer leads into the
  // configured list and dies when that list is replaced.
  return &cfg().archivers.front();
}

std::vector<std::string> build_command(std::string_view archive, std::string_view file,
                                       std::string_view tmpl) {
  const std::string a = safe_name(archive), f = safe_name(file);
  std::vector<std::string> argv;
  for (std::string_view w : split_words(tmpl, " \t", SIZE_MAX)) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '%' && i + 1 < w.size()) {
        char c = w[i + 1];
        if (c == 'a' || c == 'f' || c == '%') {
          out += c == '%' ? std::string("%") : c == 'a' ? a : f;
          // Skips the letter just handled, so "%%a" yields the text "%a" and not the archive name.
          // A '%' at the end of a word is copied as it is.
          ++i;
          continue;
        }
      }
      out += w[i];
    }
    argv.push_back(std::move(out));
  }
  return argv;
}

// For display only: words are not quoted, so a name with blanks cannot be told from two arguments.
std::string command_text(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& w : argv) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}
