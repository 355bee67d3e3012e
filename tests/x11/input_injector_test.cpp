// The X11 injector against a real window of the test: what arrives there,
// in which order, with which modifiers, and where clicks land.

// gtest before any X11 header: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/desktop/InputInjector.h"

#include <string>
#include <vector>


#include "x11_test_support.h"

#include <X11/keysym.h>

namespace orvantis {
namespace {

using testx11::TestDisplay;
using testx11::WaitForEvent;
using testx11::WaitForType;

// One key event as the window saw it; keysym is looked up at index 0, so a letter reads as its
// lower-case keysym whatever the modifiers, and state holds the modifier mask at the time of the
// event.
struct KeySeen {
    int type;  // KeyPress or KeyRelease
    KeySym keysym;
    unsigned state;
};

// Runs each test against an override-redirect window that holds the input focus, so every injected
// key goes to a window whose events the test reads on its own display connection.
class InputInjectorTest : public ::testing::Test {
protected:
    // Window place and size in root coordinates; the click tests add kPointerX and kPointerY to
    // kWinX and kWinY to get the root position.
    static constexpr int kWinX = 100, kWinY = 80, kWinW = 400, kWinH = 300;

    void SetUp() override
    {
        ASSERT_NE(display_.get(), nullptr) << "no X display; run under scripts/with-xvfb.sh";
        XSetWindowAttributes attrs{};
        // Override-redirect keeps a window manager from moving or reparenting the window, so it
        // lies exactly at kWinX, kWinY.
        attrs.override_redirect = True;
        attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                           FocusChangeMask;
        window_ = XCreateWindow(display_, display_.Root(), kWinX, kWinY, kWinW, kWinH, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        XMapRaised(display_, window_);
        XEvent event;
        // Focus is set only after MapNotify, since X refuses focus to a window that is not yet
        // viewable.
        ASSERT_TRUE(WaitForType(display_, event, MapNotify, window_));
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        // XSync makes the server handle the focus request before XGetInputFocus asks about it.
        XSync(display_, False);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        ASSERT_EQ(focus, window_);
        // The injector is created only once the focus is in place, so its first key already goes
        // to the test window.
        injector_ = CreateNativeInputInjector();
        ASSERT_NE(injector_, nullptr);
    }

    void TearDown() override
    {
        injector_.reset();
        // window_ is still 0 when SetUp stopped before creating the window.
        if (window_) {
            XDestroyWindow(display_, window_);
            XSync(display_, False);
        }
    }

    // Wraps a kind and virtual key into an InputRecord; button kinds leave vk at 0.
    void Send(InputKind kind, std::uint16_t vk = 0) { injector_->Send(InputRecord{kind, vk}); }

    // Collects the next `count` key events of the window.
    std::vector<KeySeen> KeyEvents(size_t count)
    {
        // Stops early when WaitForEvent gives up, so the result can be shorter than count; callers
        // assert its size before indexing.
        std::vector<KeySeen> seen;
        XEvent event;
        while (seen.size() < count &&
               WaitForEvent(display_, event, [&](const XEvent& e) {
                   // Focus, map and other events of the window, and events of other windows, are
                   // skipped rather than counted.
                   return (e.type == KeyPress || e.type == KeyRelease) && e.xany.window == window_;
               })) {
            seen.push_back(KeySeen{event.type, XLookupKeysym(&event.xkey, 0), event.xkey.state});
        }
        return seen;
    }

    // True when no key or button event reaches the window within `ms`.
    bool NothingMoreArrives(int ms = 200)
    {
        XEvent event;
        // WaitForEvent returning false within the timeout means no key or button event came, which
        // is the success case here.
        return !WaitForEvent(
            display_, event,
            [&](const XEvent& e) {
                return (e.type == KeyPress || e.type == KeyRelease || e.type == ButtonPress ||
                        e.type == ButtonRelease) &&
                       e.xany.window == window_;
            },
            std::chrono::milliseconds(ms));
    }

    TestDisplay display_;
    Window window_ = 0;
    std::unique_ptr<InputInjector> injector_;
};

// The four events must arrive in the order they were sent, with nothing after them, such as
// repeats or stray releases.
TEST_F(InputInjectorTest, PageKeysArriveAsPressThenReleaseInOrder)
{
    Send(InputKind::KeyDown, VKEY_NEXT);
    Send(InputKind::KeyUp, VKEY_NEXT);
    Send(InputKind::KeyDown, VKEY_PRIOR);
    Send(InputKind::KeyUp, VKEY_PRIOR);

    const auto seen = KeyEvents(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, KeyPress);
    EXPECT_EQ(seen[0].keysym, static_cast<KeySym>(XK_Next));
    EXPECT_EQ(seen[1].type, KeyRelease);
    EXPECT_EQ(seen[1].keysym, static_cast<KeySym>(XK_Next));
    EXPECT_EQ(seen[2].type, KeyPress);
    EXPECT_EQ(seen[2].keysym, static_cast<KeySym>(XK_Prior));
    EXPECT_EQ(seen[3].type, KeyRelease);
    EXPECT_EQ(seen[3].keysym, static_cast<KeySym>(XK_Prior));
    EXPECT_TRUE(NothingMoreArrives());
}

// Control pressed before L and released after it must show ControlMask on both L events, and the
// upper-case virtual key 'L' must arrive as XK_l without ShiftMask.
TEST_F(InputInjectorTest, ControlLetterCarriesTheControlModifier)
{
    Send(InputKind::KeyDown, VKEY_CONTROL);
    Send(InputKind::KeyDown, 'L');
    Send(InputKind::KeyUp, 'L');
    Send(InputKind::KeyUp, VKEY_CONTROL);

    const auto seen = KeyEvents(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].type, KeyPress);
    EXPECT_EQ(seen[0].keysym, static_cast<KeySym>(XK_Control_L));
    EXPECT_EQ(seen[1].type, KeyPress);
    EXPECT_EQ(seen[1].keysym, static_cast<KeySym>(XK_l));
    EXPECT_TRUE(seen[1].state & ControlMask);
    EXPECT_FALSE(seen[1].state & ShiftMask) << "a letter must arrive unshifted";
    EXPECT_EQ(seen[2].type, KeyRelease);
    EXPECT_EQ(seen[2].keysym, static_cast<KeySym>(XK_l));
    EXPECT_TRUE(seen[2].state & ControlMask);
    EXPECT_EQ(seen[3].type, KeyRelease);
    EXPECT_EQ(seen[3].keysym, static_cast<KeySym>(XK_Control_L));
}

// All pairs are sent first and read afterwards, so event 2i is the press and 2i+1 the release of
// case i; 0x2D is the virtual key given for Insert.
TEST_F(InputInjectorTest, EveryMappedKeyArrivesAsItsKeysym)
{
    struct Case {
        std::uint16_t vk;
        KeySym keysym;
    };
    const std::vector<Case> cases = {
        {VKEY_SHIFT, XK_Shift_L},   {VKEY_MENU, XK_Alt_L},       {VKEY_ESCAPE, XK_Escape},
        {VKEY_RETURN, XK_Return},   {VKEY_SPACE, XK_space},      {VKEY_TAB, XK_Tab},
        {VKEY_BACK, XK_BackSpace},  {VKEY_DELETE, XK_Delete},    {0x2D, XK_Insert},
        {VKEY_HOME, XK_Home},       {VKEY_END, XK_End},          {VKEY_LEFT, XK_Left},
        {VKEY_UP, XK_Up},           {VKEY_RIGHT, XK_Right},      {VKEY_DOWN, XK_Down},
        {VKEY_F1, XK_F1},           {VKEY_F12, XK_F12},          {'A', XK_a},
        {'Z', XK_z},                {'0', XK_0},                 {'9', XK_9},
    };
    for (const Case& c : cases) {
        Send(InputKind::KeyDown, c.vk);
        Send(InputKind::KeyUp, c.vk);
    }
    const auto seen = KeyEvents(cases.size() * 2);
    ASSERT_EQ(seen.size(), cases.size() * 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("virtual key 0x" + std::to_string(cases[i].vk));
        EXPECT_EQ(seen[2 * i].type, KeyPress);
        EXPECT_EQ(seen[2 * i].keysym, cases[i].keysym);
        EXPECT_EQ(seen[2 * i + 1].type, KeyRelease);
        EXPECT_EQ(seen[2 * i + 1].keysym, cases[i].keysym);
    }
}

// The two unmapped codes must produce no event, and a KeyDown of 0x07 with no KeyUp must not
// disturb the Next pair that follows.
TEST_F(InputInjectorTest, UnknownKeysAreDroppedWithoutDisturbingTheRest)
{
    Send(InputKind::KeyDown, 0xFF);  // no such virtual key
    Send(InputKind::KeyUp, 0xFF);
    Send(InputKind::KeyDown, 0x07);  // undefined code
    Send(InputKind::KeyDown, VKEY_NEXT);
    Send(InputKind::KeyUp, VKEY_NEXT);

    const auto seen = KeyEvents(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, KeyPress);
    EXPECT_EQ(seen[0].keysym, static_cast<KeySym>(XK_Next));
    EXPECT_EQ(seen[1].type, KeyRelease);
    EXPECT_TRUE(NothingMoreArrives());
}

// Saves the server's pointer button mapping on construction and restores it on destruction, so a
// test that fails after changing it leaves later tests with the mapping it found.
class PointerMappingGuard {
public:
    explicit PointerMappingGuard(Display* display) : display_(display)
    {
        unsigned char map[256];
        // XGetPointerMapping returns how many entries the server has, and only those are kept.
        const int n = XGetPointerMapping(display_, map, sizeof map);
        saved_.assign(map, map + n);
    }
    ~PointerMappingGuard()
    {
        // Nothing is written back when the server reported no mapping.
        if (!saved_.empty())
            XSetPointerMapping(display_, saved_.data(), static_cast<int>(saved_.size()));
        XSync(display_, False);
    }
    const std::vector<unsigned char>& Saved() const { return saved_; }

private:
    Display* display_;
    std::vector<unsigned char> saved_;
};

// Puts the pointer at kPointerX, kPointerY inside the test window and records its root position,
// so clicks can be checked both for where they land and for not moving the pointer.
class InputInjectorClickTest : public InputInjectorTest {
protected:
    void SetUp() override
    {
        InputInjectorTest::SetUp();
        if (HasFatalFailure())
            return;
        // With src None, XWarpPointer moves to these coordinates relative to window_ wherever the
        // pointer was.
        XWarpPointer(display_, None, window_, 0, 0, 0, 0, kPointerX, kPointerY);
        XSync(display_, False);
        RootPointer(rootX_, rootY_);
        // For example 100 + 123 = 223 and 80 + 77 = 157 in root coordinates.
        ASSERT_EQ(rootX_, kWinX + kPointerX);
        ASSERT_EQ(rootY_, kWinY + kPointerY);
    }

    void RootPointer(int& x, int& y)
    {
        Window root, child;
        int wx, wy;
        unsigned mask;
        XQueryPointer(display_, display_.Root(), &root, &child, &x, &y, &wx, &wy, &mask);
    }

    // Clicks through the injector and checks what the window got.
    void ClickAndExpectPrimaryAtPointer()
    {
        Send(InputKind::LeftButtonDown);
        Send(InputKind::LeftButtonUp);

        XEvent press, release;
        ASSERT_TRUE(WaitForType(display_, press, ButtonPress, window_)) << "no ButtonPress";
        ASSERT_TRUE(WaitForType(display_, release, ButtonRelease, window_)) << "no ButtonRelease";
        // xbutton.button is the logical button after the server's mapping, so under a changed
        // mapping the injector must press whichever physical button maps to 1.
        EXPECT_EQ(press.xbutton.button, 1u);
        EXPECT_EQ(release.xbutton.button, 1u);
        // Event x and y are relative to the window, so they must equal the warp target.
        EXPECT_EQ(press.xbutton.x, kPointerX);
        EXPECT_EQ(press.xbutton.y, kPointerY);
        EXPECT_EQ(release.xbutton.x, kPointerX);
        EXPECT_EQ(release.xbutton.y, kPointerY);

        int x = -1, y = -1;
        RootPointer(x, y);
        EXPECT_EQ(x, rootX_) << "the pointer moved";
        EXPECT_EQ(y, rootY_) << "the pointer moved";
        EXPECT_TRUE(NothingMoreArrives());
    }

    static constexpr int kPointerX = 123, kPointerY = 77;
    int rootX_ = 0, rootY_ = 0;
};

TEST_F(InputInjectorClickTest, ClickLandsAtThePointerWithoutMovingIt)
{
    ClickAndExpectPrimaryAtPointer();
}

// Exchanges the logical buttons of physical buttons 1 and 3; a click must still reach the window
// as button 1.
TEST_F(InputInjectorClickTest, LeftHandedMappingStillGivesThePrimaryButton)
{
    PointerMappingGuard guard(display_);
    std::vector<unsigned char> swapped = guard.Saved();
    // A mapping with fewer than three entries has no third button to exchange.
    ASSERT_GE(swapped.size(), 3u);
    std::swap(swapped[0], swapped[2]);
    // XSetPointerMapping answers MappingBusy instead while any button is held down.
    ASSERT_EQ(XSetPointerMapping(display_, swapped.data(), static_cast<int>(swapped.size())), MappingSuccess);
    XSync(display_, False);

    ClickAndExpectPrimaryAtPointer();

    // Back to right-handed while the injector lives: it must follow.
    ASSERT_EQ(XSetPointerMapping(display_, guard.Saved().data(), static_cast<int>(guard.Saved().size())),
              MappingSuccess);
    XSync(display_, False);
    // A second click after restoring checks that the injector reads the current mapping rather
    // than keeping the one it saw before.
    ClickAndExpectPrimaryAtPointer();
}

}  // namespace
}  // namespace orvantis
