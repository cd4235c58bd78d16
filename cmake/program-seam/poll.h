#pragma once
// First on the program's include path: the program reaches the system only through the platform.
#error \
    "the program does not include POSIX or Linux headers: it reaches the system through the platform (platform/kernel.h)"
