// v_outfiles: the file operations on the mailer's outbound: flow files,
// moving and merging packets, stomping packet headers, naming bundles and
// compressing a packet into one.
//
// Owns: no state; every operation works on the files it is given. The caller
// holds the busy flag of the node whose files it changes (v_busy.h).
// Exposes: flow_add_line, flow_merge, move_packet, stomp_pkt_header,
// choose_bundle (pure) and bundle_name, prepared_packet with
// prepare_for_compression, and compress_packet.
// Reports (log): "!Can't write to %s", "!Can't open %s", "!Err merging `%s'
// into `%s'", "!Err renaming `%s' to `%s'", "!Error copying %s to %s",
// "!Error stomping packet header %s", " %sing mail for %s (%ld bytes)%s",
// "!Compressed bundle not found after calling archiver!", "!Packet %s moved
// back to %s", "!Couldn't rename %s back to %s", and the archiver's errors.
//
// Nothing here deletes mail that is not safely elsewhere: a packet is
// deleted only after its messages were appended to another packet or the
// archiver put it into a bundle; a failed merge leaves the target as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"
#include "platform/platform.h"

// ------------------------------------------------------------ flow files

// Adds `line` to the flow or request file `flow` (created when missing)
// unless a line naming the same file is there already: the first word of
// each line without ';', after one leading '#' or '^', compared case-blind
// with `line` without its own leading '#' or '^'. 0, or -1 when the file
// cannot be written.
int flow_add_line(const std::string& flow, std::string_view line);
// Adds every line of `source` (cut at ';', empty ones skipped) to `target`
// and deletes `source`. 0, or -1.
int flow_merge(const std::string& source, const std::string& target);

// The flow files of the node whose outbound base name is `base` (a path
// ending in '.') that list `file` (compared as flow_add_line does).
std::vector<std::string> flow_files_listing(const std::string& base, std::string_view file);
// Rewrites `flow` without its lines that name `file` (a new file renamed
// over it, so the flow file is whole at every moment), or deletes it when no
// line is left. 0, or -1 ("!Can't write to %s") with `flow` as it was.
int flow_drop_line(const std::string& flow, std::string_view file);

// ------------------------------------------------------------ packets

// Puts the packet `source` at `target`: renamed when `target` does not exist
// (in any letter case; copied to a new file when it is on another file
// system), else its whole messages are appended to `target`, over target's
// terminator, and `source` is deleted. A torn tail of either (a writer
// killed midway) is not carried over; a file whose end cannot be told
// (find_pkt_end) is left alone ("!Err merging `%s' into `%s'"). 0 when the packet is
// at `target` (or both name the same file), -1 when `source` stays.
int move_packet(const std::string& source, const std::string& target);

// Rewrites the header of `path` for `dest` (unless NoStomp): a fresh header
// from the primary address with the password configured for `dest`, keeping
// the packet's origin. Written only when it carries a password, or when the
// destination zone stays and the old header had none. 0 when the header was
// written or left by that rule, -1 when the packet could not be read or
// written.
int stomp_pkt_header(const std::string& path, const fido_addr& dest);

// ------------------------------------------------------------ bundles

struct bundle_choice {
  std::string name;                 // the bundle to add the packet to
  std::vector<std::string> remove;  // zero-length bundles to delete first
};
// The bundle for `base` (its directory part ending in '/') with weekday
// extension `ext`, given the entries of that directory (`existing`),
// which last-write times count as today, and MaxArchive (units of 1000
// bytes, 0 no limit). Pure: names are returned, nothing is touched.
bundle_choice choose_bundle(std::string_view base, std::string_view ext,
                            const std::vector<plat::FileInfo>& existing,
                            const std::function<bool(int64_t)>& is_today, uint16_t max_archive);
// choose_bundle on the disk for today: deletes the zero-length bundles it
// names and returns the bundle's path.
std::string bundle_name(const std::string& base);

// A hold-area packet renamed to "<hold dir>%08lx.pkt" for the archiver. It
// holds an exclusive lock on the file for as long as it lives, so that a
// second vortel listing the hold area leaves it alone.
struct prepared_packet {
  std::string path;
  plat::File lock;
};
// Renames `path` for compression. False (logged, the packet stays where it
// is) when it cannot be renamed.
bool prepare_for_compression(const std::string& path, prepared_packet* out);

// Compresses the packet into `bundle` with the archiver chosen by Pack for
// `via` (when given) or `dest`, else the default archiver. On success the
// packet is deleted and 0 returned; on failure the packet goes back into the
// hold area as "%08lx.out" and -1 is returned.
int compress_packet(const std::string& bundle, const fido_addr& dest, prepared_packet& packet,
                    const fido_addr* via = nullptr);

// Renames `path` to a new "<dir>%08lx.<ext>" that did not exist (never over
// another file). The new path, or "" when the rename failed; *tried (when
// given) receives the last name tried.
std::string rename_to_new_stamp(const std::string& path, const std::string& dir,
                                std::string_view ext, std::string* tried = nullptr);
