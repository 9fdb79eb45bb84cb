// The panel's analytics cards and the analytics block, rendered offscreen in each state for
// review, with the figures they show.
#include "design/design_system.h"
#include "design/motion.h"
#include "design/virtual_animation_driver.h"
#include "features/analytics/analytics_block_model.h"
#include "features/analytics/analytics_card_models.h"
#include "features/analytics/analytics_growth.h"
#include "features/analytics/analytics_view_model.h"
#include "services/metrics/connection_metrics_client.h"
#include "features/analytics/hold_to_read.h"
#include "store/clock.h"
#include "features/analytics/analytics_model.h"
#include "shared/halvo_log.h"
#include "support/test_support.h"
#include "support/quick_input.h"

#include <QAccessible>
#include <QDir>
#include <QKeyEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace halvo;
using namespace halvo::test;

namespace {

const QDateTime t0(QDate(2026, 3, 1), QTime(0, 0), QTimeZone::utc());

// Builds the same snapshot for the same arguments. The totals have to agree with the parts, so
// they are summed as the buckets are made, and the baseline, which stands for what came before the
// first bar, is added at the end. Without traffic the optional total stays unset, which the chart
// card shows as No data.
AnalyticsSnapshot sample(int bars, bool traffic, bool red, int days = 60)
{
    AnalyticsSnapshot s = AnalyticsSnapshot::empty();
    s.since = t0;
    s.bucketWidth = 3600;
    s.baseline.protectedSeconds = 20000;
    if (traffic) {
        // The optional needs a value before the loop adds to it through the dereference; doing
        // that to an unset one is undefined.
        s.trafficBytes = 0;
        s.baseline.trafficBytes = 300'000'000;
    }
    for (int i = 0; i < bars; ++i) {
        // Seconds run from 600 to 3599, so a bar never holds more than its hour. For i = 5: 600 +
        // 4985 % 3000 = 2585 s, 20'000'000 + 39'595'000 bytes, and, with red, 5 % 3 + 1 = 3, as 5
        // % 4 is 1.
        AnalyticsSnapshot::Bucket b{t0.addSecs(i * 3600), 600 + (i * 997) % 3000,
                                    traffic ? 20'000'000 + (i * 7'919'000) % 90'000'000 : 0, red && i % 4 == 1 ? i % 3 + 1 : 0};
        s.buckets.push_back(b);
        s.protectedSeconds += b.protectedSeconds;
        if (traffic)
            *s.trafficBytes += b.trafficBytes;
    }
    s.protectedSeconds += s.baseline.protectedSeconds;
    if (traffic)
        *s.trafficBytes += *s.baseline.trafficBytes;
    // Every fifth day is without protection, the first included, so zeros stand among the other
    // days: d = 5 gives 0, d = 12 gives 21324 % 20000 = 1324.
    for (int d = 0; d < days; ++d)
        s.days.push_back({t0.addDays(d), d % 5 == 0 ? 0 : (d * 1777) % 20000});
    return s;
}

// Gives each test an engine, a window and a log capture. show() creates an item with its snapshot,
// render() and save() take its picture, text() reads a label. Members are destroyed in reverse
// order, so the item goes before the window and the engine it lives in, and the capture outlasts
// them all.
class AnalyticsViews : public ::testing::Test {
protected:
    AnalyticsViews()
    {
        // Both calls come before the first component is created: the design system has to be in
        // the engine, and the import path is where the cards' QML module is looked up.
        DesignSystem::install(engine);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    // Runs before the members are destroyed, so warnings from tearing down the view count only if
    // a test or a derived fixture has already reset it.
    ~AnalyticsViews() override { EXPECT_EQ(capture.messages(), QStringList()) << "the views run without warnings"; }

    // Shows `type` in a window of `width`, with the snapshot given; returns the root item.
    QQuickItem* show(const char* type, const AnalyticsSnapshot& snapshot, double width = 340, QVariantMap properties = {})
    {
        QQmlComponent component(&engine);
        // A bare type name becomes an empty object; text that has a brace is taken as a whole
        // object with its own properties.
        const QByteArray body = QByteArray(type).contains('{') ? QByteArray(type) : QByteArray(type) + " { }";
        component.setData(QByteArray("import Halvo.Features.Analytics\n") + body, QUrl(QStringLiteral("qrc:/analytics_test.qml")));
        if (!component.isReady()) {
            // ASSERT cannot be used in a function that returns a value, so the failure is added by
            // hand and callers assert on the null.
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // As an initial property the snapshot is there when bindings are first evaluated. The
        // former view is deleted only once the new one has been created.
        properties.insert(QStringLiteral("snapshot"), QVariant::fromValue(AnalyticsSnapshotValue{snapshot}));
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        if (!view)
            return nullptr;
        // Room around the card for its shadow.
        window.resize(static_cast<int>(width) + 48, static_cast<int>(view->implicitHeight()) + 48);
        view->setParentItem(window.contentItem());
        view->setPosition(QPointF(24, 24));
        view->setWidth(width);
        view->setHeight(view->implicitHeight());
        window.setColor(QColor(0x20, 0x22, 0x28));
        window.show();
        return view.get();
    }
    QImage render()
    {
        // The first grab draws a frame, the drain lets whatever that frame set off take effect,
        // and the second grab shows the result.
        window.grabWindow();
        drainEvents();
        return window.grabWindow();
    }
    void save(const char* name)
    {
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(render().save(dir + QStringLiteral("/analytics_") + QLatin1String(name) + QStringLiteral(".png")));
    }
    QString text(const char* name) const
    {
        // Searches QObject children, so it does not reach Repeater delegates. A missing label
        // gives a text that fails the comparison instead of a null access.
        auto* item = view->findChild<QObject*>(QLatin1String(name));
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    LogCapture capture;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
};

} // namespace

TEST_F(AnalyticsViews, ChartCardStates)
{
    const struct {
        const char* name;
        AnalyticsSnapshot snapshot;
    } states[] = {
        {"chart_card_empty", AnalyticsSnapshot::empty()},
        {"chart_card_time_only", sample(7, false, false)},
        {"chart_card_traffic_only",
         [] {
             // The total, the baseline and the buckets each store protected time, so all three are
             // cleared to keep them in agreement.
             AnalyticsSnapshot s = sample(9, true, false);
             s.protectedSeconds = 0;
             s.baseline.protectedSeconds = 0;
             for (auto& b : s.buckets)
                 b.protectedSeconds = 0;
             return s;
         }()},
        {"chart_card_full_with_band", sample(26, true, true)},
        {"chart_card_saturated",
         [] {
             // With the last bucket at the 64-bit maximum, a plain sum over the buckets would
             // overflow, and so would adding anything to the totals.
             AnalyticsSnapshot s = sample(14, true, true);
             s.protectedSeconds = std::numeric_limits<std::int64_t>::max();
             s.trafficBytes = std::numeric_limits<std::int64_t>::max();
             s.buckets.back().trafficBytes = std::numeric_limits<std::int64_t>::max();
             s.buckets.back().red = std::numeric_limits<std::int64_t>::max();
             return s;
         }()},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        ASSERT_TRUE(show("MacChartCard", state.snapshot));
        save(state.name);
    }
}

TEST_F(AnalyticsViews, ChartCardFigures)
{
    auto* card = show("MacChartCard", AnalyticsSnapshot::empty());
    ASSERT_TRUE(card);
    auto* model = card->property("model").value<MacChartCardModel*>();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->protectedTimeText(), QStringLiteral("No data"));
    EXPECT_EQ(model->accessibleValue(), QStringLiteral("No data, Traffic, No data"));
    EXPECT_EQ(model->barHeights().size(), 12);
    ASSERT_EQ(model->axisLabels().size(), 1);
    EXPECT_EQ(model->axisLabels().front().toMap().value(QStringLiteral("centre")).toDouble(), 160);

    model->setSnapshot(sample(5, false, true));
    EXPECT_EQ(model->trafficText(), QStringLiteral("No data"));
    EXPECT_FALSE(model->hasTrafficLine());
    // Five bars fill slots 7 to 11 of the twelve. Among i = 0 to 4 only i = 1 meets sample()'s
    // test for red, i % 4 == 1, so the red bar stands in slot 7 + 1 = 8.
    const QVariantList heights = model->barHeights();
    EXPECT_EQ(heights.size(), 12);
    EXPECT_EQ(heights.at(6).toDouble(), 0) << "five bars stand in the rightmost slots";
    const QVariantList red = model->redHeights();
    EXPECT_EQ(red.at(8).toDouble(), 33) << "the only red bar is as tall as the band allows";
    const QVariantMap top = model->axisLabels().back().toMap();
    EXPECT_TRUE(top.value(QStringLiteral("hangs")).toBool());
    EXPECT_EQ(top.value(QStringLiteral("centre")).toDouble(), 0);
}

// The area under a line is full at its highest sample and clear at the plot's baseline, also
// when the plot sits below the item's top (the card's and the block's drawings keep room above).
TEST_F(AnalyticsViews, TheAreaFadesFromTheHighestSampleToTheBaseline)
{
    QQmlComponent component(&engine);
    // The line itself is transparent, so only the fill colours the pixels, and two equal samples
    // make it flat, so one column stands for the others.
    component.setData(R"(import Halvo.Features.Analytics
AnalyticsLinesItem {
    width: 200; height: 160; inset: 4; plotHeight: 100
    timeSamples: [0.6, 0.6]
    timeColor: "transparent"; timeFill: "#ff0000"
})",
                      QUrl(QStringLiteral("qrc:/analytics_lines_test.qml")));
    view.reset(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_TRUE(view) << component.errorString().toStdString();
    window.resize(200, 160);
    view->setParentItem(window.contentItem());
    window.setColor(QColor(0x20, 0x20, 0x20));
    window.show();
    const QImage image = render();
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(HALVO_PICTURES_DIR)));
    EXPECT_TRUE(image.save(QStringLiteral(HALVO_PICTURES_DIR "/analytics_area_fade.png")));
    // The plot spans y 56 to 156; the line lies at 96. Red over the dark ground, by depth below it.
    const struct {
        int y;
        int red;
    } samples[] = {{98, 247}, {126, 144}, {154, 39}};
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.y);
        // Image and item coordinates agree only at a device pixel ratio of 1.
        EXPECT_NEAR(QColor(image.pixel(100, sample.y)).red(), sample.red, 8);
    }
}

TEST_F(AnalyticsViews, SessionsCardStates)
{
    const auto counts = [](std::int64_t succeeded, std::int64_t failed, int days) {
        AnalyticsSnapshot s = sample(0, false, false, days);
        s.succeeded = succeeded;
        s.failed = failed;
        return s;
    };
    // A segment shows only when its count is above zero. In the last row the maximum plus 3 is
    // held at the maximum instead of wrapping.
    const struct {
        const char* name;
        AnalyticsSnapshot snapshot;
        const char* sessions;
        bool succeededSegment;
        bool failedSegment;
    } states[] = {
        {"sessions_card_no_attempts", counts(0, 0, 0), "0", false, false},
        {"sessions_card_successes_only", counts(12, 0, 20), "12", true, false},
        {"sessions_card_failures_only", counts(0, 5, 20), "5", false, true},
        {"sessions_card_both_few_days", counts(40, 9, 4), "49", true, true},
        {"sessions_card_both_many_days", counts(std::numeric_limits<std::int64_t>::max(), 3, 140), "9223372036854775807", true,
         true},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        ASSERT_TRUE(show("MacSessionsCard", state.snapshot));
        save(state.name);
        EXPECT_EQ(text("sessionsCount"), QString::fromLatin1(state.sessions));
        EXPECT_EQ(view->findChild<QQuickItem*>(QStringLiteral("succeededSegment"))->isVisible(), state.succeededSegment);
        EXPECT_EQ(view->findChild<QQuickItem*>(QStringLiteral("failedSegment"))->isVisible(), state.failedSegment);
    }
    // The view is still the last row's card, made with 140 days, yet its grid has 90 cells.
    auto* model = view->property("model").value<MacSessionsCardModel*>();
    EXPECT_EQ(model->cellOpacities().size(), 90);
    EXPECT_EQ(cellOpacity(0.6), 0.7);
}

namespace {

// The block with its waits on virtual time and its process-wide growth forgotten.
class AnalyticsBlockView : public AnalyticsViews {
protected:
    // Growth is remembered for the whole process, so an earlier test could leave the block grown.
    // The clocks are set here, before a test creates its block, because they are defaults for the
    // objects made with it.
    AnalyticsBlockView()
    {
        AnalyticsGrowth::resetProcess();
        AnalyticsGrowth::setDefaultClock(clock.clock());
        HoldToRead::setDefaultClock(clock.clock());
    }
    ~AnalyticsBlockView() override
    {
        // The view goes first: it is a member of the base and would otherwise outlive the clock,
        // which belongs to this class. The default clocks and the motion preference are
        // process-wide, so they are put back for later tests.
        view.reset();
        AnalyticsGrowth::setDefaultClock(std::nullopt);
        HoldToRead::setDefaultClock(std::nullopt);
        MotionPreference::instance().setReduceMotion(false);
    }
    QQuickItem* showBlock(const AnalyticsSnapshot& snapshot, bool live = false)
    {
        // The braces make show() take this as a whole object, whose taps property counts the
        // infoTapped signals. The live flag gives the block its info action.
        return show("AnalyticsBlock { property int taps: 0; onInfoTapped: taps++ }", snapshot, 360,
                    {{QStringLiteral("isLoaded"), true}, {QStringLiteral("hasInfoAction"), live}});
    }
    // These pointers come from the view at hand; after another showBlock() they have to be fetched
    // again.
    AnalyticsBlockModel* model() const { return view->property("model").value<AnalyticsBlockModel*>(); }
    AnalyticsGrowth* growth() const { return view->property("growth").value<AnalyticsGrowth*>(); }
    // Repeater delegates (the bars, and the plot's drawing) hang in the item tree, not under the
    // view as QObjects.
    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found)
    {
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name)
                found << child;
            collect(child, name, found);
        }
    }
    QList<QQuickItem*> items(const char* name) const
    {
        QList<QQuickItem*> found;
        collect(view.get(), QLatin1String(name), found);
        return found;
    }
    QQuickItem* item(const char* name) const
    {
        const auto found = items(name);
        return found.isEmpty() ? nullptr : found.first();
    }
    QList<QQuickItem*> bars() const { return items("bar"); }
    void mouse(QEvent::Type type, QPointF at)
    {
        // The button that changed is the left one in both cases, but on release it is no longer
        // among those held. The event goes to the window, which finds the item at that point, so
        // the position is in scene coordinates.
        QMouseEvent event(type, at, at, window.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }

    TestClock clock;
};

} // namespace

TEST_F(AnalyticsBlockView, EmptyCollapsedHalfGrownAndGrown)
{
    MotionPreference::instance().setReduceMotion(true);
    ASSERT_TRUE(showBlock(AnalyticsSnapshot::empty()));
    EXPECT_TRUE(model()->isEmpty());
    EXPECT_EQ(text("sessionsCount"), QStringLiteral("No data"));
    EXPECT_EQ(bars().size(), 26) << "the placeholder chart";
    save("block_empty");

    MotionPreference::instance().setReduceMotion(false);
    ASSERT_TRUE(showBlock(sample(18, true, true)));
    EXPECT_FALSE(growth()->isGrown()) << "collapsed until the first frame is out";
    save("block_collapsed");
    // The halfway state is set by hand, on the bars and the line mask separately, instead of
    // stopping an animation midway. The next showBlock() replaces this view.
    for (auto* bar : bars())
        bar->setProperty("grow", 0.5);
    item("lineMask")->setWidth(150);
    save("block_half_grown");

    MotionPreference::instance().setReduceMotion(true);
    ASSERT_TRUE(showBlock(sample(18, true, true)));
    EXPECT_TRUE(growth()->isGrown());
    for (auto* bar : bars())
        EXPECT_EQ(bar->property("grow").toDouble(), 1);
    save("block_grown");
}

TEST_F(AnalyticsBlockView, HoldReadsTheBarUnderTheFingerAndTheCardFlipsAtTheRightEdge)
{
    MotionPreference::instance().setReduceMotion(true);
    ASSERT_TRUE(showBlock(sample(18, true, true), true));
    auto* plot = view->findChild<QQuickItem*>(QStringLiteral("plot"));
    ASSERT_TRUE(plot);
    // Four pixels from the right edge lies in the last of the 18 bars, index 17.
    const QPointF near = plot->mapToScene(QPointF(plot->width() - 4, 60));
    mouse(QEvent::MouseButtonPress, near);
    EXPECT_EQ(model()->selection(), -1) << "nothing reads before the hold";
    // The hold is timed on the test clock: 200 ms are enough for it, and the drain delivers what
    // became due.
    clock.advance(std::chrono::milliseconds(200));
    test::drainEvents();
    EXPECT_EQ(model()->selection(), 17);
    auto* card = item("readingCard");
    ASSERT_TRUE(card->isVisible());
    EXPECT_LT(card->x() + card->width(), plot->width()) << "the card flips to the left of the rule";
    EXPECT_TRUE(model()->chartSpoken().contains(QStringLiteral("Kill Switch")) || !model()->chartSpoken().isEmpty());
    save("block_reading_near_right_edge");
    mouse(QEvent::MouseButtonRelease, near);
    EXPECT_EQ(model()->selection(), -1);
    EXPECT_FALSE(card->isVisible());

    // The live block's line under the grid opens the information.
    auto* info = view->findChild<QQuickItem*>(QStringLiteral("infoButton"));
    const QPointF at = info->mapToScene(QPointF(info->width() / 2, info->height() / 2));
    mouse(QEvent::MouseButtonPress, at);
    mouse(QEvent::MouseButtonRelease, at);
    EXPECT_EQ(view->property("taps").toInt(), 1);
}

// A screen reader hears the chart's name, its value (the reading once a bar is chosen) and how to
// read the bars; its increase and decrease actions, like the arrow keys, step through them.
TEST_F(AnalyticsBlockView, TheChartTellsHowToReadItsBarsAndStepsThroughThem)
{
    MotionPreference::instance().setReduceMotion(true);
    ASSERT_TRUE(showBlock(sample(18, true, true)));
    auto* plot = view->findChild<QQuickItem*>(QStringLiteral("plot"));
    ASSERT_TRUE(plot);
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(plot);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->role(), QAccessible::Chart);
    EXPECT_EQ(chart->text(QAccessible::Name), QStringLiteral("Chart"));
    EXPECT_EQ(chart->text(QAccessible::Description), QStringLiteral("Press the up or down arrow key to read the bars one by one"));
    const QString whole = chart->text(QAccessible::Value);
    EXPECT_FALSE(whole.isEmpty());
    QAccessibleActionInterface* actions = chart->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(model()->selection(), 0) << "from none, the first bar";
    EXPECT_NE(chart->text(QAccessible::Value), whole) << "the reading of that bar";
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(model()->selection(), 0) << "held at the first bar";
    // Sent straight to the plot, so the test does not depend on which item has the focus.
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &up);
    EXPECT_EQ(model()->selection(), 1);

    // An empty chart has nothing to read: no hint and no actions.
    ASSERT_TRUE(showBlock(AnalyticsSnapshot::empty()));
    // The old interface belonged to the plot of the view just replaced, so it has to be asked for
    // again.
    chart = QAccessible::queryAccessibleInterface(view->findChild<QQuickItem*>(QStringLiteral("plot")));
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->text(QAccessible::Value), QStringLiteral("No data"));
    EXPECT_EQ(chart->text(QAccessible::Description), QString());
    EXPECT_TRUE(chart->actionInterface()->actionNames().isEmpty());
}

// A new leader's area fades in over 0.26 s while the block shows; hidden, or under reduce motion,
// it switches at once.
TEST_F(AnalyticsBlockView, TheLeadersAreaFadesInOnlyWhileShown)
{
    // Installed before the block exists, so that its animations run on virtual time and move by
    // advanceBy().
    VirtualAnimationDriver driver;
    driver.install();
    // Protected time ends higher without the traffic before the bars; traffic ends higher when
    // no time was protected.
    const AnalyticsSnapshot timeLeads = [] {
        // The baseline is taken off the total before it is set to zero; the other way round the
        // subtraction would take off nothing.
        AnalyticsSnapshot s = sample(18, true, false);
        *s.trafficBytes -= *s.baseline.trafficBytes;
        s.baseline.trafficBytes = 0;
        return s;
    }();
    const AnalyticsSnapshot trafficLeads = [] {
        AnalyticsSnapshot s = sample(18, true, false);
        for (auto& b : s.buckets)
            b.protectedSeconds = 0;
        s.baseline.protectedSeconds = 0;
        s.protectedSeconds = 0;
        return s;
    }();
    // Grown at once, so that the lines show and no animation has run yet.
    MotionPreference::instance().setReduceMotion(true);
    ASSERT_TRUE(showBlock(timeLeads));
    render();
    ASSERT_TRUE(growth()->isGrown());
    MotionPreference::instance().setReduceMotion(false);
    // One pointer serves the whole test because both snapshots are non-empty, so the plot is not
    // rebuilt.
    auto* lines = item("lines");
    ASSERT_TRUE(lines);
    const auto fill = [&] { return lines->property("trafficFillOpacity").toDouble(); };
    // Changes the snapshot of the living view; a new block would start with its leader in place
    // and have nothing to fade from.
    const auto lead = [&](const AnalyticsSnapshot& s) {
        view->setProperty("snapshot", QVariant::fromValue(AnalyticsSnapshotValue{s}));
        drainEvents();
    };
    ASSERT_FALSE(model()->trafficLeads());
    EXPECT_EQ(fill(), 0);

    lead(trafficLeads);
    ASSERT_TRUE(model()->trafficLeads());
    EXPECT_EQ(fill(), 0) << "the fade starts from the old leader";
    // 128 of 260 ms is about halfway, and the wide bounds leave room for an easing curve. With the
    // next 160 ms the total is 288, past the end.
    driver.advanceBy(128);
    EXPECT_GT(fill(), 0.2);
    EXPECT_LT(fill(), 0.8);
    save("block_leader_fading");
    driver.advanceBy(160);
    EXPECT_EQ(fill(), 1);

    // The driver is not advanced after the change made while hidden, so a fill of 0 right away
    // means that it jumped.
    window.hide();
    drainEvents();
    lead(timeLeads);
    EXPECT_EQ(fill(), 0) << "nothing animates while hidden";
    window.show();
    drainEvents();

    MotionPreference::instance().setReduceMotion(true);
    lead(trafficLeads);
    EXPECT_EQ(fill(), 1) << "none under reduce motion";
    // The view and its animations go while the driver is still in place.
    view.reset();
    driver.uninstall();
}

// Turning empty or non-empty builds the plot afresh, drawn at once; a change that stays
// non-empty moves the lines from where they were drawn.
TEST_F(AnalyticsBlockView, TurningEmptyOrNotRebuildsThePlotInsteadOfAnimating)
{
    VirtualAnimationDriver driver;
    driver.install();
    MotionPreference::instance().setReduceMotion(true);
    ASSERT_TRUE(showBlock(sample(18, true, true)));
    render();
    ASSERT_TRUE(growth()->isGrown());
    MotionPreference::instance().setReduceMotion(false);
    // Deferred deletions can stay pending when events are processed outside a running event loop,
    // so they are sent explicitly; otherwise the old drawing could seem to survive.
    const auto load = [&](const AnalyticsSnapshot& s) {
        view->setProperty("snapshot", QVariant::fromValue(AnalyticsSnapshotValue{s}));
        drainEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    const auto progress = [&] { return item("lines")->property("progress").toDouble(); };

    // Turns null when the item is destroyed, which tells a rebuilt plot from a reused one.
    QPointer<QQuickItem> drawn = item("lines");
    load(sample(12, true, true));
    EXPECT_EQ(item("lines"), drawn.data());
    EXPECT_EQ(progress(), 0) << "non-empty to non-empty moves";
    driver.advanceBy(2000);
    EXPECT_EQ(progress(), 1);

    struct Flip {
        const char* name;
        AnalyticsSnapshot snapshot;
    };
    // The order matters: the view is full at this point, so each entry crosses between empty and
    // non-empty.
    const Flip flips[] = {{"block_turned_empty", AnalyticsSnapshot::empty()}, {"block_turned_full", sample(18, true, true)}};
    for (const auto& flip : flips) {
        SCOPED_TRACE(flip.name);
        load(flip.snapshot);
        EXPECT_TRUE(drawn.isNull()) << "the old drawing is gone";
        drawn = item("lines");
        ASSERT_TRUE(drawn);
        EXPECT_EQ(progress(), 1);
        EXPECT_EQ(drawn->property("trafficFillOpacity").toDouble(), model()->trafficLeads() ? 1 : 0);
        // The new key's growth plays as usual.
        clock.advance(std::chrono::seconds(2));
        // The wait on the test clock has to end first, so that the driver has a growth animation
        // to play.
        drainEvents();
        driver.advanceBy(3000);
        EXPECT_TRUE(growth()->isGrown());
        save(flip.name);
    }
    view.reset();
    driver.uninstall();
}

TEST_F(AnalyticsViews, InfoSheetErasesOnlyAfterTheConfirmation)
{
    auto resets = std::make_shared<int>(0);
    Dependencies deps = Dependencies::testing();
    ConnectionMetricsClient client = ConnectionMetricsClient::placeholder();
    client.resetStatistics = [resets]() -> QCoro::Task<void> {
        ++*resets;
        co_return;
    };
    // Returning the empty snapshot tells a reload from the sample sent below, which does not come
    // from the client.
    client.analytics = []() -> QCoro::Task<AnalyticsSnapshot> { co_return AnalyticsSnapshot::empty(); };
    deps.set(client);
    Store<AnalyticsFeature> store({}, deps);
    AnalyticsViewModel viewModel(store);
    store.send(AnalyticsFeature::SnapshotLoaded{sample(4, true, false)});
    store.send(AnalyticsFeature::InfoTapped{});

    QQmlComponent component(&engine);
    component.setData("import Halvo.Features.Analytics\nAnalyticsInfoSheet { }", QUrl(QStringLiteral("qrc:/analytics_sheet.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    view.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(&viewModel)}})));
    ASSERT_TRUE(view);
    window.resize(360, static_cast<int>(view->implicitHeight()) + 120);
    view->setParentItem(window.contentItem());
    view->setSize(window.size());
    window.show();
    save("info_sheet");

    // An ASSERT in here leaves only the lambda, so the test goes on after a missing button.
    const auto click = [&](const char* name) {
        auto* item = view->findChild<QQuickItem*>(QLatin1String(name));
        ASSERT_TRUE(item) << name;
        test::clickMiddle(window, *item);
        test::drainEvents();
    };
    click("resetButton");
    EXPECT_TRUE(store.state().isPresentingResetConfirm);
    save("info_sheet_confirmation");
    click("cancelReset");
    EXPECT_FALSE(store.state().isPresentingResetConfirm);
    EXPECT_EQ(*resets, 0);

    click("resetButton");
    click("confirmReset");
    // The erase and the reload after it are coroutines, so pending events get another turn before
    // the checks.
    test::drainEvents();
    EXPECT_EQ(*resets, 1);
    EXPECT_EQ(store.state().snapshot, AnalyticsSnapshot::empty()) << "the erase reloads the snapshot";
    EXPECT_FALSE(view->findChild<QQuickItem*>(QStringLiteral("resetButton"))->isEnabled()) << "nothing left to erase";
    view.reset(); // before the view model it binds to
}
