// File and path helpers (see files.h). Every system call goes through the
// platform layer.
#include "common/files.h"

#include <cerrno>
#include <vector>

#include "platform/platform.h"

namespace {

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Splits "dir/name" into the directory to search ("." when none) and the
// last component.
void split_path(std::string_view path, std::string& dir, std::string& last) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    dir = ".";
    last = std::string(path);
  } else {
    // A slash at position 0 needs its own case, because cutting before it would leave an empty
    // directory; "/x" must search "/".
    dir = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
    last = std::string(path.substr(slash + 1));
  }
}

// A name counts as taken when an entry of that exact name exists or a file
// whose name differs only in letter case does (names compare case-blind
// everywhere else in the system).
bool name_taken(const std::string& name) { return plat::exists(name) || file_exists(name); }

}  // namespace

// ------------------------------------------------------------ names

std::string base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dir_part(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

std::string cut_extension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory name, so "dir.d/noext" has no extension to
  // cut.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string extension_of(std::string_view path) {
  std::string base = cut_extension(path);
  // The length difference shows whether a dot was cut. "X." is cut to "X" and still gives an empty
  // extension, the same result as "X".
  return base.size() < path.size() ? std::string(path.substr(base.size() + 1)) : std::string();
}

std::string with_extension(std::string_view path, std::string_view ext) {
  std::string out = cut_extension(path);
  out += '.';
  out.append(ext);
  return out;
}

// ------------------------------------------------------------ files

bool file_exists(std::string_view name) {
  if (name.empty()) return false;
  std::string n(name);
  // The direct test is skipped for wildcards, since a file could literally be named "*.pkt". When
  // it misses, the directory search below still finds names that differ in case.
  if (!has_wildcard(name) && plat::is_file(n)) return true;
  std::string dir, last;
  split_path(name, dir, last);
  if (last.empty()) return false;
  std::vector<plat::FileInfo> found;
  // A directory that cannot be listed counts as holding no match.
  if (!plat::list_dir(dir, last, &found).ok()) return false;
  for (const plat::FileInfo& f : found)
    if (!f.is_dir) return true;
  return false;
}

bool dir_exists(std::string_view path) {
  if (path == "/") return true;
  std::string p(path);
  if (!p.empty() && p.back() == '/') p.pop_back();
  return !p.empty() && plat::is_dir(p);
}

bool next_unique_name(std::string& name) {
  size_t base = name.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < base) {
    name += ".000";
    // Points at the dot just added. Counting then starts from ".000", so "name" becomes
    // "name.001".
    dot = name.size() - 4;
  }
  while (name.size() - dot - 1 < 3) name.push_back('0');
  // Counting starts at the third character after the dot, not at the end of the name: "X.abcd"
  // becomes "X.ab0d". A 9 turns to 0 and carries left, stepping over dots, so "X.B99" becomes
  // "X.000".
  for (size_t i = dot + 3 + 1; i-- > 0;) {
    char& c = name[i];
    if (c == '/' || c == '\\' || c == ':') return false;
    if (c == '.') continue;
    if (c >= '0' && c < '9') {
      ++c;
      return true;
    }
    if (c == '9') {
      c = '0';
      continue;
    }
    // Any other character becomes 0 and absorbs the carry: "X.BAD" gives "X.BA0", and "X.999"
    // gives "0.000".
    c = '0';
    return true;
  }
  return false;  // counted past the start of the name
}

int rename_unique(std::string_view from, std::string_view to, std::string* chosen,
                  const rename_mover& mover) {
  const std::string src(from);
  if (!plat::exists(src)) return -1;
  std::string name(to);
  for (;;) {
    if (!name_taken(name)) {
      int err = 0;
      if (mover) {
        // Cleared so that a mover failing without setting errno is reported as EIO, not as a stale
        // EEXIST that would keep the search going.
        errno = 0;
        if (mover(src, name) != 0) err = errno != 0 ? errno : EIO;
      } else {
        plat::Status st = plat::rename_no_replace(src, name);
        err = st.err;
      }
      if (err == 0) {
        if (chosen) *chosen = name;
        return 0;
      }
      // Tested before the target is looked at, because no other name in that directory would help.
      if (err == EXDEV) return -1;
      // EEXIST, or a target that is there now, means the name was taken after the check, so the
      // next one is tried. Other errors would repeat for each name.
      if (err != EEXIST && !plat::exists(name)) return -1;
    }
    if (!next_unique_name(name)) return -1;
  }
}

std::string full_path(std::string_view name) {
  if (!name.empty() && name[0] == '$') name.remove_prefix(1);
  std::string path;
  if (name.empty() || name[0] != '/') {
    path = plat::current_dir();
    if (path.empty()) path = "/";
    path += '/';
  }
  path.append(name);
  const bool trailing_slash = path.size() > 1 && path.back() == '/';

  std::vector<std::string_view> parts;
  // The parts are views into `path`, so it must stay unchanged until `out` is built.
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the root is dropped, so "/a/../.." ends as "/".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out.append(part);
  }
  if (out.empty()) out = "/";
  else if (trailing_slash) out += '/';
  return out;
}
