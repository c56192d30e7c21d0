#include "wm_requests.h"

#include <SDL_syswm.h>

#include <vector>

#if defined(BRUMBEL_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#define BRUMBEL_WM_REQUESTS 1
#endif

#ifdef BRUMBEL_WM_REQUESTS

namespace {

// What was decided and seen for the game's window (there is one).
struct Handled {
    SDL_Window* window = nullptr;
    bool yes = false;
    bool frame_known = false;
    FrameExtents frame;
};
Handled handled;

// How long the start waits for the window manager to tell the frame it
// will give the window; it answers within a millisecond or two.
constexpr Uint32 FRAME_ANSWER_MS = 100;

struct XWin {
    Display* display = nullptr;
    Window window = 0;
};

// Asked each time: making a renderer may give the SDL window a new X window.
XWin x_window(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return {};
    return {info.info.x11.display, info.info.x11.window};
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A window that is gone makes Xlib report an error, which by default ends
// the program: while reading another client's windows, errors are noted.
bool x_error_seen = false;
int note_x_error(Display*, XErrorEvent*) {
    x_error_seen = true;
    return 0;
}

// The 32-bit items of a property (Xlib hands them over as longs); empty
// when the property or the window is missing.
std::vector<unsigned long> property(Display* d, Window w, Atom name, Atom type) {
    XSync(d, False);
    x_error_seen = false;
    auto* old_handler = XSetErrorHandler(note_x_error);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    const int status = XGetWindowProperty(d, w, name, 0, 1024, False, type, &actual, &format,
                                          &count, &after, &data);
    XSync(d, False);
    XSetErrorHandler(old_handler);
    if (status == Success && !x_error_seen && data && format == 32) {
        const unsigned long* first = reinterpret_cast<const unsigned long*>(data);
        items.assign(first, first + count);
    }
    if (data) XFree(data);
    return items;
}

// A window manager that follows the desktop protocol names a check window
// on the root and on that window itself (a name left on the root by one
// that has gone leads nowhere), and lists what it does on the root.
bool window_manager_does(Display* d, const char* what) {
    const Window root = DefaultRootWindow(d);
    const Atom check = atom(d, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<unsigned long> on_root = property(d, root, check, XA_WINDOW);
    if (on_root.empty()) return false;
    const std::vector<unsigned long> on_self = property(d, on_root[0], check, XA_WINDOW);
    if (on_self.empty() || on_self[0] != on_root[0]) return false;
    const Atom wanted = atom(d, what);
    for (unsigned long a : property(d, root, atom(d, "_NET_SUPPORTED"), XA_ATOM))
        if (a == wanted) return true;
    return false;
}

void send_to_window_manager(const XWin& x, const char* message, long l0 = 0, long l1 = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = x.window;
    e.xclient.message_type = atom(x.display, message);
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(x.display, DefaultRootWindow(x.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(x.display);
}

// The frame extents on the window now; false when there are none yet or
// the window is full screen (no frame).
bool read_frame(const XWin& x, FrameExtents* f) {
    const std::vector<unsigned long> v =
        property(x.display, x.window, atom(x.display, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (v.size() != 4 || (v[0] | v[1] | v[2] | v[3]) == 0) return false;
    *f = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                      static_cast<int>(v[3])};
    return true;
}

void remember_frame(const XWin& x) {
    FrameExtents f;
    if (!read_frame(x, &f)) return;
    handled.frame = f;
    handled.frame_known = true;
}

}  // namespace

bool wm_handles_window(SDL_Window* window) {
    if (!window) return false;
    if (handled.window == window) return handled.yes;
    handled = Handled{};
    handled.window = window;
    const XWin x = x_window(window);
    handled.yes = x.display && window_manager_does(x.display, "_NET_WM_STATE_FULLSCREEN");
    return handled.yes;
}

void wm_start_fullscreen(SDL_Window* window) {
    const XWin x = x_window(window);
    if (!x.display || !wm_handles_window(window)) return;
    // Not yet shown, the window has no frame; a window manager that can
    // tell the frame it would give answers with the frame's property.
    if (window_manager_does(x.display, "_NET_REQUEST_FRAME_EXTENTS")) {
        send_to_window_manager(x, "_NET_REQUEST_FRAME_EXTENTS");
        const Uint32 start = SDL_GetTicks();
        while (!handled.frame_known && SDL_GetTicks() - start < FRAME_ANSWER_MS) {
            remember_frame(x);
            if (!handled.frame_known) SDL_Delay(1);
        }
    }
    // A window's state before it is first shown is its own property.
    const Atom state = atom(x.display, "_NET_WM_STATE");
    const Atom fullscreen = atom(x.display, "_NET_WM_STATE_FULLSCREEN");
    for (unsigned long a : property(x.display, x.window, state, XA_ATOM))
        if (a == fullscreen) return;
    XChangeProperty(x.display, x.window, state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(&fullscreen), 1);
    XFlush(x.display);
}

void wm_set_fullscreen(SDL_Window* window, bool on) {
    const XWin x = x_window(window);
    if (!x.display) return;
    // The frame now is the one the window comes back to.
    if (on) remember_frame(x);
    constexpr long REMOVE = 0, ADD = 1;
    send_to_window_manager(x, "_NET_WM_STATE", on ? ADD : REMOVE,
                           static_cast<long>(atom(x.display, "_NET_WM_STATE_FULLSCREEN")));
}

void wm_move_resize(SDL_Window* window, int x_pos, int y_pos, int w, int h) {
    const XWin x = x_window(window);
    if (!x.display || w <= 0 || h <= 0) return;
    XMoveResizeWindow(x.display, x.window, x_pos, y_pos, static_cast<unsigned>(w),
                      static_cast<unsigned>(h));
    XFlush(x.display);
}

bool wm_frame_extents(SDL_Window* window, FrameExtents* frame) {
    if (!window || handled.window != window || !handled.frame_known) return false;
    *frame = handled.frame;
    return true;
}

#else

// Built without X11: SDL does it all.
bool wm_handles_window(SDL_Window*) { return false; }
void wm_start_fullscreen(SDL_Window*) {}
void wm_set_fullscreen(SDL_Window*, bool) {}
void wm_move_resize(SDL_Window*, int, int, int, int) {}
bool wm_frame_extents(SDL_Window*, FrameExtents*) { return false; }

#endif
