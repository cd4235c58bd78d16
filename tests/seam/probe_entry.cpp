// Program code that names the process entry must not compile: only the executables use it.
#include "entry/install.h"
