// ArcmailAttach stand-ins until the mode is built: a bundle is still listed
// in a flow file, so that nothing compressed is left unannounced.
#include "vortel/squash/v_arcattach.h"

#include "vortel/core/v_log.h"
#include "vortel/outbound/v_outfiles.h"
#include "vortel/outbound/v_outnames.h"

void arcmail_attach_scan() { log_not_built("ArcmailAttach"); }
void arcmail_attach_close() {}
void arcmail_attach_bundle(const fido_addr& to, char letter, const std::string& bundle) {
  (void)flow_add_line(flow_file_name(to, letter, true), "#" + bundle);
}
