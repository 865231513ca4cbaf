// A virtual X server of the test's own: Xvfb started with -displayfd (it picks a free display
// number and writes it back, so tests never collide with other servers), a connection of the
// test's own to read it (XGetImage, XQueryTree, properties) and to drive it (XTEST), and the
// server stopped by its process id. Tests skip when Xvfb is not installed.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { Stop(); }

  static bool Installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }

  // Starts the server with a screen of the size; false when it did not come up within 10 s.
  bool Start(int width = 1024, int height = 768) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "+bs", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c[16];
      const ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, std::size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    name_.assign(1, ':').append(number, 0, number.find('\n'));
    // A window may go between a listing and a look at it: such errors are answers, not faults.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    return display_ != nullptr;
  }

  // Stops the server: the test's connection first, then the process by its id.
  void Stop() { Kill(); }
  // Ends the server under the program's feet. The test's own connection closes first: Xlib would
  // end the test program when it found that connection broken.
  void Kill() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  const std::string& Name() const { return name_; }
  Display* D() const { return display_; }
  Window Root() const { return DefaultRootWindow(display_); }

  // ---- reading ----
  // The window's pixels as 0xRRGGBB.
  std::vector<std::uint32_t> Image(Window w, int width, int height) const {
    std::vector<std::uint32_t> out;
    XImage* im = XGetImage(display_, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!im) return out;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(im, x, y);
        out.push_back(std::uint32_t(((p & im->red_mask) >> Shift(im->red_mask)) << 16 |
                                    ((p & im->green_mask) >> Shift(im->green_mask)) << 8 |
                                    ((p & im->blue_mask) >> Shift(im->blue_mask))));
      }
    XDestroyImage(im);
    return out;
  }
  // The root's children, bottom first.
  std::vector<Window> Stacking() const {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (!XQueryTree(display_, Root(), &root, &parent, &children, &n)) return out;
    out.assign(children, children + n);
    if (children) XFree(children);
    return out;
  }
  bool Mapped(Window w) const {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable;
  }
  bool OverrideRedirect(Window w) const {
    XWindowAttributes a{};
    return w && XGetWindowAttributes(display_, w, &a) && a.override_redirect;
  }
  // x, y, width, height in root coordinates.
  bool Geometry(Window w, int* x, int* y, int* width, int* height) const {
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(display_, w, &a)) return false;
    Window child = 0;
    XTranslateCoordinates(display_, w, Root(), 0, 0, x, y, &child);
    *width = a.width;
    *height = a.height;
    return true;
  }
  // A 32-bit CARDINAL property; false when absent.
  bool Cardinal(Window w, const char* name, std::uint32_t* value) const {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, name, 0);
    if (XGetWindowProperty(display_, w, atom, 0, 1, 0, AnyPropertyType, &type, &format, &n, &after, &data) != 0)
      return false;
    const bool ok = data && n == 1 && format == 32;
    if (ok) *value = std::uint32_t(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return ok;
  }

  // ---- driving ----
  void MoveTo(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, 0);
  }
  void Button(unsigned button, bool down) const {
    XTestFakeButtonEvent(display_, button, down, 0);
    XSync(display_, 0);
  }
  void Click(int x, int y, unsigned button = 1) const {
    MoveTo(x, y);
    Button(button, true);
    Button(button, false);
  }
  void Key(unsigned long keysym, bool down) const {
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, down, 0);
    XSync(display_, 0);
  }

  // Waits for a condition with a deadline, calling `turn` (the program's loop) between looks.
  static bool Until(const std::function<bool()>& condition, const std::function<void()>& turn,
                    std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      turn();
    }
    return condition();
  }

 private:
  static int Shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  }
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};
