// Listings of directories kept for case-blind lookups (see dir_listing.h).
#include "platform/dir_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <unordered_set>

namespace plat::dir_listing {

namespace {

// Areas live in one or a few directories; a directory of more names than
// this is read at each lookup rather than kept (about 80 bytes a name).
constexpr size_t kDirsKept = 2;
constexpr size_t kMaxNames = 65536;

char low(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

struct FoldHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    uint64_t h = 14695981039346656037ull;
    for (char c : s) h = (h ^ static_cast<unsigned char>(low(c))) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

struct FoldEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (low(a[i]) != low(b[i])) return false;
    return true;
  }
};

struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{}, ctime{};
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

bool stamp_of(const std::string& dir, Stamp* s) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *s = Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
  return true;
}

struct Listing {
  std::string dir;
  Stamp stamp;
  // One name for each case-blind spelling: the first in byte order.
  std::unordered_set<std::string, FoldHash, FoldEqual> names;
  uint64_t last_use = 0;
};

std::vector<Listing> kept;
uint64_t use_clock = 0;
unsigned long listed = 0;

void add(Listing& l, std::string_view name) {
  auto it = l.names.find(name);
  if (it == l.names.end()) {
    l.names.emplace(name);
  } else if (name < std::string_view(*it)) {
    l.names.erase(it);
    l.names.emplace(name);
  }
}

// Reads `dir` into `l`, whose stamp was taken before: a change while it is
// read shows as a changed stamp at the next lookup.
bool read_into(const std::string& dir, Listing* l) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  ++listed;
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    add(*l, n);
  }
  ::closedir(d);
  return true;
}

Listing* kept_of(std::string_view dir) {
  for (Listing& l : kept)
    if (l.dir == dir) return &l;
  return nullptr;
}

// The directory part of `path` ("." when none), as lookups name it.
std::string dir_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string_view base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

}  // namespace

std::vector<std::optional<std::string>> find(const std::string& dir,
                                             const std::vector<std::string_view>& bases) {
  std::vector<std::optional<std::string>> found(bases.size());
  Stamp now;
  if (!stamp_of(dir, &now)) return found;
  Listing* l = kept_of(dir);
  Listing fresh;
  if (l == nullptr || !(l->stamp == now)) {
    fresh.dir = dir;
    fresh.stamp = now;
    if (!read_into(dir, &fresh)) return found;
    if (fresh.names.size() <= kMaxNames) {
      if (l == nullptr && kept.size() < kDirsKept) {
        l = &kept.emplace_back();
      } else if (l == nullptr) {
        l = &kept.front();
        for (Listing& k : kept)
          if (k.last_use < l->last_use) l = &k;
      }
      *l = std::move(fresh);
    } else {
      if (l != nullptr) l->stamp = Stamp{};  // out of date: never matches
      l = &fresh;
    }
  }
  l->last_use = ++use_clock;
  for (size_t i = 0; i < bases.size(); ++i) {
    auto it = l->names.find(bases[i]);
    if (it != l->names.end()) found[i] = *it;
  }
  return found;
}

bool current(const std::string& path) {
  if (kept.empty()) return false;
  const std::string dir = dir_of(path);
  Listing* l = kept_of(dir);
  Stamp now;
  return l != nullptr && stamp_of(dir, &now) && l->stamp == now;
}

void note_made(const std::string& path, bool was_current) {
  if (!was_current) return;
  const std::string dir = dir_of(path);
  Listing* l = kept_of(dir);
  if (l == nullptr) return;
  if (!stamp_of(dir, &l->stamp)) {
    l->stamp = Stamp{};
    return;
  }
  add(*l, base_of(path));
}

unsigned long reads() { return listed; }

}  // namespace plat::dir_listing
