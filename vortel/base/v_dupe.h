// v_dupe: the duplicate database, one circular table of message
// fingerprints per echo area, kept in a file next to the area.
// Layout: docs/dupes.md; the file codec: records/v_dupe_file.h.
//
// Exposes: the fingerprints (header hash, date hash, MSGID
// origin hash and serial), and the toss/scan calls is_dupe, undo_dupe,
// save_dupes and find_by_msgid.
//
// Tables are kept in a bounded in-memory cache, so a packet whose messages
// switch areas at every message does not reload and rewrite a table per
// message. The bound counts the entries a table holds in use, not its
// configured size. A table is written back (to a temporary file, then renamed over
// the old one) when it leaves the cache and by save_dupes.
//
// Reports: "!Error reading from dupe file %s" for a short file that carries
// the magic, "!Error creating dupe file for %s! (%d)" and "!Error writing to
// dupe file for %s!". None of them stops the toss: a lost table only means
// some duplicates go unnoticed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vortel/records/v_dupe_file.h"

struct AREA;
struct msg_header;
struct plexi_area;

// The duplicate file of an area: "<dir>/dupefile.dat" for a *.MSG area,
// "<base>.vtb" for an own-format area.
std::string dupe_file_name(const AREA& area);

// ------------------------------------------------------------ fingerprints

// CRC-32 step over text (reflected table, polynomial 0xEDB88320, no final
// inversion); start with 0xFFFFFFFF.
uint32_t dupe_crc(uint32_t crc, uint8_t byte);

// Sender and addressee up to their first blank, control or non-ASCII
// character, lower-cased; then the subject's first 23 characters (71 with
// `long_subject`), lower-cased, leading "re: " removed, blanks dropped.
uint32_t dupe_header_hash(std::string_view from, std::string_view to, std::string_view subject,
                          bool long_subject);
// The packed date when it has a year; else a CRC of the printable characters
// of the date text. An odd last seconds digit inverts the packed form.
uint32_t dupe_date_hash(uint32_t date_written, std::string_view fts_date);

// The MSGID value (the text after "MSGID: "): origin field (to the first
// blank, or a quoted string with "" for a quote, at most 119 characters) and
// a serial of up to eight hex digits. False, with both 0, without a serial.
bool parse_msgid(std::string_view value, uint32_t* hash, uint32_t* serial);
// The MSGID kludge of control information; false (both 0) when it has none.
bool msgid_of_ctrl(const char* ctrl, uint32_t* hash, uint32_t* serial);

// ------------------------------------------------------------ the database

// Fingerprint of a message with the configured methods; uid is stored with it.
dupe_entry dupe_fingerprint(const msg_header& h, const char* ctrl, uint32_t uid);

// 1 when the message was seen before in `area`, else 0 (and it is added).
// 0 as well when `area` is null or the database is off (Duplicates 0).
int is_dupe(const AREA* area, const msg_header& h, const char* ctrl, uint32_t uid);
// Takes back the last addition of is_dupe, once, unless saved since.
void undo_dupe();
// Writes every table held in memory back to its file and forgets them.
void save_dupes();
// Writes every changed table back to its file and keeps them in memory; what
// was added before can no longer be taken back. False when a table could not
// be written.
bool flush_dupes();
// The message number in `handle` (the open area `area`) whose MSGID has this
// origin hash and serial, found through the stored unique ids; 0 when none.
// `entry` (may be null) receives the table index that matched, for
// replace_dupe_msgid.
uint32_t find_by_msgid(plexi_area* handle, const AREA* area, uint32_t hash, uint32_t serial,
                       int* entry = nullptr);
// Gives table entry `entry` of `area` a new MSGID (after a remote modify).
void replace_dupe_msgid(const AREA* area, int entry, uint32_t hash, uint32_t serial);

// ------------------------------------------------------------ staging
//
// A unit of the toss (a batch of packets) must leave the tables as they were when it
// is rolled back. While staging is on, a table is never written over its
// file: it goes to its staged file (dupe_staged_name), whose name the
// observer gets before the file is first made, and a table loaded again in
// the unit is read from there. The unit publishes the staged files (renames
// them over the tables) once it is committed, or discards them.

// The staged file of the table `file`: the name plus ".new~".
std::string dupe_staged_name(const std::string& file);
// Writes the tables changed before, then starts staging; `sync` makes each
// staged file synced once written.
void dupe_stage_begin(bool sync, void (*observer)(const std::string& staged));
// Writes every changed table to its staged file; false when one failed.
bool dupe_stage_write();
// Renames every staged file of the unit over its table; false when one failed.
bool dupe_stage_publish();
// Forgets every changed table and removes the staged files of the unit.
void dupe_stage_discard();
// Staging off (the unit is done).
void dupe_stage_end();
// Renames one staged file over its table (true when it is already gone).
bool dupe_publish(const std::string& staged);

// Full tables of the current table size the cache holds at once (at least 1).
size_t dupe_cache_limit();
// Memory the cache may use for tables (default 3 MB); 0 keeps a single
// table. Takes effect at the next table load or growth.
void set_dupe_cache_budget(size_t bytes);
