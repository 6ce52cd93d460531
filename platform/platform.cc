// The platform layer (see platform.h). Implementation in progress.
#include "platform/platform.h"
