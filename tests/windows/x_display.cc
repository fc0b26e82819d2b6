/*
 * Implements XDisplay over Xlib, holding the connection as an untyped pointer that D casts back.
 * Open installs a process-wide error handler and subscribes to the root window's child events.
 * Windows lists the root's viewable children with their _NET_WM_NAME; Find picks one by title;
 * Shoot copies the root window into opaque pixels; Wait sleeps on the connection until such events
 * arrive and then discards them. Until Open succeeds, each query returns empty, zero, false or
 * nothing.
 */
#include "windows/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace windows_test {

namespace {
::Display* D(void* display) { return static_cast<::Display*>(display); }

// A window may go between listing it and asking for its attributes. Xlib's own handler would end
// the test process for that; the request's failure is seen by its caller instead.
int IgnoreError(::Display*, XErrorEvent*) { return 0; }
}  // namespace

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(D(display_));
}

bool XDisplay::Open(const std::string& name) {
  // The handler is process-wide and is installed before connecting.
  XSetErrorHandler(IgnoreError);
  display_ = XOpenDisplay(name.c_str());
  if (!display_) return false;
  // SubstructureNotifyMask on the root delivers map, unmap, create and destroy events of its
  // children, which are the events Wait waits for.
  XSelectInput(D(display_), DefaultRootWindow(D(display_)), SubstructureNotifyMask);
  return true;
}

std::vector<std::pair<unsigned long, std::string>> XDisplay::Windows() {
  std::vector<std::pair<unsigned long, std::string>> out;
  ::Display* d = D(display_);
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  // XQueryTree returns the root's direct children bottom to top in stacking order, so Find returns
  // the lowest window with a matching title.
  if (!d || !XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
  Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    // A window that disappeared in between makes this call fail; with the quiet handler, it is
    // simply skipped.
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string title;
    // Asks for up to 1024 32-bit units of the title as UTF8_STRING. A window without that property
    // is still listed, with an empty title.
    if (XGetWindowProperty(d, children[i], name_atom, 0, 1024, False, utf8, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), items);
    }
    if (data) XFree(data);
    out.push_back({children[i], title});
  }
  if (children) XFree(children);
  return out;
}

unsigned long XDisplay::Find(const std::string& title) {
  for (const auto& [w, t] : Windows()) {
    if (t == title) return w;
  }
  return 0;
}

bool XDisplay::Shoot(std::vector<uint32_t>* pixels, ui::Size* size) {
  ::Display* d = D(display_);
  if (!d) return false;
  XWindowAttributes a;
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!img) return false;
  *size = {a.width, a.height};
  // The element count is computed in size_t.
  pixels->resize(static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      (*pixels)[static_cast<size_t>(y * a.width + x)] =
          0xFF000000u | static_cast<uint32_t>(XGetPixel(img, x, y) & 0xFFFFFF);
    }
  }
  XDestroyImage(img);
  return true;
}

void XDisplay::Wait(int ms) {
  ::Display* d = D(display_);
  if (!d) return;
  // Pending requests are flushed first, so the server has seen everything the test asked for
  // before the wait.
  XFlush(d);
  pollfd p{ConnectionNumber(d), POLLIN, 0};
  // It polls only when no event is already queued, so queued events end the wait at once; all
  // queued events are then read and dropped.
  if (!XPending(d)) poll(&p, 1, ms);
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

}  // namespace windows_test
