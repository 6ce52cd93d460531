// v_arcintent: what a run that is killed while a packet is being compressed
// leaves for the next run: a note next to the prepared packet naming the
// bundle it goes into and the flow file that announces the bundle.
//
// Owns: the "<stamp>.cmp" notes in the hold area.
// Exposes: arc_intent_note, arc_intent_done, arc_intent_recover.
// Reports (log): "*Packet %s was already in bundle %s" when a note shows that
// the archiver finished before the run was cut short.
//
// Without the note the next run could only put the packet back into the
// queue, and a packet the archiver had already added would be sent twice;
// without it a bundle whose flow line was not yet written would never be
// sent. The note records the bundle's size and time before the archiver ran:
// a bundle that changed since, and is not empty, holds the packet (archivers
// write a new bundle whole and then rename it; zip leaves an empty file under
// the name while it works).
#pragma once

#include <string>

// Writes the note for the prepared packet `pkt` before the archiver runs.
void arc_intent_note(const std::string& pkt, const std::string& bundle, const std::string& flow);
// Removes the note once the bundle is announced (or the packet went back).
void arc_intent_done(const std::string& pkt);
// The next run, for the notes in hold area `dir` that no live vortel holds:
// a packet already in its bundle is deleted and the bundle announced; a
// packet that is not, stays for recover (false) to put back in the queue.
// Returns true when the packet `pkt` (a "*.pkt" of dir, may be gone) is done.
bool arc_intent_recover(const std::string& pkt);
// Notes whose packet is gone: the archiver succeeded; the flow line is
// written (once) and the note removed.
void arc_intent_recover_orphans(const std::string& dir);
