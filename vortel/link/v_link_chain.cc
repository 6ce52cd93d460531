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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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

void ctrl_token_keys(const char* token, uint32_t* hash, uint32_t* serial) {
  *hash = 0;
  *serial = 0;
  if (token == nullptr) return;
  const char* blank = std::strrchr(token, ' ');
  if (blank == nullptr || std::strlen(token) < 7) return;
  unsigned long value = 0;
  if (!plain_hex(blank + 1, &value) && std::sscanf(blank + 1, "%8lx", &value) != 1) return;
  *serial = static_cast<uint32_t>(value);
  *hash = VORTELHASH(token + 7);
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

// Sorts record indexes by their keys, equal keys staying in the order they
// were in: a radix sort sixteen bits at a time, over only as many bits as
// the largest key has. Only the indexes move, so that little fresh memory
// is touched (which costs more than the sorting); `spare` is working room.
template <typename KeyOf>
void sort_by_key(std::vector<uint32_t>& v, std::vector<uint32_t>& spare, KeyOf key_of) {
  constexpr unsigned kDigitBits = 16;
  constexpr size_t kDigits = size_t{1} << kDigitBits;
  uint64_t all = 0;
  for (uint32_t i : v) all |= key_of(i);
  if (all == 0) return;
  spare.resize(v.size());
  std::vector<uint32_t> count(kDigits);
  for (unsigned shift = 0; shift < 64 && (all >> shift) != 0; shift += kDigitBits) {
    std::fill(count.begin(), count.end(), 0u);
    for (uint32_t i : v) ++count[(key_of(i) >> shift) & (kDigits - 1)];
    uint32_t at = 0;
    for (uint32_t& c : count) {
      const uint32_t n = c;
      c = at;
      at += n;
    }
    for (uint32_t i : v) spare[count[(key_of(i) >> shift) & (kDigits - 1)]++] = i;
    v.swap(spare);
  }
}

}  // namespace

void link_by_msgid(link_table& t, const std::vector<link_keys>& keys) {
  std::vector<link_rec>& recs = t.recs;
  // The records in MSGID-key order (equal keys in table order): the order
  // replies are taken in. A parent is the first record of its key in that
  // order; the records that name one, sorted by the key they name, find it
  // in one pass along that order.
  auto msgid_of = [&keys](uint32_t i) { return msgid_key(keys[i]); };
  auto reply_of = [&keys](uint32_t i) { return reply_key(keys[i]); };
  std::vector<uint32_t> order(recs.size());
  for (size_t i = 0; i < recs.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::vector<uint32_t> spare;
  sort_by_key(order, spare, msgid_of);
  std::vector<uint32_t> wanted;
  wanted.reserve(recs.size());
  for (size_t i = 0; i < recs.size(); ++i)
    if (reply_of(static_cast<uint32_t>(i)) != 0) wanted.push_back(static_cast<uint32_t>(i));
  sort_by_key(wanted, spare, reply_of);
  std::vector<uint32_t> parent(recs.size(), kNone);
  size_t at = 0;
  for (uint32_t index : wanted) {
    const uint64_t key = reply_of(index);
    while (at < order.size() && msgid_of(order[at]) < key) ++at;
    if (at == order.size()) break;
    if (msgid_of(order[at]) == key) parent[index] = order[at];
  }

  for (uint32_t index : order) {
    const uint32_t p = parent[index];
    if (p == kNone) continue;
    set_link(recs[index].reply_to, recs[p].uid, recs[index]);
    const uint32_t b = recs[index].uid;
    const link_table::slots replies = t.replies(p);
    if (std::find(replies.begin(), replies.end(), b) != replies.end()) continue;
    recs[p].changed = true;
    auto slot = std::find(replies.begin(), replies.end(), 0u);
    if (slot != replies.end()) t.set_reply(p, static_cast<size_t>(slot - replies.begin()), b);
  }
}
