// v_abbs: area declarations and the area list file (see v_abbs.h).
#include "vortel/core/v_abbs.h"

#include <cstdio>
#include <memory>

#include "common/fido_addr.h"
#include "common/text.h"
#include "vortel/core/v_log.h"

namespace {

// An address written in a flag word, read over `def` (point 0).
fido_addr flag_address(std::string_view text, fido_addr def) {
  def.point = 0;
  parse_address(text, def, false);
  return def;
}

template <typename T>
void put_front(std::vector<T>& list, T item) {
  list.insert(list.begin(), std::move(item));
}

void unknown_flag(std::string_view word) {
  std::printf("Unknown area declaration flag: \"%s\"\n", shown(word).c_str());
}

// "-$", "-$m<n>", "-$s<n>", "-$d<n>": own format, with an optional limit.
void own_format_flag(AREA* a, std::string_view f) {
  char sub = f.size() > 2 ? f[2] : '\0';
  std::string_view n = f.size() > 3 ? f.substr(3) : std::string_view{};
  switch (sub) {
    case '\0': break;
    case 'm': a->keep_msgs = read_number(n); break;
    case 's': a->skip_msgs = read_number(n); break;
    case 'd': a->keep_days = static_cast<uint16_t>(read_number(n)); break;
    default: unknown_flag(f); return;
  }
  a->type = static_cast<uint16_t>((a->type & ~AREA_TYPE_FORMAT) | AREA_TYPE_OWN);
}

// "-i<addr>,<name>": that link gets only messages addressed to <name>.
void personal_flag(AREA* a, std::string_view f) {
  size_t comma = f.find(',');
  if (comma == std::string_view::npos) {
    log_printf("!Invalid personal flag: %s", shown(f).c_str());
    return;
  }
  personal_entry e;
  e.addr = flag_address(f.substr(2, comma - 2), config.def_addr);
  e.name = std::string(f.substr(comma + 1));
  for (char& c : e.name)
    if (c == '_') c = ' ';
  put_front(a->personal, std::move(e));
}

// A word starting with '-' or '/'; *def is the default for the next links.
void area_flag(AREA* a, std::string_view word, fido_addr* def) {
  std::string lowered(word);
  lower_text(lowered);
  std::string_view f = lowered;
  std::string_view value = f.size() > 2 ? f.substr(2) : std::string_view{};
  switch (f.size() > 1 ? f[1] : '\0') {
    case '$': own_format_flag(a, f); break;
    case 'f':
      a->type = static_cast<uint16_t>((a->type & ~AREA_TYPE_FORMAT) | AREA_TYPE_MSG);
      break;
    case 't':
      a->type = static_cast<uint16_t>((a->type & ~AREA_TYPE_FORMAT) |
                                      static_cast<uint16_t>(read_number(value)));
      break;
    case 'p':
      a->addr = flag_address(value, a->addr);
      *def = a->addr;
      break;
    case '0': a->flag |= AFLAG_PASSTHRU; break;
    case 's': a->flag |= AFLAG_STRIPPVT; break;
    case 'h': a->flag |= AFLAG_SETPVT; break;
    case '+':
      put_front(a->seen_add, flag_address(value, a->addr));
      ++a->seen_add_count;
      break;
    case 'u': put_front(a->update_from, flag_address(value, a->addr)); break;
    case 'x': put_front(a->exclude, flag_address(value, a->addr)); break;
    case 'i': personal_flag(a, f); break;
    default: unknown_flag(word); break;
  }
}

void add_link(AREA* a, std::string_view word, fido_addr* def) {
  fido_addr link = *def;
  parse_address(word, link, false);
  for (const fido_addr& l : a->links) {
    if (node_match(l, link, false, (config.flag & FLAG_CHECKZONES) != 0)) {
      log_printf("!Area %s: node %s specified twice", a->tag.c_str(), format_address(link).c_str());
      break;
    }
  }
  put_front(a->links, link);
  *def = link;
}

// Area paths keep their case; one trailing '/' goes, never from "/" itself.
std::string area_path(std::string_view path) {
  std::string p(path);
  if (p.size() > 1) strip_trailing(p, '/');
  return p;
}

}  // namespace

AREA* declare_area(std::string_view path, std::string_view tag, std::string_view rest,
                   uint16_t type, uint16_t kind, cfg_fatal* fatal) {
  if (path.empty() || tag.empty()) {
    std::printf("Error!  Both a path and a tag must be specified for area %s/%s\n",
                shown(path).c_str(), shown(tag).c_str());
    return nullptr;
  }
  std::string utag(tag);
  upper_text(utag);
  std::string new_path = area_path(path);

  AREA* a = nullptr;
  if (auto it = config.areas.find(utag); it != config.areas.end()) {
    a = it->second.get();
    if (text_compare(a->path, new_path) != 0) {
      log_printf("!Path for area %s redeclared as %s", a->tag.c_str(), shown(new_path).c_str());
      a->path = new_path;
    }
  } else {
    if (config.addrs.empty()) {
      *fatal = cfg_fatal{cfg_fatal::kExit, {},
                         "Error!  An 'Address' statement must be given before defining\n"
                         "the first message area!\n"};
      return nullptr;
    }
    auto fresh = std::make_unique<AREA>();
    a = fresh.get();
    a->tag = utag;
    a->path = new_path;
    a->addr = config.addrs.front();
    config.areas.emplace(utag, std::move(fresh));
  }

  a->flag |= kind;
  // A format the later declaration names ('$' in the area list) replaces the
  // earlier one: OR-ing two formats would give bits 3, which the library
  // refuses at toss time. A declaration that names none keeps the format.
  if (type & AREA_TYPE_FORMAT)
    a->type = static_cast<uint16_t>((a->type & ~AREA_TYPE_FORMAT) | type);
  else
    a->type |= type;
  // A netmail-kind area is *.MSG until a flag says otherwise. Only when no
  // format is set yet: OR-ing it into an own-format area being declared again
  // would give format bits 3, which no library format has.
  if ((a->type & (AREA_TYPE_ECHO | AREA_TYPE_FORMAT)) == 0) a->type |= AREA_TYPE_MSG;

  fido_addr def = a->addr;
  for (std::string_view w : split_words(rest, kAreaSeparators, SIZE_MAX)) {
    if (a->nwords < UINT16_MAX) ++a->nwords;
    def.point = 0;
    if (w[0] == '-' || w[0] == '/')
      area_flag(a, w, &def);
    else if (w[0] == '#')
      a->flag |= AFLAG_PASSTHRU;
    else if ((w[0] >= '0' && w[0] <= '9') || w[0] == '.')
      add_link(a, w, &def);
    else
      log_printf("!Junk in area definition:  `%s'", shown(w).c_str());
  }
  if ((a->type & AREA_TYPE_FORMAT) == 0) a->type |= AREA_TYPE_MSG;
  return a;
}

namespace {

cfg_fatal read_list(cfg_lines& in, const std::string& name) {
  std::string raw;
  bool too_long = false;
  bool first = true;
  while (in.next(raw, kCfgLineMax, &too_long)) {
    if (too_long) {
      std::printf("Line longer than %zu characters in %s ignored\n", kCfgLineMax,
                  shown(name).c_str());
      first = false;
      continue;
    }
    std::string_view line = raw;
    line = line.substr(0, line.find(';'));
    auto words = split_words(line, kAreaSeparators, SIZE_MAX);
    if (words.empty()) continue;

    if (first) {
      first = false;
      if (line.find('!') != std::string_view::npos) {
        std::string_view cut = line.substr(0, kOriginMax);
        size_t bang = cut.rfind('!');
        config.origin = std::string(bang == std::string_view::npos ? cut : cut.substr(0, bang));
        continue;
      }
    }

    bool too_big = false;
    for (std::string_view w : words) too_big = too_big || w.size() > kCfgWordMax;
    if (too_big) {
      std::printf("Word longer than %zu characters in %s, line ignored\n", kCfgWordMax,
                  shown(name).c_str());
      continue;
    }

    // The path, with '#' (pass-through) and '$' (own format) in front of it
    // in any order, glued to it or as words of their own.
    size_t wi = 0;
    bool passthru = false, own = false;
    std::string_view path;
    while (wi < words.size() && path.empty()) {
      std::string_view w = words[wi++];
      while (!w.empty() && (w[0] == '#' || w[0] == '$')) {
        (w[0] == '#' ? passthru : own) = true;
        w.remove_prefix(1);
      }
      path = w;
    }
    if (wi >= words.size()) continue;  // no tag
    std::string tag(words[wi++]);
    std::string rest;
    if (wi < words.size()) rest = std::string(line.substr(words[wi].data() - line.data()));
    upper_text(rest);

    cfg_fatal f;
    AREA* a = declare_area(path, tag,  rest,
                           static_cast<uint16_t>(AREA_TYPE_ECHO | (own ? AREA_TYPE_OWN : 0)),
                           passthru ? AFLAG_PASSTHRU : 0, &f);
    if (f) return f;
    if (a != nullptr && (is_net_area(a) || is_dupe_area(a))) {
      log_printf("!Attempted to redeclare area %s as EchoMail", a->tag.c_str());
      return cfg_fatal{cfg_fatal::kExit, {}, {}};
    }
  }
  if (in.failed()) return cfg_fatal{cfg_fatal::kOpen, "AREAS", name};
  if (in.binary()) return not_text(name, in.line_no());
  // Without duplicate areas, duplicates go to the bad-messages areas.
  if (config.dupe_areas.empty()) config.dupe_areas = config.bad_areas;
  return {};
}

}  // namespace

cfg_fatal read_area_list(const std::string& name) {
  if (name.empty()) return {};
  cfg_lines in;
  if (!in.open(name)) return cfg_fatal{cfg_fatal::kOpen, "AREAS", name};
  return read_list(in, name);
}

cfg_fatal read_area_list_text(std::string_view text, const std::string& name) {
  cfg_lines in(text);
  return read_list(in, name);
}
