// First on the program's include path: the program reaches the system only through the
// platform. The C++ library's own <atomic> includes <unistd.h> once (for its futex waits); that
// include goes through, any other one stops.
#if !defined(_GLIBCXX_ATOMIC_WAIT_H) || defined(_UNISTD_H)
#error \
    "the program does not include POSIX or Linux headers: it reaches the system through the platform (platform/kernel.h)"
#endif
#include_next <unistd.h>
