// Program code that reaches for a Linux header must not compile.
#include <linux/videodev2.h>
