// The drawing pieces of Home: the route diagram's running rule and re-routes, its idleness, and
// every state pictured offscreen (software backend, virtual animations, fixed time and randomness).
#include "design/virtual_animation_driver.h"
#include "features/home/home_feature.h"
#include "design/home_surface.h"
#include "features/home/route_links_item.h"
#include "features/network_status/rolling_text_model.h"
#include "support/test_support.h"

#include "design/design_system.h"
#include "design/motion.h"
#include "shared/halvo_log.h"
#include "shared/seconds_date.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace halvo;
using namespace std::chrono_literals;
using Variant = RouteDiagramView::Variant;

namespace {

// A fixed wall clock that tests move by hand.
struct FixedDate {
    // Counted from the reference date. The Date made below reads this on each call, so adding to
    // it moves the time for an item that already holds that Date.
    double seconds = 800000000.0;
    Date date()
    {
        return Date{[this] { return SecondsDate::fromReferenceSeconds(seconds).toDateTime(); }};
    }
};

} // namespace

// Goes through all four combinations, each on a fresh item, so neither condition can be enough by
// itself.
TEST(RouteLinksItem, RunsOnlyWhenAppearedInAnActiveScene)
{
    for (const bool appeared : {false, true}) {
        for (const bool active : {false, true}) {
            RouteLinksItem item;
            item.setAppeared(appeared);
            item.setSceneActive(active);
            EXPECT_EQ(item.isRunning(), appeared && active);
        }
    }
}

// Takes one item through its life, and each step starts from the variant the step before left, so
// the order counts. The numbers map to Default (0), Smart (1) and Manual (2).
TEST(RouteLinksItem, ReroutesOnlyWhileRunningWithMotion)
{
    FixedDate clock;
    RouteLinksItem item;
    item.setDate(clock.date());
    item.setVariant(1); // the first display does not animate
    EXPECT_FALSE(item.reroute());
    EXPECT_EQ(item.drawnShares(clock.seconds), RouteDiagramView::shares(Variant::Smart));

    item.setVariant(2); // not running: the new shares show at once
    EXPECT_FALSE(item.reroute());

    // Both conditions have to hold before the variant changes; a change made while stopped shows
    // at once and starts no re-route.
    item.setAppeared(true);
    item.setSceneActive(true);
    item.setVariant(0);
    ASSERT_TRUE(item.reroute());
    // At the moment of the change the old shares are still drawn, and 0.7 seconds later the new
    // ones are reached exactly. The time is passed in, so the clock itself does not move.
    EXPECT_EQ(item.drawnShares(clock.seconds), RouteDiagramView::shares(Variant::Manual));
    EXPECT_EQ(item.drawnShares(clock.seconds + 0.7), RouteDiagramView::shares(Variant::Default));
    // Paused: the target shares without the re-route.
    item.setSceneActive(false);
    EXPECT_EQ(item.drawnShares(clock.seconds), RouteDiagramView::shares(Variant::Default));
    item.setSceneActive(true);

    // The item is running again here, so it is reduce motion alone that prevents the re-route. The
    // frame time then stands at one fixed value.
    item.setReduceMotion(true);
    item.setVariant(1);
    EXPECT_FALSE(item.reroute());
    EXPECT_EQ(item.frameTime(), RouteLinksItem::stillTime);
}

// A display faster than 60 Hz (or one that sends frames in bursts) asks for a drawing only when a
// new 1/60-second slot of the running clock begins, or is a hair away; a frame well inside the
// slot already drawn asks for nothing. A clock started again counts from 0.
TEST(RouteLinksItem, DrawsAtMostOncePerSixtiethOfASecond)
{
    // Times the 60 make slot numbers: 0.0166 gives 0.996, near enough to open slot 1, so 0.0167
    // (1.002) falls into a slot already drawn. 0.512 gives 30.72 and waits, while 0.516 gives
    // 30.96 and draws as slot 31. The times have to be asked in rising order, because each answer
    // depends on the last drawing.
    RouteLinksItem item;
    const struct {
        double elapsed;
        bool draws;
    } frames[] = {
        {0.0, true}, {0.004, false},  {0.0166, true}, {0.0167, false}, {0.025, false}, {0.034, true},
        {0.5, true}, {0.5001, false}, {0.512, false}, {0.516, true},   {0.533, true},
    };
    for (const auto& f : frames)
        EXPECT_EQ(item.frame(f.elapsed), f.draws) << f.elapsed;
    // The last drawing was at 0.533. Without the restart a time of 0.0 would lie before it.
    item.setAppeared(true); // restarts the clock
    EXPECT_TRUE(item.frame(0.0));
    EXPECT_FALSE(item.frame(0.01));
}

// A second of frames with elapsed times in whole milliseconds: at 60 Hz every frame draws; at
// 120 Hz and 144 Hz the cap keeps it to 60 drawings.
TEST(RouteLinksItem, DrawsEveryFrameOfASixtyHertzDisplay)
{
    // Whole milliseconds put some frames just before their slot: the third frame at 60 Hz comes at
    // 0.033, which is slot 1.98. Without the small allowance such frames would be dropped and the
    // count would fall below 60.
    const struct {
        int hertz;
        int drawings;
    } displays[] = {{60, 60}, {120, 60}, {144, 60}};
    for (const auto& d : displays) {
        RouteLinksItem item;
        int drawn = 0;
        // Frames run from 0 to just under one second, which covers slots 0 to 59.
        for (int k = 0; k < d.hertz; ++k)
            drawn += item.frame(std::round(k * 1000.0 / d.hertz) / 1000.0) ? 1 : 0;
        EXPECT_EQ(drawn, d.drawings) << d.hertz << " Hz";
    }
}

// Draws pieces of QML in a real window and saves them as pictures. The animation driver and the
// frozen design time are shared by the whole suite, while the engine, window and loaded item
// belong to one test. A test loads its QML, moves the clocks by hand and then saves.
class HomePictures : public ::testing::Test {
protected:
    static inline test::VirtualAnimationDriver* driver = nullptr;
    static void SetUpTestSuite()
    {
        // Holds the design system's time still, so pictures do not depend on when they are taken.
        // Tear-down releases it, since the setting outlives the suite.
        DesignSystem::freezeTime(0.625);
        driver = new test::VirtualAnimationDriver;
        driver->install();
    }
    static void TearDownTestSuite()
    {
        driver->uninstall();
        delete driver;
        driver = nullptr;
        DesignSystem::freezeTime(std::nullopt);
        // The preference is process-wide, so it is put back for the suites that run afterwards.
        MotionPreference::instance().setReduceMotion(false);
    }

    HomePictures()
    {
        DesignSystem::install(engine);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    ~HomePictures() override
    {
        // The item goes before the window that shows it. Both go here and not with the members, so
        // warnings given while they are torn down are still among the messages checked next.
        loaded.reset();
        window.reset();
        EXPECT_EQ(capture.messages(), QStringList()) << "the views run without warnings";
    }

    // `qml` on a BgPrimary frame of the given size; `prepare` runs before the window shows.
    QQuickItem* load(const QString& qml, int width, int height, const std::function<void(QQuickItem*)>& prepare = {})
    {
        QQmlComponent component(&engine);
        // The imports are put in front, so a test passes just the element it wants.
        component.setData(
            ("import QtQuick\nimport Halvo.Design\nimport Halvo.Features.Home\nimport Halvo.Features.NetworkStatus\n" + qml)
                .toUtf8(),
            QUrl(QStringLiteral("qrc:/home_pictures.qml")));
        std::unique_ptr<QObject> object(component.create());
        auto* item = qobject_cast<QQuickItem*>(object.get());
        // ASSERT_TRUE needs a function that returns void, so the failure is recorded here and null
        // is returned for the caller to check.
        EXPECT_TRUE(item) << component.errorString().toStdString();
        if (!item)
            return nullptr;
        // A test may load more than once. The earlier item is destroyed while its window still
        // exists, and only then is the window replaced.
        loaded.reset();
        window = std::make_unique<QQuickWindow>();
        window->setColor(Color::bgPrimary());
        window->resize(width, height);
        // This sets the visual parent only. Ownership stays with the object pointer, which moves
        // into `loaded` below.
        item->setParentItem(window->contentItem());
        loaded = std::move(object);
        // Clocks and randomness have to be in place before the window shows, or the first frame
        // would use the real ones.
        if (prepare)
            prepare(item);
        window->show();
        render();
        return item;
    }
    // Grabs twice: the first grab lays out and draws, draining lets the events it caused run, and
    // the second grab gives the picture with their effect.
    QImage render()
    {
        window->grabWindow();
        test::drainEvents();
        return window->grabWindow();
    }
    // Renders again, so the picture includes everything changed since the load. It checks that the
    // file can be written; the image is not compared with another.
    void save(const char* name)
    {
        const QString dir = QStringLiteral(HALVO_PICTURES_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QImage image = render();
        EXPECT_TRUE(image.save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    }
    // Hands the fixed clock to the drawing item inside the diagram. The ASSERT leaves this helper
    // only, not the calling test.
    static void prepareDiagram(QQuickItem* root, FixedDate& date)
    {
        auto* links = root->findChild<RouteLinksItem*>();
        ASSERT_TRUE(links);
        links->setDate(date.date());
    }

    // Declared first, so it is listening before the engine exists and is destroyed after it.
    LogCapture capture;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> loaded;
};

// The rolling text's model, in the item or in its first child that has one.
RollingTextModel* rollingModel(QQuickItem* item)
{
    // A missing property gives an invalid QVariant, whose value is a null pointer, so the search
    // goes on to the children. It looks one level down and no further.
    if (auto* model = item->property("model").value<RollingTextModel*>())
        return model;
    for (QQuickItem* child : item->childItems()) {
        if (auto* model = child->property("model").value<RollingTextModel*>())
            return model;
    }
    return nullptr;
}

// The glow is drawn the cheap way (its strength as opacity, only the lit part of the outline);
// it must give the picture of the plain gradient stroke round the whole box, at 1× and 2×.
TEST(RouteLinksItem, TunnelGlowMatchesThePlainGradientStroke)
{
    const QColor accent(40, 120, 255);
    const QRectF box(222.5, 44, 164, 60);
    for (const double scale : {1.0, 2.0}) {
        for (const double g : {1.0, 0.37, 0.05}) {
            QImage fast(int(402 * scale), int(148 * scale), QImage::Format_ARGB32_Premultiplied);
            fast.fill(QColor(30, 30, 30));
            // Both pictures start from the same background, so any difference comes from the
            // strokes.
            QImage plain = fast;
            {
                // The block ends the painter before the pixels are read.
                QPainter painter(&fast);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.scale(scale, scale);
                RouteLinksItem::drawTunnelGlow(&painter, box, accent, g);
            }
            {
                QPainter painter(&plain);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.scale(scale, scale);
                // Half a unit inwards, so a pen one unit wide lies wholly inside the box.
                const QRectF inset = box.adjusted(0.5, 0.5, -0.5, -0.5);
                QColor c = accent;
                // The stroke starts at this alpha on the left edge and is clear at 60% of the
                // width. For g = 0.37 that is 0.222 at x = 223, fading out by about x = 320.8; the
                // rest of the outline stays clear.
                c.setAlphaF(0.6 * g);
                QColor clear = c;
                clear.setAlphaF(0);
                QLinearGradient gradient(inset.left(), inset.center().y(), inset.right(), inset.center().y());
                gradient.setColorAt(0, c);
                gradient.setColorAt(0.6, clear);
                painter.setPen(QPen(QBrush(gradient), 1));
                painter.drawPath(cornerShapePath(inset, 36, 0, 0, 36));
            }
            // `worst` is the largest difference in any colour channel over the whole picture.
            // `lit` counts the pixels the plain stroke changed and guards the comparison: two
            // empty pictures would match perfectly and prove nothing.
            int worst = 0;
            int lit = 0;
            for (int y = 0; y < fast.height(); ++y) {
                for (int x = 0; x < fast.width(); ++x) {
                    const QRgb a = fast.pixel(x, y), b = plain.pixel(x, y);
                    worst = std::max(
                        {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                    lit += b != QColor(30, 30, 30).rgb();
                }
            }
            EXPECT_GT(lit, 100) << scale << " " << g;
            // Rounding of 8-bit colours apart, the same pixels.
            EXPECT_LE(worst, 2) << scale << " " << g;
        }
    }
}

// One surface has the same radius at all four corners; the other names only two opposite corners,
// with different radii.
TEST_F(HomePictures, HomeSurfaceInTwoShapes)
{
    load(QStringLiteral("Item { width: 300; height: 200\n"
                        "  HomeSurface { x: 20; y: 20; width: 260; height: 70; topLeftRadius: 24; topRightRadius: 24; "
                        "bottomLeftRadius: 24; bottomRightRadius: 24 }\n"
                        "  HomeSurface { x: 20; y: 110; width: 260; height: 70; topLeftRadius: 36; bottomRightRadius: 12 } }"),
         300, 200);
    save("home_surface");
}

TEST_F(HomePictures, RouteDiagramInEachVariantAndWidth)
{
    FixedDate date;
    const struct {
        const char* name;
        int variant;
        int width;
    } cases[] = {{"route_default", 0, 402}, {"route_smart", 1, 402}, {"route_manual", 2, 402}, {"route_wide", 0, 560}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* root = load(QStringLiteral("RouteDiagramView { width: %1; height: 148; variant: %2 }").arg(c.width).arg(c.variant),
                          c.width, 148, [&](QQuickItem* r) { prepareDiagram(r, date); });
        ASSERT_TRUE(root);
        // Loading and showing the window is enough to start the diagram; the test sets neither
        // condition itself.
        EXPECT_TRUE(root->property("isRunning").toBool());
        // Two clocks are at work: this is the wall clock handed to the item, and the driver below
        // moves the Qt animations. Both move before the picture, so it shows the links under way
        // and not at their first frame.
        date.seconds += 1.3;
        test::drainEvents();
        driver->advanceBy(32);
        save(c.name);
    }
}

TEST_F(HomePictures, RouteDiagramHalfWayThroughAReroute)
{
    FixedDate date;
    auto* root = load(QStringLiteral("RouteDiagramView { width: 402; height: 148; variant: 0 }"), 402, 148,
                      [&](QQuickItem* r) { prepareDiagram(r, date); });
    ASSERT_TRUE(root);
    // Changed after the first display, because a variant given at load shows without a re-route.
    root->setProperty("variant", 2);
    // Half of the 0.7 seconds after which the re-route test finds the new shares in place.
    date.seconds += 0.35;
    test::drainEvents();
    driver->advanceBy(32);
    save("route_reroute_half");
}

TEST_F(HomePictures, RouteDiagramStillUnderReduceMotionAndWithALongLabel)
{
    MotionPreference::instance().setReduceMotion(true);
    FixedDate date;
    auto* root = load(QStringLiteral("RouteDiagramView { width: 402; height: 148 }"), 402, 148,
                      [&](QQuickItem* r) { prepareDiagram(r, date); });
    ASSERT_TRUE(root);
    auto* links = root->findChild<RouteLinksItem*>();
    // Counted after the load has drawn. One more painting is allowed for the render below; a clock
    // still ticking through the second of driver time would add many.
    const int painted = links->paintCount();
    test::drainEvents();
    driver->advanceBy(1000);
    render();
    EXPECT_LE(links->paintCount(), painted + 1) << "no clock under reduce motion";
    save("route_still");
    // Switched back before the second load, which checks the labels of a normally moving diagram.
    MotionPreference::instance().setReduceMotion(false);

    auto* longer = load(QStringLiteral("RouteDiagramView { width: 402; height: 148 }"), 402, 148,
                        [&](QQuickItem* r) { prepareDiagram(r, date); });
    ASSERT_TRUE(longer);
    QList<QQuickItem*> labels;
    // A std::function, because the lambda calls itself to walk down the visual tree.
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("routeLabel"))
            labels.append(item);
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(longer);
    ASSERT_EQ(labels.size(), 4);
    QStringList texts;
    for (QQuickItem* label : labels)
        texts.append(label->property("text").toString());
    // Sorted, so the check does not depend on the order in which the labels are found.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Available"), QStringLiteral("Blocked"), QStringLiteral("Manual"),
                                  QStringLiteral("Tunnel")}));
    QQuickItem* blocked = nullptr;
    for (QQuickItem* label : labels) {
        if (label->property("text").toString() == QStringLiteral("Blocked"))
            blocked = label;
    }
    ASSERT_TRUE(blocked);
    blocked->setProperty("text", QStringLiteral("Blockiert im eigenen Land"));
    // Saving also renders, so the line count and position read below belong to the new text.
    save("route_long_label");
    EXPECT_EQ(blocked->property("lineCount").toInt(), 1);
    // Mapped into the diagram's own coordinates. The text stays on one line and grows to the left
    // instead of wrapping.
    EXPECT_LT(blocked->mapToItem(longer, QPointF(0, 0)).x(), 16) << "a long label runs past its card's left edge";
}

TEST_F(HomePictures, RouteDiagramIsIdleWhileHidden)
{
    FixedDate date;
    auto* root = load(QStringLiteral("RouteDiagramView { width: 402; height: 148 }"), 402, 148,
                      [&](QQuickItem* r) { prepareDiagram(r, date); });
    ASSERT_TRUE(root);
    auto* links = root->findChild<RouteLinksItem*>();
    test::drainEvents();
    driver->advanceBy(200);
    render();
    const int running = links->paintCount();
    // Shows that the paint count does rise while visible; otherwise an unchanged count after
    // hiding would mean nothing.
    EXPECT_GT(running, 1) << "the diagram animates while shown";
    window->hide();
    test::drainEvents();
    // Taken after the events from hiding have drained, so a painting already under way is not
    // counted against the hidden diagram.
    const int before = links->paintCount();
    test::drainEvents();
    // Ten seconds of animation time, in which a running diagram would have painted many times.
    driver->advanceBy(10000);
    test::drainEvents();
    EXPECT_EQ(links->paintCount(), before);
    EXPECT_FALSE(links->isRunning());
}

TEST_F(HomePictures, RollingTextRollsSettlesAndKeepsItsOrder)
{
    TestClock clock;
    const QString qml = QStringLiteral(
        "RollingText { font.pixelSize: 20; font.family: \"monospace\"; text: \"%1\"; isRolling: %2 }");
    // The virtual clock and the seeded randomness make the rolling characters the same in every
    // run.
    const auto prepare = [&](QQuickItem* item) { rollingModel(item)->setDependencies(clock.clock(), Random::seeded(3)); };

    auto* rolling = load(qml.arg(QStringLiteral("\u2014")).arg(QStringLiteral("true")), 220, 40, prepare);
    ASSERT_TRUE(rolling);
    clock.advance(130ms);
    test::drainEvents();
    driver->advanceBy(100);
    save("rolling_text_rolling");

    auto* model = rolling->property("model").value<RollingTextModel*>();
    // The text arrives while the item is still rolling, and rolling ends after that, so the
    // characters settle on the address and not on the dash.
    rolling->setProperty("text", QStringLiteral("203.0.113.7"));
    rolling->setProperty("isRolling", false);
    clock.advance(120ms);
    test::drainEvents();
    driver->advanceBy(100);
    save("rolling_text_mid_settle");
    // Runs what still waits on the clock, so every character has settled. The driver then finishes
    // the animations, which the clock does not move.
    clock.run();
    test::drainEvents();
    driver->advanceBy(1000);
    save("rolling_text_settled");
    EXPECT_EQ(model->shown().join(QString()), QStringLiteral("203.0.113.7"));

    MotionPreference::instance().setReduceMotion(true);
    // The same rolling dash as at the start, now with reduce motion on, to picture what two
    // seconds of rolling leave on screen.
    load(qml.arg(QStringLiteral("\u2014")).arg(QStringLiteral("true")), 220, 40, prepare);
    clock.advance(2s);
    save("rolling_text_reduce_motion");
    MotionPreference::instance().setReduceMotion(false);

    // A right-to-left interface mirrors everything around the text, not the text itself.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    // The text sits inside a mirrored parent that passes mirroring on to its children, as in a
    // real right-to-left window.
    auto* mirrored = load(
        QStringLiteral("Item { width: 220; height: 40; LayoutMirroring.enabled: true; LayoutMirroring.childrenInherit: true\n")
            + qml.arg(QStringLiteral("10.0.0.1")).arg(QStringLiteral("false")) + QStringLiteral(" }"),
        220, 40, prepare);
    ASSERT_TRUE(mirrored);
    auto* rtl = mirrored->childItems().value(0);
    ASSERT_TRUE(rtl);
    clock.run();
    test::drainEvents();
    driver->advanceBy(1000);
    save("rolling_text_right_to_left");
    QList<QQuickItem*> cells;
    // The character cells are told apart by their `character` property; other child items are left
    // out.
    for (QQuickItem* child : rtl->childItems()) {
        if (child->property("character").isValid())
            cells.append(child);
    }
    ASSERT_GE(cells.size(), 2);
    EXPECT_LT(cells[0]->x(), cells[1]->x()) << "the first character stays on the left";
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}
