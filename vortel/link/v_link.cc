// Stand-in until reply linking is built: it says so.
#include "vortel/link/v_link.h"

#include "vortel/core/v_log.h"

void link_mail(const char*) { log_not_built("Reply linking"); }
