// Asking the host's windows to close, as a window manager does when the producer clicks a
// window's close box (WM_DELETE_WINDOW): a DAW then asks to save its project before it quits,
// where a signal would end it without asking.
#pragma once

// The host's top-level windows (this process's, by _NET_WM_PID, mapped, neither transient nor
// override-redirect) that take WM_DELETE_WINDOW; 0 without X. Message thread.
int corvalenHostWindowsThatCanClose();

// Sends each of them WM_DELETE_WINDOW; how many were asked. Message thread.
int corvalenAskHostWindowsToClose();
