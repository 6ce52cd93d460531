// v_arcattach: where the ArcmailAttach mode branches off the outbound scan:
// bundles announced by file-attach messages in the netmail area instead of
// flow-file lines.
//
// Owns: nothing yet. Exposes: the three calls the outbound scan makes when
// ArcmailAttach is on. Reports: what the mode reports.
#pragma once

#include <string>

#include "common/fido_addr.h"

// Before the route file: the attach messages already in the netmail area.
void arcmail_attach_scan();
// After the route file.
void arcmail_attach_close();
// Announces `bundle` for `to` with the flavour `letter`.
void arcmail_attach_bundle(const fido_addr& to, char letter, const std::string& bundle);
