// x11_close_window TITLE: asks every mapped top-level window whose title is TITLE to close,
// the way a window manager does when the user clicks the close button: a WM_PROTOCOLS client
// message carrying WM_DELETE_WINDOW. (Without a window manager, `xdotool windowclose` destroys
// the window instead, which no program gets to answer.)
//
// Exit codes: 0 asked at least one window; 1 no such window; 2 usage or no display;
// 3 the window does not take WM_DELETE_WINDOW.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct XFreer {
    void operator()(void* p) const { XFree(p); }
};

std::string title_of(Display* display, Window window) {
    // _NET_WM_NAME (UTF-8) first, as toolkits set both and it is the exact one.
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &count, &rest, &raw) == Success &&
        raw != nullptr) {
        std::unique_ptr<unsigned char, XFreer> data(raw);
        if (type == utf8 && format == 8) {
            return std::string(reinterpret_cast<char*>(data.get()), count);
        }
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        std::unique_ptr<char, XFreer> owned(name);
        return owned.get();
    }
    return {};
}

bool is_viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// The windows named `title` among the root's children and, behind a window manager's frames,
// their children.
void find(Display* display, Window parent, const std::string& title, int depth,
          std::vector<Window>& found) {
    Window root = 0;
    Window parent_of = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &parent_of, &children, &count) == 0) {
        return;
    }
    std::unique_ptr<Window, XFreer> owned(children);
    for (unsigned int i = 0; i < count; ++i) {
        if (title_of(display, children[i]) == title && is_viewable(display, children[i])) {
            found.push_back(children[i]);
        } else if (depth > 0) {
            find(display, children[i], title, depth - 1, found);
        }
    }
}

bool takes_delete_window(Display* display, Window window, Atom delete_window) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) {
        return false;
    }
    std::unique_ptr<Atom, XFreer> owned(protocols);
    for (int i = 0; i < count; ++i) {
        if (protocols[i] == delete_window) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs("usage: x11_close_window TITLE\n", stderr);
        return 2;
    }
    const std::string title = argv[1];
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("x11_close_window: cannot open the display (is DISPLAY set?)\n", stderr);
        return 2;
    }
    std::vector<Window> windows;
    find(display.get(), DefaultRootWindow(display.get()), title, 2, windows);
    if (windows.empty()) {
        std::fprintf(stderr, "x11_close_window: no mapped window titled \"%s\"\n", title.c_str());
        return 1;
    }
    const Atom wm_protocols = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    const Atom wm_delete_window = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    for (Window window : windows) {
        if (!takes_delete_window(display.get(), window, wm_delete_window)) {
            std::fprintf(stderr, "x11_close_window: window 0x%lx does not take WM_DELETE_WINDOW\n",
                         window);
            return 3;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = wm_protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(wm_delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display.get(), window, False, NoEventMask, &event);
    }
    XSync(display.get(), False);
    return 0;
}
