// Program code that reaches a driver's header by a path of its own must not compile.
#include "../../drivers/v4l2/camera.h"
