// Drives the built korvald-setup-demo on an X server as a person would, with nothing of the test
// inside the program: a model memory read on the simulated adapter behind a USB-serial chip (1 ms
// a line call, in real time) must show the progress strip, move it, and repaint the window within
// 0.2 s after another window was dragged off it; afterwards Enter over a typed value must ask
// before the window ends. With a folder argument the window with its strip is saved there as the
// README's picture of an action in progress.
//
//   check_demo_alive DEMO [PICTURE_FOLDER]      (run under xvfb-run)
// Qt before Xlib: Xlib's macros (Status, None, ...) break Qt's headers.
#include <QImage>
#include <QString>

#include "ui/window_templates.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kMainTitle = "KORVALD-30  PC-Setup";
constexpr unsigned long kRed = 0xFF0000;
// The longest a window may show what another window left on it.
constexpr auto kRepaintBound = milliseconds(200);

int failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

void pause(milliseconds ms) {
    std::this_thread::sleep_for(ms);
}

long msSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - t).count());
}

std::string windowName(Display* x, Window w) {
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom netName = XInternAtom(x, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(x, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

// The program's top-level windows on the screen, in stacking order.
std::vector<Window> shownWindows(Display* x) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::vector<Window> shown;
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n) == 0) {
        return shown;
    }
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(x, children[i], &a) != 0 && a.map_state == IsViewable &&
            !a.override_redirect && !windowName(x, children[i]).empty()) {
            shown.push_back(children[i]);
        }
    }
    XFree(children);
    return shown;
}

Window findShown(Display* x, const std::string& title) {
    for (Window w : shownWindows(x)) {
        if (windowName(x, w) == title) {
            return w;
        }
    }
    return 0;
}

XWindowAttributes attributesOf(Display* x, Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(x, w, &a);
    return a;
}

void key(Display* x, KeySym sym, KeySym modifier = NoSymbol) {
    const KeyCode mod = modifier == NoSymbol ? 0 : XKeysymToKeycode(x, modifier);
    const KeyCode code = XKeysymToKeycode(x, sym);
    if (mod != 0) {
        XTestFakeKeyEvent(x, mod, True, CurrentTime);
    }
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (mod != 0) {
        XTestFakeKeyEvent(x, mod, False, CurrentTime);
    }
    XSync(x, False);
}

void focus(Display* x, Window w) {
    XSetInputFocus(x, w, RevertToParent, CurrentTime);
    XSync(x, False);
}

// What the screen shows of a window, as a picture.
QImage grab(Display* x, Window w, int fromY = 0) {
    const XWindowAttributes a = attributesOf(x, w);
    if (a.height <= fromY) {
        return {};
    }
    XImage* img = XGetImage(x, w, 0, fromY, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height - fromY), AllPlanes, ZPixmap);
    if (img == nullptr) {
        return {};
    }
    QImage out(img->width, img->height, QImage::Format_RGB32);
    for (int py = 0; py < img->height; ++py) {
        for (int px = 0; px < img->width; ++px) {
            out.setPixel(px, py, static_cast<QRgb>(XGetPixel(img, px, py) & 0xFFFFFF));
        }
    }
    XDestroyImage(img);
    return out;
}

bool showsRed(const QImage& shot) {
    for (int py = 0; py < shot.height(); py += 3) {
        for (int px = 0; px < shot.width(); px += 3) {
            if ((shot.pixel(px, py) & 0xFFFFFF) == kRed) {
                return true;
            }
        }
    }
    return false;
}

// Whether a part of the window has been painted: the server leaves a new part black.
bool drawn(const QImage& part) {
    if (part.isNull()) {
        return false;
    }
    long black = 0, all = 0;
    for (int py = 0; py < part.height(); py += 2) {
        for (int px = 0; px < part.width(); px += 2) {
            black += (part.pixel(px, py) & 0xFFFFFF) == 0 ? 1 : 0;
            ++all;
        }
    }
    return black * 2 < all;
}

// Another window over the program's, then gone, as a window dragged across it: the time until
// the program has painted over what it left; -1 when that took longer than the bound.
long repaintAfterCover(Display* x, Window target) {
    const XWindowAttributes a = attributesOf(x, target);
    XSetWindowAttributes set{};
    set.override_redirect = True;
    set.background_pixel = kRed;
    Window cover = XCreateWindow(x, DefaultRootWindow(x), a.x, a.y, static_cast<unsigned>(a.width),
                                 static_cast<unsigned>(a.height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
    XMapRaised(x, cover);
    XSync(x, False);
    pause(milliseconds(60));
    XUnmapWindow(x, cover);
    XSync(x, False);
    const auto uncovered = Clock::now();
    long took = -1;
    while (Clock::now() - uncovered <= kRepaintBound) {
        if (!showsRed(grab(x, target))) {
            took = msSince(uncovered);
            break;
        }
        pause(milliseconds(5));
    }
    XDestroyWindow(x, cover);
    XSync(x, False);
    return took;
}

template <typename Pred> bool waitFor(Pred pred, milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        if (pred()) {
            return true;
        }
        pause(milliseconds(10));
    }
    return pred();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Demo {
    pid_t pid = -1;
    std::string folder;
    std::string log;

    bool start(const char* binary) {
        char templ[] = "/tmp/korvald-demo-alive-XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            return false;
        }
        folder = templ;
        log = folder + "/output";
        pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0 || freopen(log.c_str(), "w", stdout) == nullptr ||
                freopen(log.c_str(), "a", stderr) == nullptr) {
                _exit(127);
            }
            // Nothing of the person's own folders is touched.
            setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
            setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            execl(binary, binary, "--sim-adapter=ftdi", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid > 0;
    }

    // The exit status once it ended within the limit; -1 when it had to be stopped.
    int waitEnd(milliseconds limit) {
        const auto start = Clock::now();
        while (Clock::now() - start < limit) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pause(milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }

    ~Demo() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!folder.empty()) {
            std::string cmd = "rm -rf '" + folder + "'";
            (void)std::system(cmd.c_str());
        }
    }
};

// While the action runs: the strip shows and moves, and every cover is painted over in time.
void watchTheAction(Display* x, Window main, int idleHeight, const char* pictures) {
    auto stripShown = [&] { return attributesOf(x, main).height > idleHeight; };
    if (!waitFor(stripShown, milliseconds(8000))) {
        fail("no progress strip appeared during the read");
        return;
    }
    // The window grows before it paints what grew: the strip counts once it is drawn.
    QImage firstStrip;
    if (!waitFor([&] { return drawn(firstStrip = grab(x, main, idleHeight)); },
                 milliseconds(1000))) {
        fail("the progress strip was never drawn");
    }
    bool moved = false;
    int covers = 0;
    long slowest = 0;
    bool pictureTaken = pictures == nullptr;
    while (stripShown()) {
        if (!pictureTaken && covers > 0) {
            const QImage shot = grab(x, main);
            pictureTaken = shot.save(QString::fromLocal8Bit(pictures) + "/read-in-progress.png");
            if (!pictureTaken) {
                fail("the picture could not be saved");
            }
        }
        const long took = repaintAfterCover(x, main);
        if (!stripShown()) {
            break; // the action ended meanwhile: a repaint then proves nothing
        }
        ++covers;
        if (took < 0) {
            fail("the window still showed the covering window 200 ms after it went");
        } else {
            slowest = std::max(slowest, took);
        }
        const QImage strip = grab(x, main, idleHeight);
        moved = moved || (!strip.isNull() && strip != firstStrip);
        pause(milliseconds(250));
    }
    std::printf("covered %d times during the read; repainted after at most %ld ms\n", covers,
                slowest);
    if (covers < 2) {
        fail("the read ended before the window could be covered twice");
    }
    if (!moved) {
        fail("the progress strip did not move");
    }
}

// Where a control of the main window is on the screen: its template in dialog units, scaled as
// the window was laid out. The window's width gives the character width; of the character
// heights, the one that leaves room for a menu bar of about a line gives the height.
bool controlCentre(Display* x, Window main, int id, int& atX, int& atY) {
    const korvald::WindowTemplate t = korvald::mainWindowTemplate();
    const XWindowAttributes a = attributesOf(x, main);
    const int baseX = (a.width * 4 + t.width / 2) / t.width;
    int baseY = 0;
    int menuBar = 0;
    for (int b = 6; b <= 40 && baseY == 0; ++b) {
        const int bar = a.height - (t.height * b + 4) / 8;
        if (bar >= b && bar <= 2 * b + 6) {
            baseY = b;
            menuBar = bar;
        }
    }
    for (const korvald::ControlSpec& c : t.controls) {
        if (c.id == id && baseY != 0) {
            Window child = 0;
            XTranslateCoordinates(x, main, DefaultRootWindow(x), ((2 * c.x + c.w) * baseX + 4) / 8,
                                  menuBar + ((2 * c.y + c.h) * baseY + 8) / 16, &atX, &atY, &child);
            return true;
        }
    }
    return false;
}

void click(Display* x, int atX, int atY) {
    XTestFakeMotionEvent(x, -1, atX, atY, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
}

// The window the question is in, once it shows; 0 when none did.
Window question(Display* x) {
    Window box = 0;
    waitFor([&] { return (box = findShown(x, "End")) != 0; }, milliseconds(5000));
    if (box != 0) {
        pause(milliseconds(200));
        focus(x, box); // no window manager here gives it the focus
    }
    return box;
}

// A value typed and not written: Enter asks before the window ends, and No keeps it.
void enterOverATypedValueAsks(Display* x, Window main) {
    int atX = 0, atY = 0;
    if (!controlCentre(x, main, korvald::mainids::kFullSpeed, atX, atY)) {
        fail("the full speed field cannot be found");
        return;
    }
    focus(x, main);
    click(x, atX, atY);
    pause(milliseconds(200));
    key(x, XK_End);
    key(x, XK_1);
    key(x, XK_Return);
    if (question(x) == 0) {
        fail("Enter over a typed value ended or kept the window without asking");
        return;
    }
    key(x, XK_Escape); // the question's No
    if (!waitFor([&] { return findShown(x, "End") == 0; }, milliseconds(5000))) {
        fail("the question did not go");
    }
    pause(milliseconds(200));
    if (findShown(x, kMainTitle) != main) {
        fail("No to the question did not keep the window");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: check_demo_alive DEMO [PICTURE_FOLDER]\n");
        return 2;
    }
    const char* pictures = argc > 2 ? argv[2] : nullptr;
    Display* x = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (x == nullptr || !XTestQueryExtension(x, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "no X display with the XTEST extension\n");
        return 1;
    }
    // The program's windows come and go (menus, boxes) between two requests about them: a
    // request about one that went fails, and the caller sees that, instead of this ending.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Demo demo;
    if (!demo.start(argv[1])) {
        std::fprintf(stderr, "cannot start %s\n", argv[1]);
        return 1;
    }
    Window main = 0;
    waitFor([&] { return (main = findShown(x, kMainTitle)) != 0; }, milliseconds(60000));
    if (main == 0) {
        fail("the main window never showed");
    } else {
        pause(milliseconds(500));
        const int idleHeight = attributesOf(x, main).height;
        // The model memory's read from its menu, by keys as a person may.
        focus(x, main);
        key(x, XK_m, XK_Alt_L);
        pause(milliseconds(300));
        key(x, XK_Down);
        pause(milliseconds(100));
        key(x, XK_Return);
        watchTheAction(x, main, idleHeight, pictures);
        if (attributesOf(x, main).height != idleHeight) {
            fail("the window did not go back to its size after the read");
        }
        // What a person does right as an action ends is thrown away with what came during it.
        pause(milliseconds(500));
        enterOverATypedValueAsks(x, main);
        // Escape asks again for the typed value; Yes (Alt+Y) ends.
        focus(x, main);
        key(x, XK_Escape);
        if (question(x) == 0) {
            fail("Escape over a typed value ended without asking");
        } else {
            key(x, XK_y, XK_Alt_L);
        }
    }
    const int status = demo.waitEnd(milliseconds(20000));
    if (status != 0) {
        fail("the program ended with status " + std::to_string(status));
    }
    if (failures != 0) {
        std::fprintf(stderr, "program output:\n%s\n", readAll(demo.log).c_str());
    }
    XCloseDisplay(x);
    return failures == 0 ? 0 : 1;
}
