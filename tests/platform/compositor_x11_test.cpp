// The display layers on a real X server: a private Xvfb, which has no compositing manager (the
// test plays one by owning the "_NET_WM_CM_S0" selection from a connection of its own) and no
// direct rendering.
#include "platform/compositor.h"
#include "platform/display_rendering.h"
#include "support/private_display.h"

#include <QGuiApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace halvo;

namespace {

// A compositing manager as X11 knows one: a client owning the screen's selection. It quits when
// its connection closes.
class StandInManager {
public:
    StandInManager()
    {
        connection_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t window = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_WM_CM_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name),
                                                              nullptr);
        xcb_set_selection_owner(connection_, window, atom->atom, XCB_CURRENT_TIME);
        // A round trip: the server has taken the selection when this returns.
        std::free(xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr));
        std::free(atom);
    }
    ~StandInManager() { quit(); }
    void quit()
    {
        if (connection_)
            xcb_disconnect(connection_);
        connection_ = nullptr;
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

// What the compositor told, in order, waited for as the X server sends it.
class Changes {
public:
    explicit Changes(Compositor& compositor)
    {
        QObject::connect(&compositor, &Compositor::compositedChanged, &loop_, [this](bool composited) {
            told_.push_back(composited);
            loop_.quit();
        });
    }
    // The next change told, or nothing within ten seconds.
    std::optional<bool> next()
    {
        if (told_.empty()) {
            QTimer::singleShot(10000, &loop_, &QEventLoop::quit);
            loop_.exec();
        }
        if (told_.empty())
            return std::nullopt;
        const bool first = told_.front();
        told_.erase(told_.begin());
        return first;
    }

private:
    QEventLoop loop_;
    std::vector<bool> told_;
};

} // namespace

TEST(X11Compositor, FollowsTheCompositingManager)
{
    const auto compositor = Compositor::live();
    EXPECT_FALSE(compositor->isComposited()) << "a bare X server draws no transparency";
    Changes changes(*compositor);

    StandInManager manager;
    EXPECT_EQ(changes.next(), std::optional<bool>(true)) << "told of a manager that starts";
    EXPECT_TRUE(compositor->isComposited());

    // One that was already there is read at start.
    EXPECT_TRUE(Compositor::live()->isComposited());

    manager.quit();
    EXPECT_EQ(changes.next(), std::optional<bool>(false)) << "told of a manager that goes";
    EXPECT_FALSE(compositor->isComposited());
}

// Xvfb has no direct rendering: its OpenGL is drawn by the CPU.
TEST(X11DisplayRendering, XvfbRendersWithoutHardware)
{
    EXPECT_FALSE(DisplayRendering::isDirect());
}

int main(int argc, char** argv)
{
    // The display first: the application connects to it as it starts.
    test::PrivateDisplay display;
    if (!display.isValid()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
