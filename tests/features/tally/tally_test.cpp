// The shape of a feature, end to end: the reducer under the test store, the view model's
// values by state, and the QML view bound to the view model, clicked and pictured offscreen.
#include "support/test_store.h"
#include "support/test_support.h"
#include "support/quick_input.h"
#include "tally_feature.h"
#include "tally_view_model.h"

#include "shared/halvo_log.h"

#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;
using namespace halvo::test;
using T = TallyFeature;

TEST(TallyFeature, CountsUpToTheLimitAndFollowsALoweredLimit)
{
    TestStore<T> store({});
    store.send(T::SetNote{QStringLiteral("lunch")}, [](auto& s) { s.note = QStringLiteral("lunch"); });
    for (int i = 1; i <= 3; ++i)
        store.send(T::Increment{}, [i](auto& s) { s.count = i; });
    // At 3 of 3 the increment falls through the limit check, so no state change is described here.
    store.send(T::Increment{});
    store.send(T::Limit{LimitFeature::Lower{}}, [](auto& s) {
        s.limit.limit = 2;
        s.count = 2;
    });
    // Raising the limit does not bring the count back: it stays at the 2 that the lowered limit
    // left.
    store.send(T::Limit{LimitFeature::Raise{}}, [](auto& s) { s.limit.limit = 3; });
    store.send(T::Decrement{}, [](auto& s) { s.count = 1; });
}

TEST(TallyViewModel, ShowsTheStateItIsGiven)
{
    // The rows cover the singular "1 tap", a count at the limit, and a limit of 0, where count and
    // limit are both at their floor and all three buttons must be off.
    const struct {
        int count;
        int limit;
        const char* countText;
        bool canIncrement;
        bool canDecrement;
        const char* limitText;
        bool canLower;
    } cases[] = {
        {0, 3, "0 taps", true, false, "Limit 3", true},
        {1, 3, "1 tap", true, true, "Limit 3", true},
        {3, 3, "3 taps", false, true, "Limit 3", true},
        {0, 0, "0 taps", false, false, "Limit 0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.countText);
        // The store starts in the row's state and no action is sent, so the view model has to hold
        // the right values as soon as it is built.
        Store<T> store({c.count, {}, {c.limit}}, Dependencies::testing());
        TallyViewModel model(store);
        EXPECT_EQ(model.countText(), QString::fromUtf8(c.countText));
        EXPECT_EQ(model.canIncrement(), c.canIncrement);
        EXPECT_EQ(model.canDecrement(), c.canDecrement);
        EXPECT_EQ(model.limit()->limitText(), QString::fromUtf8(c.limitText));
        EXPECT_EQ(model.limit()->canLower(), c.canLower);
    }
}

// Loads the real QML view over a live store and view model in a window. A click travels from the
// QML item through the view model to the reducer, and the new state comes back as bound text.
class TallyView : public ::testing::Test {
protected:
    // A constructor cannot use the fatal ASSERT macros, so a failed load is recorded and leaves
    // view null. Each test has to check view before it uses it.
    TallyView() : store({}, Dependencies::testing()), model(store)
    {
        store.observe([this](const T::State&) { ++reductions; });
        // Qt 6.4 does not look for modules under their resource root by itself.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Halvo.Features.Tally\nTallyView { }", QUrl(QStringLiteral("qrc:/tally_test.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // The view model is passed as an initial property, so the view's bindings already find it
        // when they are first evaluated.
        view.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&model)}})));
        EXPECT_TRUE(view) << component.errorString().toStdString();
        if (!view)
            return;
        window.resize(static_cast<int>(view->implicitWidth()), static_cast<int>(view->implicitHeight()));
        view->setSize(window.size());
        // This sets the visual parent only. The item is still owned by the unique_ptr.
        view->setParentItem(window.contentItem());
        window.show();
        render();
    }
    // The body runs before any member is destroyed, so it judges the messages from loading the
    // view to the end of the test, not those of the teardown.
    ~TallyView() override { EXPECT_EQ(capture.messages(), QStringList()) << "the view runs without warnings"; }

    QImage render()
    {
        // The first grab forces a frame, the drain lets the events it queued run, and the second
        // grab pictures the settled view.
        window.grabWindow();
        drainEvents();
        return window.grabWindow();
    }
    // Finds the item by its QML objectName. A missing item ends this helper but not the calling
    // test, whose next expectation then fails as well.
    void click(const char* name)
    {
        auto* item = view->findChild<QQuickItem*>(QLatin1String(name));
        ASSERT_TRUE(item) << name;
        test::clickMiddle(window, *item);
        drainEvents();
    }
    // Returns an empty string for a missing item, so a comparison with any expected text fails
    // instead of crashing.
    QString text(const char* name) const
    {
        auto* item = view->findChild<QQuickItem*>(QLatin1String(name));
        return item ? item->property("text").toString() : QString();
    }
    static void save(const QImage& image, const char* name)
    {
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(image.save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    }

    // Declared first, so it already listens while the members below are built. Members are
    // destroyed in reverse order: the view goes before the window and engine, and the model before
    // the store it reads.
    LogCapture capture;
    Store<T> store;
    TallyViewModel model;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
    int reductions = 0;
};

TEST_F(TallyView, AClickReachesTheReducerOnceAndTheViewFollowsTheState)
{
    ASSERT_TRUE(view);
    EXPECT_EQ(text("countText"), QStringLiteral("0 taps"));
    EXPECT_EQ(text("limitText"), QStringLiteral("Limit 3"));
    save(render(), "tally_start");

    click("increment");
    EXPECT_EQ(reductions, 1);
    EXPECT_EQ(store.state().count, 1);
    EXPECT_EQ(text("countText"), QStringLiteral("1 tap"));

    click("raiseLimit");
    EXPECT_EQ(reductions, 2);
    EXPECT_EQ(store.state().limit.limit, 4) << "the child's send reaches the parent's reducer";
    EXPECT_EQ(text("limitText"), QStringLiteral("Limit 4"));

    // State changed elsewhere reaches the view too.
    for (int i = 0; i < 3; ++i)
        store.send(T::Increment{});
    // One click and three direct sends make 4, which equals the limit raised from 3 to 4, so the
    // increment button must now be disabled.
    EXPECT_EQ(text("countText"), QStringLiteral("4 taps"));
    EXPECT_FALSE(view->findChild<QQuickItem*>(QStringLiteral("increment"))->isEnabled());
    click("increment");
    // Two clicks and three direct sends make 5. The click on the disabled button must not add a
    // sixth.
    EXPECT_EQ(reductions, 5) << "a disabled button sends nothing";
    save(render(), "tally_at_limit");
}
