// v_config: reading VORTEL.CFG with its includes into `config`, validation,
// start-up and the area lookups (see v_config.h). What each keyword does is
// in the keyword table, v_cfg_keywords.cc.
#include "vortel/core/v_config.h"

#include <algorithm>
#include <cstdio>

#include "common/fido_addr.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/core/v_abbs.h"
#include "vortel/core/v_cfg_keywords.h"
#include "vortel/core/v_fatal.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_options.h"

// The readers below fill this one record, and the lookups hand out pointers to areas it owns.
// Assigning a new record to it destroys those areas, so no area pointer may be kept across
// set_config_defaults or release_config.
config_record config;

namespace {

// Declared ahead because read_lines and include_file call each other.
cfg_fatal read_lines(cfg_lines& in, const std::string& name, const cfg_reader& rd,
                     size_t depth);

cfg_fatal include_file(const cfg_stmt& s) {
  std::string name(s.word(1));
  // The top file has depth 0 and each include adds one, so a file at depth 15 is refused its
  // include (15 + 1 >= 16). At most 16 files are open at once.
  if (s.depth + 1 >= kIncludeDepthMax) {
    // Deeper than any real setup: an include loop. Skip it, keep reading.
    std::printf("Includes nested too deeply in %s: `%s' not read\n", shown(s.file).c_str(),
                shown(name).c_str());
    return {};
  }
  cfg_lines in;
  if (!s.rd.follow_files || !in.open(name)) return cfg_fatal{cfg_fatal::kOpen, "config", name};
  return read_lines(in, name, s.rd, s.depth + 1);
}

cfg_fatal read_lines(cfg_lines& in, const std::string& name, const cfg_reader& rd,
                     size_t depth) {
  // The words of a statement are views into this buffer, which the next pass overwrites; what must
  // outlast the line has to be copied. An included file has its own buffer, so the outer line
  // survives it.
  std::string raw;
  bool too_long = false;
  while (in.next(raw, kCfgLineMax, &too_long)) {
    if (too_long) {
      std::printf("Line longer than %zu characters in %s ignored\n", kCfgLineMax,
                  shown(name).c_str());
      continue;
    }
    std::string_view line = raw;
    line = line.substr(0, line.find(';'));
    cfg_stmt s{name, line, split_words(line, kCfgSeparators, kCfgMaxWords), rd, depth};
    // Blank and comment-only lines end here, which also ensures that max_element below has an
    // element to return.
    if (s.words.empty()) continue;
    auto longest = std::max_element(s.words.begin(), s.words.end(),
                                    [](auto a, auto b) { return a.size() < b.size(); });
    if (longest->size() > kCfgWordMax) {
      std::printf("Word longer than %zu characters in %s, line ignored: `%s...'\n", kCfgWordMax,
                  shown(name).c_str(), shown(longest->substr(0, 40)).c_str());
      continue;
    }
    bool matched = false;
    cfg_fatal f = apply_cfg_keyword(s, &matched);
    // Tried only after the keyword table has declined the word. A fatal condition inside an
    // include comes back through f and stops the outer files too.
    if (!matched && text_compare(s.words[0], "include") == 0)
      f = include_file(s);
    else if (!matched)
      std::printf("Invalid command in %s: `%s'\n", shown(name).c_str(),
                  shown(s.words[0]).c_str());
    if (f) return f;
  }
  // The loop also ends on a read error or a NUL byte, so both are told apart from a normal end
  // here. Statements already applied stay in config.
  if (in.failed()) return cfg_fatal{cfg_fatal::kOpen, "config", name};
  if (in.binary()) return not_text(name, in.line_no());
  return {};
}

bool listed(const std::vector<AREA*>& list, const AREA* a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// The area walk remembers the tag it returned last (one walk at a time;
// nested walks iterate config.areas directly).
std::string g_walk_tag;

AREA* walk_from(std::map<std::string, std::unique_ptr<AREA>, tag_less>::iterator it) {
  // At the end the remembered tag is left alone, so a further next_area gives null again instead
  // of starting over.
  if (it == config.areas.end()) return nullptr;
  g_walk_tag = it->first;
  return it->second.get();
}

}  // namespace

// ------------------------------------------------------------------ public

void set_config_defaults() {
  config = config_record{};
  // The walk position lives outside the record and must be reset with it.
  g_walk_tag.clear();
}

void apply_option_flags(const options& o) {
  if (o.quiet) config.flag2 |= FLAG2_QUIET;
  if (o.no_passthru) config.flag2 |= FLAG2_NOPASSTHRU;
  if (o.toggle_secure) config.flag ^= FLAG_SECURE;
  if (o.toggle_toss_bad) config.flag ^= FLAG_TOSSBADMSGS;
  if (o.toggle_statistics) config.flag ^= FLAG_STATISTICS;
}

cfg_fatal read_config_file(const std::string& name, const cfg_reader& rd) {
  cfg_lines in;
  if (!in.open(name)) return cfg_fatal{cfg_fatal::kOpen, "config", name};
  return read_lines(in, name, rd, 0);
}

cfg_fatal read_config_text(std::string_view text, const std::string& name,
                           const cfg_reader& rd) {
  cfg_lines in(text);
  return read_lines(in, name, rd, 0);
}

// Only the first failure is reported. load_configuration gets here before it reads the area list,
// so areas from that list cannot satisfy these checks.
cfg_fatal validate_config() {
  const char* message = nullptr;
  if (config.areas.empty())
    message = "At least one area must be defined!";
  else if (config.archivers.empty())
    message = "At least one archiver must be defined!";
  else if (config.netfiles.empty())
    message = "At least one netfile path must be defined!";
  else if (config.net_areas.empty())
    message = "No netmail area defined!";
  else if (config.bad_areas.empty())
    message = "No bad messages area defined!";
  else if (config.addrs.empty())
    message = "At least one address must be defined!";
  else if (config.outbounds.empty())
    message = "At least one outbound directory must be defined!";
  return message != nullptr ? cfg_fatal{cfg_fatal::kConfig, {}, message} : cfg_fatal{};
}

int cfg_fail(const cfg_fatal& f) {
  switch (f.kind) {
    case cfg_fatal::kNone: return 0;
    // fatal_open and fatal_config do not return, hence no break after either.
    case cfg_fatal::kOpen: fatal_open(f.kind_word.c_str(), shown(f.text).c_str());
    case cfg_fatal::kConfig: fatal_config(f.text.c_str());
    case cfg_fatal::kExit: break;
  }
  std::printf("%s", f.text.c_str());
  std::fflush(stdout);
  return -1;
}

int read_config(const std::string& name) {
  cfg_fatal f = read_config_file(name);
  // Skipped after a fatal read, so a half-filled record does not replace the real cause with a
  // missing-item message.
  if (!f) f = validate_config();
  return cfg_fail(f);
}

// Start-up steps 4 to 8 (the run's seam in v_steps.h).
int load_configuration(options& o, bool one_pass) {
  set_config_defaults();
  apply_option_flags(o);
  if (read_config(o.config_name) != 0) return -1;
  // Set before the area list is read, so the configured level already applies to what that reader
  // logs.
  log_set_level(config.log_level);
  if (cfg_fail(read_area_list(o.areas_name.empty() ? config.areas_bbs : o.areas_name)) != 0)
    return -1;
  if (!o.log_name.empty()) config.log_file = o.log_name;
  if (one_pass) config.flag |= FLAG_ONEPASS;
  if (o.command != CMD_NONE && o.command != CMD_RESCAN)
    config.flag &= static_cast<uint16_t>(~FLAG_ADDMODE);
  return 0;
}

const config_record& cfg() { return config; }

const AREA* find_area(std::string_view tag) {
  // This test is case-sensitive while the map is not: after "news", asking for "News" misses here,
  // finds the same area in the map and becomes the remembered spelling. A failed search leaves the
  // remembered pair unchanged.
  if (config.found_area != nullptr && tag == config.found_tag) return config.found_area;
  auto it = config.areas.find(tag);
  if (it == config.areas.end()) return nullptr;
  config.found_tag.assign(tag);
  config.found_area = it->second.get();
  return config.found_area;
}

bool area_tag_rank(const AREA* a, uint32_t* rank) {
  // A changed area count is the sign that ranks are stale, which holds because areas are only
  // added. With three areas ranked 0 to 2, a fourth sorting first makes 3 differ from 4, and all
  // are renumbered.
  if (config.ranked_areas != config.areas.size()) {
    uint32_t i = 0;
    for (const auto& [tag, area] : config.areas) {
      area->tag_rank = i++;
      area->ranked = true;
    }
    config.ranked_areas = config.areas.size();
  }
  // An AREA outside the map was never ranked; *rank is then left untouched.
  if (a == nullptr || !a->ranked) return false;
  *rank = a->tag_rank;
  return true;
}

const AREA* first_area() { return walk_from(config.areas.begin()); }

const AREA* next_area() {
  if (g_walk_tag.empty()) return nullptr;
  // Searching by tag rather than keeping an iterator lets the walk go on correctly when areas were
  // added since the last call.
  return walk_from(config.areas.upper_bound(g_walk_tag));
}

bool is_net_area(const AREA* a) { return a != nullptr && listed(config.net_areas, a); }
bool is_bad_area(const AREA* a) { return a != nullptr && listed(config.bad_areas, a); }
bool is_dupe_area(const AREA* a) { return a != nullptr && listed(config.dupe_areas, a); }

void release_config() { set_config_defaults(); }
