// Steps of the run whose modules are being written now. Whoever implements
// one may move its declaration into the module's own header (same signature)
// and include that header here.
#pragma once

#include "vortel/v_stat.h"  // stat_open, stat_close

struct options;

// Start-up steps 4 to 7: configuration defaults, the command-line flag
// switches of `o`, the configuration file `o.config_name` with its
// validation, and the area list (o.areas_name, else AreasBBS). The entry
// itself then puts o.log_name over LogFile.
// Fatal errors end the run through fatal_config/fatal_open. Returns 0 when the
// configuration is ready, -1 when it could not be read (the reason printed).
int load_configuration(options& o);

