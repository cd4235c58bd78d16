#pragma once
// Included first by every header of the platform's own implementation. The program sees
// only the public headers in platform/include/; the platform libraries, and the tests that
// reach behind a handle, are built with OCULARO_PLATFORM_INTERNAL defined.

#ifndef OCULARO_PLATFORM_INTERNAL
#error "an internal platform header: the program includes only the headers in platform/include/"
#endif
