// Program code that reaches for libjpeg must not compile.
#include <jpeglib.h>

#include <cstdio>
