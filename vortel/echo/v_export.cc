// Stand-ins until the export is built (see v_export.h).
#include "vortel/echo/v_export.h"

bool echo_forwarding_ready() { return false; }
int forward_echo_msg(const AREA&, pkt_context&, std::string&) { return kForwardNone; }

// Nothing is forwarded yet, so a unit stages nothing.
void forward_unit_begin(bool, void (*)(const std::string&)) {}
bool forward_unit_prepare() { return true; }
bool forward_unit_publish() { return true; }
void forward_unit_discard() {}
void forward_unit_end() {}
bool forward_publish(const std::string&) { return true; }
void forward_discard(const std::string&) {}
