// v_link_chain: the reply-chain algorithms over the link records of one
// area, without any message base: by subject and by MSGID/REPLY keys.
//
// Exposes: link_rec, link_subject_key (how a subject is compared),
// ctrl_token_keys (a MSGID or REPLY token into its hash and serial),
// link_by_subject, link_by_msgid. No state, no reports.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr size_t kLinkSubjectWidth = 30;  // 29 characters and a NUL
inline constexpr size_t kLinkReplySlots = 9;

// What the linker keeps of one message.
struct link_rec {
  char subject[kLinkSubjectWidth] = {};  // first 29 characters, NUL-padded
  uint32_t msgno = 0;
  uint32_t uid = 0;        // the message's unique id
  uint32_t reply_to = 0;   // updated by linking
  std::array<uint32_t, kLinkReplySlots> replies{};
  bool changed = false;    // reply_to or replies differ from the stored header
  uint32_t msgid_hash = 0, msgid_serial = 0;
  uint32_t reply_hash = 0, reply_serial = 0;
};

// Fills `subject` from a header subject (its first 29 characters).
void set_link_subject(link_rec& r, std::string_view subject);

// The part of a subject that is compared: a leading "Re:" in any letter
// case is dropped with the character after it (so "Re:Hello" reads "ello").
std::string_view link_subject_key(const link_rec& r);

// A control token "MSGID: <origin> <serial>" (or REPLY) into its keys: the
// serial is read as hexadecimal (up to 8 digits) after the token's last
// blank, and only then is the hash the message base's hash of the text
// after the first seven characters. Both stay 0 otherwise.
void ctrl_token_keys(const char* token, uint32_t* hash, uint32_t* serial);

// Each run of records with the same subject (case ignored) becomes one chain
// in message-number order; of the table sorted by subject and number, the
// first record keeps its reply_to and the last its first reply.
void link_by_subject(std::vector<link_rec>& recs);

// Every record whose REPLY key names a record's MSGID key gets that record
// as its parent; the parent lists it in its first free reply slot. Existing
// replies are never removed. Replies are taken in MSGID-key order (equal keys
// in table order), which decides what a full parent keeps.
void link_by_msgid(std::vector<link_rec>& recs);
