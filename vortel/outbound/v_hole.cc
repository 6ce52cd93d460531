// The hold-area table is empty until the outbound step is built: nothing is
// queued, so there is nothing to list, move or release.
#include "vortel/outbound/v_hole.h"

void hold_begin_cycle() {}
void hold_list_leftovers() {}
void hold_move_to_outbound() {}
void hold_end_cycle() {}
