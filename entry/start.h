#pragma once
// How both programs start the platform once their options are read: the platform's own
// settings (OCULARO_DECODERS, OCULARO_TRACE) are checked, then the camera that OCULARO_CAMERA
// chooses goes behind "CAM1:". A value the platform does not know ends the process before
// anything starts: one line on standard error, exit code 2.

// 0 when the process goes on; otherwise the exit code it ends with.
int StartPlatform();
