// v_link_chain: the reply-chain algorithms over the link records of one
// area, without any message base: by subject and by MSGID/REPLY keys.
//
// Exposes: link_rec, link_keys, link_subject_key (how a subject is
// compared), ctrl_token_keys (a MSGID or REPLY token into its hash and
// serial), ctrl_link_keys (both keys of a message), subject_chains
// (linking by subject as the records are read), link_by_subject,
// link_by_msgid. No reports.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr size_t kLinkSubjectWidth = 30;  // 29 characters and a NUL
inline constexpr size_t kLinkReplySlots = 9;

// What the linker keeps of one message: only what is written back, and of
// the reply slots only the first (the others are nearly always empty), so
// that an area of many messages needs little fresh memory.
struct link_rec {
  uint32_t msgno = 0;
  uint32_t uid = 0;        // the message's unique id
  uint32_t reply_to = 0;   // updated by linking
  uint32_t reply = 0;      // the first reply slot
  uint32_t more = 0;       // 1 + the index of the other slots in link_table::more; 0: all empty
  bool changed = false;    // reply_to or a reply slot differs from the stored header
};

// The link records of one area, with the reply slots past the first kept
// apart for the records that use them.
struct link_table {
  using slots = std::array<uint32_t, kLinkReplySlots>;
  std::vector<link_rec> recs;
  std::vector<std::array<uint32_t, kLinkReplySlots - 1>> more;

  // Appends a record with the links stored in its header. May throw
  // std::bad_alloc, as may set_reply.
  link_rec& add(uint32_t msgno, uint32_t uid, uint32_t reply_to, const slots& replies);
  uint32_t reply(size_t i, size_t slot) const;
  void set_reply(size_t i, size_t slot, uint32_t value);
  slots replies(size_t i) const;
};

// The MSGID and REPLY keys of one message (see ctrl_token_keys).
struct link_keys {
  uint32_t msgid_hash = 0, msgid_serial = 0;
  uint32_t reply_hash = 0, reply_serial = 0;
};

// The part of a header subject that is compared: its first 29 characters
// (up to a NUL), less a leading "Re:" in any letter case, which is dropped
// with the character after it (so "Re:Hello" reads "ello").
std::string_view link_subject_key(std::string_view subject);

// A control token "MSGID: <origin> <serial>" (or REPLY) into its keys: the
// serial is read as hexadecimal (up to 8 digits) after the token's last
// blank, and only then is the hash the message base's hash of the text
// after the first seven characters. Both stay 0 otherwise.
void ctrl_token_keys(const char* token, uint32_t* hash, uint32_t* serial);

// The keys of the first MSGID and the first REPLY token of `ctrl`, a
// message's NUL-terminated control information, in one pass over it: what
// ctrl_token_keys gives for each token found (both keys 0 for one that is
// missing). The text is cut up in place (each token found is NUL-ended).
link_keys ctrl_link_keys(char* ctrl);

// Linking by subject, record by record as the area is read: each run of
// records with the same subject (case ignored) becomes one chain in the
// order the records are added, which is message-number order. Of the table
// sorted by subject and number, the first record keeps its reply_to and the
// last its first reply; every other end of a chain is cleared.
class subject_chains {
 public:
  explicit subject_chains(link_table& t) : recs_(t.recs) {}
  // Takes recs[index], whose header subject is `subject` (linked a little
  // later, by the time finish returns at the latest). May throw
  // std::bad_alloc (the table grows with the number of subjects), as may
  // finish.
  void add(uint32_t index, std::string_view subject);
  // Links what is left and clears the outer links of the chains' ends;
  // after the last add.
  void finish();

  // A subject key with its ASCII letters folded, NUL-padded to a fixed
  // width: two keys compare equal exactly when their folded bytes are equal.
  struct folded_key {
    std::array<unsigned char, 32> text{};  // at most 29 bytes used
    uint8_t size = 0;
  };

 private:
  struct run {
    folded_key key;
    uint32_t first, last;  // record indexes
  };
  struct pending {
    uint32_t index;
    folded_key key;
    size_t hash;
  };
  void flush();
  void grow();
  std::array<pending, 64> batch_;
  size_t batched_ = 0;
  std::vector<link_rec>& recs_;
  std::vector<run> runs_;
  std::vector<uint32_t> table_;  // run numbers by key hash, open addressing
};

// The same over a whole table in any order: subjects[i] is the header
// subject of t.recs[i].
void link_by_subject(link_table& t, const std::vector<std::string_view>& subjects);

// Every record whose REPLY key names a record's MSGID key gets that record
// as its parent; the parent lists it in its first free reply slot. Existing
// replies are never removed. Replies are taken in MSGID-key order (equal keys
// in table order), which decides what a full parent keeps. keys[i] belongs
// to t.recs[i]. May throw std::bad_alloc; takes some 25 bytes a record.
void link_by_msgid(link_table& t, const std::vector<link_keys>& keys);
