#pragma once
// Included first by every driver header. Drivers are reached only through the device names
// they are registered under ("CAM1:"): the program opens them with the platform's file and
// device calls and never includes a driver. The driver libraries, the process entry that
// registers them and the tests are built with OCULARO_DRIVER_INTERNAL defined.

#ifndef OCULARO_DRIVER_INTERNAL
#error "a driver's header: the program reaches a camera only by opening its device name (\"CAM1:\")"
#endif
