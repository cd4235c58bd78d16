// Program code that reaches for a POSIX header must not compile, also after a C++ library
// header that includes it itself.
#include <unistd.h>

#include <atomic>
