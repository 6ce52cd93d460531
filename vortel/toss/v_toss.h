// v_toss: the toss driver. Walks the NetFile directories (the one declared
// last first), unpacks the day-of-week bundles oldest first with the
// configured archivers (each inbound into a directory of its own, so that its
// packets keep its NetFile flags), tosses every *.pkt oldest first through the
// message tosser (v_toss_msg.h), and then deletes each packet or sets it aside
// (.bad for damaged or refused packets, .lng for those with a message too
// long to toss). Keeps the stopping point in max_msgs.dat when MaxMsgs or a
// stop signal ends a toss, prints the throughput summary and writes the
// echotoss log. Only regular files are inbound files.
// The resume record and the fates of inbound files: docs/toss.md.
//
// Reports: "!Invalid packet", "!Insecure packet from", "!Bad packet: <path>
// renamed to <name>", "!Packet contains long msg: ... renamed to", "!Can't
// delete", "!Bad archive: ... renamed to", "!Nothing unpacked from ... is
// tossed", "!No packets found after calling archiver!", "!Not a regular
// file, left alone", the "#Tossing" phase lines and the console progress and
// summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a toss tells the entry.
struct toss_result {
  bool limit_hit = false;    // MaxMsgs ended it; a resume record was written
  bool echo_tossed = false;  // a message went into an area that is not netmail
  bool net_tossed = false;   // a message went into a netmail area
  bool echo_sent = false;    // one-pass forwarding queued echomail for a node
  int stop_signal = 0;       // a stop signal ended it (the message in hand was finished)
};

// The whole toss step of one cycle. `echotoss_name` is the -f file (empty when
// none), `resumed` tells whether the previous cycle stopped at MaxMsgs and this
// one continues where it left off, `run_start` the run's start time.
toss_result toss_mail(const std::string& echotoss_name, bool resumed, int64_t run_start);

// The run's totals for the closing log line: messages tossed, and echomail
// messages queued for links (by the one-pass toss and the scan).
long tossed_total();
long sent_total();

// Unpacks the bundles of one NetFile directory into its own unpack
// directory and, unless BatchUnarc is on, tosses their packets at once.
void toss_bundle_dir(const std::string& dir, uint16_t flags);
// Tosses the packets waiting in the unpack directory of NetFile `dir`.
void toss_unpacked(const std::string& dir, uint16_t flags);
// Tosses every *.pkt of `dir`, oldest first.
void toss_pkt_dir(const std::string& dir, uint16_t flags);
// Tosses one packet and deletes it, sets it aside or (MaxMsgs) keeps it
// with a resume record. The reader must have been set up by toss_begin.
void toss_packet(const std::string& path, uint16_t flags);

// The reader and per-run state that toss_packet needs, for callers that
// toss single packets (tests, the fuzzer); toss_mail does this itself.
void toss_begin();
// Closes the open areas and saves the duplicate database.
void toss_end();
