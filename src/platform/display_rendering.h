#pragma once

namespace halvo::DisplayRendering {

// Whether the display renders OpenGL in hardware. On X11 that takes the server's DRI3, DRI2 or
// NVIDIA's NV-GLX extension: Xvfb, VNC and remote X servers offer none of them, and OpenGL there
// is drawn by the CPU after the driver has compiled every shader. Wayland and every other
// platform count as direct.
// One round trip; main thread, once the application object exists.
bool isDirect();

} // namespace halvo::DisplayRendering
