// v_arcattach: ArcmailAttach mode: bundles announced by file-attach
// messages in the first netmail area instead of flow-file lines.
//
// Owns: the netmail attach table (v_attach_table) and the netmail area the
// outbound scan keeps open. Exposes: the calls the outbound scan makes when
// ArcmailAttach is on.
// Reports: "\nScanning attaches in netmail area...\n"; "Invalid netmail area:
// `%s'!\n" (then the run ends with exit code 1); "!|Too many netmail
// attaches!" with "!|Increase `MaxAttach' in VORTEL.CFG!"; "!Err creating
// attach for %s"; "!Err writing attach msg for %s".
#pragma once

#include <string>
#include <vector>

#include "common/fido_addr.h"

struct attach_entry;

// Before the route file: opens the first netmail area, enters its unsent
// file-attach messages into the table and, with Nuke, deletes the bundles of
// the hold area that none of them names.
void arcmail_attach_scan();
// After the route file: closes the netmail area and empties the table.
void arcmail_attach_close();
// Writes the attach message for `file` (with its '^' delete and '#'
// truncate prefixes) to `to` with the flavour letter; 1 when written and
// recorded, 0 when the mode is off, the file is already announced for that
// node, or the message could not be written or recorded.
int arcmail_attach_create(const fido_addr& to, const std::string& file, char flavour);
// Announces `bundle` for `to` with the flavour `letter` (truncated after sending).
void arcmail_attach_bundle(const fido_addr& to, char letter, const std::string& bundle);
// The table as it stands (tests).
const std::vector<attach_entry>& arcmail_attach_entries();
