// Reply chains by subject and by MSGID (see v_link_chain.h).
#include "vortel/link/v_link_chain.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>

#include "msgbase/plexint/include/plexint.h"

namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The value of each hexadecimal digit by character; -1 for the others.
constexpr std::array<int8_t, 256> kHexDigit = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<int8_t>(10 + c);
  return t;
}();

int hex_digit(char c) { return kHexDigit[static_cast<unsigned char>(c)]; }

// Up to eight hexadecimal digits at the very start of `p`, as "%8lx" reads
// them; false (nothing read) for anything else, which sscanf then reads
// (blanks, a sign, a "0x" prefix).
bool plain_hex(const char* p, unsigned long* value) {
  if (hex_digit(p[0]) < 0 || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) return false;
  unsigned long v = 0;
  for (int i = 0; i < 8 && hex_digit(p[i]) >= 0; ++i) v = v << 4 | static_cast<unsigned>(hex_digit(p[i]));
  *value = v;
  return true;
}

uint64_t msgid_key(const link_keys& r) {
  return (static_cast<uint64_t>(r.msgid_hash) << 32) | r.msgid_serial;
}
uint64_t reply_key(const link_keys& r) {
  return (static_cast<uint64_t>(r.reply_hash) << 32) | r.reply_serial;
}

}  // namespace

std::string_view link_subject_key(std::string_view subject) {
  std::string_view s = subject.substr(0, std::min(subject.size(), kLinkSubjectWidth - 1));
  s = s.substr(0, s.find('\0'));
  if (s.size() >= 3 && (s[0] == 'R' || s[0] == 'r') && (s[1] == 'E' || s[1] == 'e') &&
      s[2] == ':')
    s.remove_prefix(std::min<size_t>(4, s.size()));  // "Re:" alone reads as empty
  return s;
}

namespace {

// ctrl_token_keys of a token of `size` bytes (NUL-ended there): the serial
// is near its end, so the last blank is looked for from there.
void token_keys(const char* token, size_t size, uint32_t* hash, uint32_t* serial) {
  *hash = 0;
  *serial = 0;
  if (size < 7) return;
  const char* blank = token + size;
  while (blank != token && blank[-1] != ' ') --blank;
  if (blank == token) return;
  unsigned long value = 0;
  if (!plain_hex(blank, &value) && std::sscanf(blank, "%8lx", &value) != 1) return;
  *serial = static_cast<uint32_t>(value);
  *hash = VORTELHASH(token + 7);
}

}  // namespace

void ctrl_token_keys(const char* token, uint32_t* hash, uint32_t* serial) {
  if (token == nullptr) {
    *hash = 0;
    *serial = 0;
    return;
  }
  token_keys(token, std::strlen(token), hash, serial);
}

namespace {

// Whether `token` (the text after a 0x01) has the keyword `name`: followed
// by nothing, a colon or a blank.
bool keyword_is(std::string_view token, std::string_view name) {
  if (token.size() < name.size() || token.compare(0, name.size(), name) != 0) return false;
  if (token.size() == name.size()) return true;
  const char c = token[name.size()];
  return c == ':' || c == ' ' || c == '\t';
}

}  // namespace

link_keys ctrl_link_keys(char* ctrl) {
  link_keys k;
  char* const end = ctrl + std::strlen(ctrl);
  char *msgid = nullptr, *msgid_end = nullptr, *reply = nullptr, *reply_end = nullptr;
  char* soh = static_cast<char*>(std::memchr(ctrl, '\x01', static_cast<size_t>(end - ctrl)));
  while (soh != nullptr && (msgid == nullptr || reply == nullptr)) {
    char* const token = soh + 1;
    soh = static_cast<char*>(std::memchr(token, '\x01', static_cast<size_t>(end - token)));
    char* const token_end = soh != nullptr ? soh : end;
    const std::string_view t(token, static_cast<size_t>(token_end - token));
    if (msgid == nullptr && keyword_is(t, "MSGID")) {
      msgid = token;
      msgid_end = token_end;
    } else if (reply == nullptr && keyword_is(t, "REPLY")) {
      reply = token;
      reply_end = token_end;
    }
  }
  // Ended only now: the 0x01 after a token starts the next one.
  if (msgid != nullptr) {
    *msgid_end = '\0';
    token_keys(msgid, static_cast<size_t>(msgid_end - msgid), &k.msgid_hash, &k.msgid_serial);
  }
  if (reply != nullptr) {
    *reply_end = '\0';
    token_keys(reply, static_cast<size_t>(reply_end - reply), &k.reply_hash, &k.reply_serial);
  }
  return k;
}

namespace {

using folded_key = subject_chains::folded_key;

folded_key fold_key(std::string_view s) {
  folded_key k;
  k.size = static_cast<uint8_t>(s.size());
  for (size_t i = 0; i < s.size(); ++i) k.text[i] = fold(static_cast<unsigned char>(s[i]));
  return k;
}

bool same_key(const folded_key& a, const folded_key& b) {
  return a.size == b.size && std::memcmp(a.text.data(), b.text.data(), a.text.size()) == 0;
}

bool key_less(const folded_key& a, const folded_key& b) {
  const int c = std::memcmp(a.text.data(), b.text.data(), std::min(a.size, b.size));
  return c != 0 ? c < 0 : a.size < b.size;
}

size_t key_hash(const folded_key& k) {
  uint64_t h = k.size;
  for (size_t i = 0; i < k.text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, k.text.data() + i, sizeof w);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return static_cast<size_t>(h);
}

constexpr uint32_t kNone = UINT32_MAX;

// Sets a link field, marking the record when the value differs.
void set_link(uint32_t& field, uint32_t value, link_rec& r) {
  if (field != value) {
    field = value;
    r.changed = true;
  }
}

}  // namespace

link_rec& link_table::add(uint32_t msgno, uint32_t uid, uint32_t reply_to, const slots& replies) {
  link_rec& r = recs.emplace_back();
  r.msgno = msgno;
  r.uid = uid;
  r.reply_to = reply_to;
  r.reply = replies[0];
  if (std::any_of(replies.begin() + 1, replies.end(), [](uint32_t v) { return v != 0; })) {
    try {
      auto& m = more.emplace_back();
      std::copy(replies.begin() + 1, replies.end(), m.begin());
    } catch (...) {
      recs.pop_back();
      throw;
    }
    r.more = static_cast<uint32_t>(more.size());
  }
  return r;
}

uint32_t link_table::reply(size_t i, size_t slot) const {
  if (slot == 0) return recs[i].reply;
  return recs[i].more == 0 ? 0 : more[recs[i].more - 1][slot - 1];
}

void link_table::set_reply(size_t i, size_t slot, uint32_t value) {
  if (slot == 0) {
    recs[i].reply = value;
    return;
  }
  if (recs[i].more == 0) {
    more.emplace_back();
    recs[i].more = static_cast<uint32_t>(more.size());
  }
  more[recs[i].more - 1][slot - 1] = value;
}

link_table::slots link_table::replies(size_t i) const {
  slots s{};
  s[0] = recs[i].reply;
  if (recs[i].more != 0) std::copy(more[recs[i].more - 1].begin(), more[recs[i].more - 1].end(), s.begin() + 1);
  return s;
}

// The table sorted by subject and number pairs each record with the next of
// its subject, or with a record of another subject (then both links are
// cleared). The runs are found by hashing the keys, the records of a run
// come in number order, and only which run sorts first and which last needs
// comparing keys: that pair of ends is left alone.
void subject_chains::add(uint32_t index, std::string_view subject) {
  pending& p = batch_[batched_++];
  p.index = index;
  p.key = fold_key(link_subject_key(subject));
  p.hash = key_hash(p.key);
  if (batched_ == batch_.size()) flush();
}

// The records are taken a batch at a time: while an area is read its data
// streams through the cache, so the table, the runs and the records a run
// ends with are seldom in it. Each pass fetches ahead what the next one
// reads, for the whole batch at once, and the last pass links the records
// one after the other as they came.
void subject_chains::flush() {
  if ((runs_.size() + batched_) * 2 > table_.size()) grow();
  const size_t mask = table_.size() - 1;
  const std::span<pending> ps(batch_.data(), batched_);
  for (const pending& p : ps) __builtin_prefetch(&table_[p.hash & mask]);
  for (const pending& p : ps)
    if (const uint32_t g = table_[p.hash & mask]; g != kNone) __builtin_prefetch(&runs_[g]);
  for (const pending& p : ps)
    if (const uint32_t g = table_[p.hash & mask]; g != kNone) __builtin_prefetch(&recs_[runs_[g].last]);
  batched_ = 0;
  for (const pending& p : ps) {
    size_t at = p.hash & mask;
    while (table_[at] != kNone && !same_key(runs_[table_[at]].key, p.key)) at = (at + 1) & mask;
    if (table_[at] == kNone) {
      runs_.push_back({p.key, p.index, p.index});
      table_[at] = static_cast<uint32_t>(runs_.size() - 1);
      continue;
    }
    run& u = runs_[table_[at]];
    link_rec& r = recs_[p.index];
    link_rec& prev = recs_[u.last];
    set_link(r.reply_to, prev.uid, r);
    set_link(prev.reply, r.uid, prev);
    u.last = p.index;
  }
}

// At most half full: the table doubles (from a small start, as an area
// holds far fewer subjects than messages as a rule).
void subject_chains::grow() {
  std::vector<uint32_t> bigger(std::max<size_t>(1024, table_.size() * 2), kNone);
  const size_t mask = bigger.size() - 1;
  for (uint32_t g = 0; g < runs_.size(); ++g) {
    size_t at = key_hash(runs_[g].key) & mask;
    while (bigger[at] != kNone) at = (at + 1) & mask;
    bigger[at] = g;
  }
  table_.swap(bigger);
}

void subject_chains::finish() {
  flush();
  if (runs_.empty()) return;
  size_t lowest = 0, highest = 0;
  for (size_t g = 1; g < runs_.size(); ++g) {
    if (key_less(runs_[g].key, runs_[lowest].key)) lowest = g;
    if (key_less(runs_[highest].key, runs_[g].key)) highest = g;
  }
  for (size_t g = 0; g < runs_.size(); ++g) {
    link_rec& first = recs_[runs_[g].first];
    link_rec& last = recs_[runs_[g].last];
    if (g != lowest) set_link(first.reply_to, 0, first);
    if (g != highest) set_link(last.reply, 0, last);
  }
}

void link_by_subject(link_table& t, const std::vector<std::string_view>& subjects) {
  const std::vector<link_rec>& recs = t.recs;
  std::vector<uint32_t> order(recs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return recs[a].msgno < recs[b].msgno; });
  subject_chains chains(t);
  for (uint32_t i : order) chains.add(i, subjects[i]);
  chains.finish();
}

namespace {

// The records by MSGID key, each key with the first record (in table
// order) that has it: open addressing, at most half full. A slot holds only
// the record's index (the key is compared in `keys`), so that the table is
// small: its memory is fresh, and fresh pages cost more than the probes.
// The keys come from senders, so the slot of a key depends on a multiplier
// drawn for each table: no set of MSGIDs can be made to pile up in one
// stretch of it (which would make the probes quadratic).
class msgid_index {
 public:
  msgid_index(const std::vector<link_keys>& keys, size_t count) : keys_(keys) {
    size_t size = 16;
    unsigned bits = 4;
    while (size < count * 2) size *= 2, ++bits;
    slots_.assign(size, kNone);
    mask_ = size - 1;
    shift_ = 64 - bits;
    // Not secret, only unknown to whoever wrote the messages: where the
    // table and the stack lie (placed at random by the system), mixed
    // (splitmix64), made odd.
    uint64_t z = reinterpret_cast<uintptr_t>(slots_.data()) ^ (uint64_t{reinterpret_cast<uintptr_t>(&keys)} << 16);
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    multiplier_ = (z ^ (z >> 31)) | 1;
  }
  // Keeps the first record added for a key.
  void add(uint64_t key, uint32_t index) {
    size_t at = home(key);
    while (slots_[at] != kNone) {
      if (msgid_key(keys_[slots_[at]]) == key) return;
      at = (at + 1) & mask_;
    }
    slots_[at] = index;
  }
  uint32_t find(uint64_t key) const {
    for (size_t at = home(key);; at = (at + 1) & mask_) {
      const uint32_t i = slots_[at];
      if (i == kNone || msgid_key(keys_[i]) == key) return i;
    }
  }
  // Fetches ahead the slot of a key, and (once that is in) the record its
  // first probe compares.
  void prefetch(uint64_t key) const { __builtin_prefetch(&slots_[home(key)]); }
  void prefetch_probe(uint64_t key) const {
    if (const uint32_t i = slots_[home(key)]; i != kNone) __builtin_prefetch(&keys_[i]);
  }

 private:
  // Multiply-shift: the top bits of the product.
  size_t home(uint64_t key) const { return static_cast<size_t>((key * multiplier_) >> shift_); }
  const std::vector<link_keys>& keys_;
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 60;
  uint64_t multiplier_ = 1;
};

// Records are taken this many at a time, their slots fetched ahead.
inline constexpr size_t kLookAhead = 32;

}  // namespace

// A parent is the first record of its key in MSGID-key order, which is the
// first in table order; each parent then takes its replies in that order.
// Only the order among one parent's replies matters, so the replies are
// grouped by parent (a counting sort) and each group alone is sorted. The
// passes go through the records in order, fetching ahead what they look
// up: an area's table is larger than the cache.
void link_by_msgid(link_table& t, const std::vector<link_keys>& keys) {
  std::vector<link_rec>& recs = t.recs;
  const auto count = static_cast<uint32_t>(recs.size());
  // Each reply gets its parent as reply_to; bound[p] counts p's replies,
  // then (summed) marks where its group ends, then where it starts.
  std::vector<uint32_t> parent(count, kNone);
  std::vector<uint32_t> bound(size_t{count} + 1, 0);
  {
    size_t keyed = 0;
    for (const link_keys& k : keys) keyed += msgid_key(k) != 0;
    msgid_index index(keys, keyed);  // gone before the groups take memory
    for (uint32_t from = 0; from < count; from += kLookAhead) {
      const uint32_t to = std::min<uint32_t>(count, from + kLookAhead);
      for (uint32_t i = from; i < to; ++i) index.prefetch(msgid_key(keys[i]));
      for (uint32_t i = from; i < to; ++i) index.prefetch_probe(msgid_key(keys[i]));
      for (uint32_t i = from; i < to; ++i)
        if (const uint64_t key = msgid_key(keys[i]); key != 0) index.add(key, i);
    }
    for (uint32_t from = 0; from < count; from += kLookAhead) {
      const uint32_t to = std::min<uint32_t>(count, from + kLookAhead);
      for (uint32_t i = from; i < to; ++i)
        if (const uint64_t key = reply_key(keys[i]); key != 0) index.prefetch(key);
      for (uint32_t i = from; i < to; ++i)
        if (const uint64_t key = reply_key(keys[i]); key != 0) index.prefetch_probe(key);
      for (uint32_t i = from; i < to; ++i)
        if (const uint64_t key = reply_key(keys[i]); key != 0) parent[i] = index.find(key);
      for (uint32_t i = from; i < to; ++i)
        if (parent[i] != kNone) __builtin_prefetch(&recs[parent[i]]);
      for (uint32_t i = from; i < to; ++i) {
        const uint32_t p = parent[i];
        if (p == kNone) continue;
        set_link(recs[i].reply_to, recs[p].uid, recs[i]);
        ++bound[p];
      }
    }
  }
  uint32_t total = 0;
  for (uint32_t& b : bound) {
    total += b;
    b = total;
  }
  struct reply {
    uint64_t key;  // its MSGID key: the order it is taken in
    uint32_t index;
    uint32_t uid;
  };
  std::vector<reply> group(total);
  for (uint32_t i = count; i-- > 0;)
    if (const uint32_t p = parent[i]; p != kNone)
      group[--bound[p]] = {msgid_key(keys[i]), i, recs[i].uid};
  parent = std::vector<uint32_t>();

  for (uint32_t p = 0; p < count; ++p) {
    const auto first = group.begin() + bound[p], last = group.begin() + bound[p + 1];
    if (first == last) continue;
    if (last - first > 1)
      std::sort(first, last, [](const reply& a, const reply& b) {
        return a.key != b.key ? a.key < b.key : a.index < b.index;
      });
    link_table::slots replies = t.replies(p);
    for (auto it = first; it != last; ++it) {
      if (std::find(replies.begin(), replies.end(), it->uid) != replies.end()) continue;
      // A parent whose slots are all taken keeps them: nothing to write back.
      const auto slot = std::find(replies.begin(), replies.end(), 0u);
      if (slot == replies.end()) continue;
      recs[p].changed = true;
      *slot = it->uid;
      t.set_reply(p, static_cast<size_t>(slot - replies.begin()), it->uid);
    }
  }
}
