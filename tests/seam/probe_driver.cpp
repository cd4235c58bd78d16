// Program code that names a driver's header must not compile: no include path of the
// program reaches drivers/.
#include "drivers/simcam/simcam.h"
