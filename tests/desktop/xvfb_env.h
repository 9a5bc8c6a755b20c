// Test helper: every test program that links xvfb_env.cpp runs its tests against a private
// Xvfb server (software OpenGL) started on a free display number and stopped at the end.
#pragma once

#include <X11/Xlib.h>

#include <string>

// A second connection to the test server, for the tests' own requests (acting as the user or
// the window manager); opened on first use.
Display* TestDisplay();
// Sends the window manager's close request (WM_DELETE_WINDOW) to a window on connection d;
// the caller flushes.
void SendCloseRequest(Display* d, Window w);
// The display name of the test server (":N").
const std::string& TestDisplayName();

// The demo data directory: QUARN_DATA_DIR, or the build's own when that is not set.
std::string DataDir();
