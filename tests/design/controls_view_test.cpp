// The controls as views use them: loaded through `import Halvo.Design`, driven the way input and
// screen readers drive them.
#include "design/announcer.h"
#include "design/banner.h"
#include "design/design_system.h"
#include "design/haptics.h"
#include "design/motion.h"

#include "shared/halvo_log.h"
#include "support/test_support.h"
#include "virtual_animation_driver.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;

// Runs design-system controls from small QML snippets in a real window and checks what a view
// would notice: property values, announcements, haptics, accessibility data and dismissal
// callbacks. A test calls load() first, then finds items by objectName, drives them with property
// writes, method calls or timestamped mouse and key events, and reads the result back by property
// name. The announcer, haptics and motion setting are process-wide singletons, so SetUp resets
// them before each test. TearDown fails any test during which a message was logged. ControlsMotion
// builds on the same steps but advances animation time by hand.
class ControlsView : public ::testing::Test {
protected:
    // Declaration order matters: members are destroyed in reverse, so root goes before the window
    // that shows it and the engine that created it.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> root;
    LogCapture capture;

    void SetUp() override
    {
        DesignSystem::install(engine);
        // Both histories outlive a test, and the tests compare them as exact lists, so entries
        // from an earlier test would break them.
        Announcer::instance().clearHistory();
        Haptics::instance().clearHistory();
        MotionPreference::instance().setReduceMotion(true); // settle without animations
        window.resize(400, 400);
    }
    void TearDown() override
    {
        // Checked before root is destroyed, so messages logged while the view is torn down are not
        // counted here. ControlsMotion destroys root first, so there they are.
        EXPECT_EQ(capture.messages(), QStringList()) << "views run without warnings";
        root.reset();
        // The preference is process-wide; without this, reduce motion would stay on for whatever
        // test runs next.
        MotionPreference::instance().setReduceMotion(false);
    }

    // Builds the snippet, puts it in the window and lets it settle, so callers can read geometry
    // at once. It returns null when creation fails or the root is not an item. A creation failure
    // is only an EXPECT, so the caller goes on running. A second call in one test replaces the
    // first view, and pointers into the old one must not be used after that.
    QQuickItem* load(const QByteArray& body)
    {
        QQmlComponent component(&engine);
        // The two imports are prepended here, so line numbers in QML error messages are two higher
        // than in the snippet, counted from the start of the body. The URL only labels the data;
        // nothing is read from it.
        component.setData("import QtQuick\nimport Halvo.Design\n" + body, QUrl(QStringLiteral("qrc:/view_test.qml")));
        // create() runs before reset() deletes the old object, so on a repeated load both views
        // exist for a moment.
        root.reset(component.create());
        EXPECT_TRUE(root) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(root.get());
        if (item) {
            // This sets only the visual parent, which the item needs to be drawn and to receive
            // events. Ownership stays with root, so the window does not delete it.
            item->setParentItem(window.contentItem());
            window.show();
            // Grabbing a frame forces pending layout and rendering, and draining then runs what
            // that queued. Sizes read before this could still be the unpolished ones.
            window.grabWindow();
            test::drainEvents();
        }
        return item;
    }
    // Searches the descendants of root, not root itself, so an objectName on the outermost item of
    // a snippet is not found. Returns null when nothing matches.
    QQuickItem* find(const char* name) const { return root->findChild<QQuickItem*>(QLatin1String(name)); }
    // A mouse event at a window position, stamped with its own time in milliseconds.
    void mouse(QEvent::Type type, QPointF at, quint64 timestamp)
    {
        // Follows Qt's convention: buttons is the state after the event, so a release reports none
        // held, while a move reports the left button held but names no button as its cause.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, at, window.mapToGlobal(at), button, buttons, Qt::NoModifier);
        // Drag speed follows from these stamps rather than from how fast the test runs, so flicks
        // and pauses are repeatable. Within a test the stamps must go up.
        event.setTimestamp(timestamp);
        // Delivery is synchronous: the handlers for this event have run when the call returns, so
        // tests may check state on the next line.
        QCoreApplication::sendEvent(&window, &event);
    }
    // Reads properties declared in QML as well as in C++. An unknown name gives an invalid
    // variant, which converts to 0, false or an empty string, so check the spelling when a test
    // expects one of those.
    static QVariant prop(QObject* o, const char* name) { return QQmlProperty::read(o, QLatin1String(name)); }
};

// The push is the banner's laid-out height plus a fixed 20, and exactly 0 when no banner shows: a
// banner 50 high would push by 70, not leave 20 behind once gone.
TEST_F(ControlsView, HostPushesContentByBannerHeightPlusTwentyAndOnlyWhileShowing)
{
    load(R"(
        HalvoBannerHost { width: 360; height: 300
            Item { objectName: "content"; width: 10; height: 10 }
            HalvoBannerPresenter { objectName: "presenter"; text: undefined }
        })");
    auto* host = qobject_cast<QQuickItem*>(root.get());
    EXPECT_EQ(prop(host, "push").toDouble(), 0);
    QQmlProperty::write(find("presenter"), QStringLiteral("text"), QStringLiteral("Please try again"));
    test::drainEvents();
    // The new banner has to be laid out before its height means anything, hence another frame
    // after the events.
    window.grabWindow();
    const double height = prop(host, "bannerHeight").toDouble();
    // Guards the next check: with a height of 0, a push of 20 would satisfy the sum although no
    // real banner was laid out.
    EXPECT_GT(height, 30);
    EXPECT_DOUBLE_EQ(prop(host, "push").toDouble(), height + 20);
    // An invalid variant writes undefined, the same value the presenter started with, and so
    // withdraws the banner.
    QQmlProperty::write(find("presenter"), QStringLiteral("text"), QVariant());
    test::drainEvents();
    EXPECT_EQ(prop(host, "push").toDouble(), 0);
}

// Presenters behave like a stack: activating the Loader puts B over A, and unloading it brings A
// back without A doing anything. The alias showB lets the test switch the Loader from outside.
TEST_F(ControlsView, LatestPresenterShowsAndLeavingWithdrawsItsBanner)
{
    load(R"(
        HalvoBannerHost { width: 360; height: 300
            property alias showB: loaderB.active
            HalvoBannerPresenter { objectName: "a"; text: "A" }
            Loader { id: loaderB; active: false; anchors.fill: parent; sourceComponent: HalvoBannerPresenter { text: "B" } }
        })");
    auto* center = qvariant_cast<QObject*>(prop(root.get(), "halvoBannerCenter"));
    ASSERT_TRUE(center);
    EXPECT_EQ(prop(center, "top").value<HalvoBanner>().text, QStringLiteral("A"));
    QQmlProperty::write(root.get(), QStringLiteral("showB"), true);
    test::drainEvents();
    EXPECT_EQ(prop(center, "top").value<HalvoBanner>().text, QStringLiteral("B"));
    QQmlProperty::write(root.get(), QStringLiteral("showB"), false);
    // A Loader turned inactive deletes its item later, not at once, so the presenter's departure
    // is only visible after events have run.
    test::drainEvents();
    EXPECT_EQ(prop(center, "top").value<HalvoBanner>().text, QStringLiteral("A"));
    QQmlProperty::write(find("a"), QStringLiteral("text"), QStringLiteral("A2"));
    // No events are drained in between: a text change on a presenter that is already on top
    // reaches the center within the write itself.
    EXPECT_EQ(prop(center, "top").value<HalvoBanner>().text, QStringLiteral("A2"));
}

// Two directions are covered here. A text change goes down to the host, which makes a new view and
// announces it, and a dismissal on that view goes back up to the presenter's onDismissed handler.
TEST_F(ControlsView, HostReplacesABannerWhoseTextChangesAndPassesDismissalToThePresenter)
{
    load(R"(
        HalvoBannerHost { width: 360; height: 300
            property int dismissals: 0
            HalvoBannerPresenter { objectName: "presenter"; text: "First"; onDismissed: parent.parent.dismissals++ } })");
    auto* first = qvariant_cast<QQuickItem*>(prop(root.get(), "current"));
    ASSERT_TRUE(first);
    EXPECT_EQ(Announcer::instance().history(), QStringList{QStringLiteral("First")});
    // Cleared so that the later comparison holds only what the text change announced, not the
    // first banner as well.
    Announcer::instance().clearHistory();
    QQmlProperty::write(find("presenter"), QStringLiteral("text"), QStringLiteral("Second"));
    auto* second = qvariant_cast<QQuickItem*>(prop(root.get(), "current"));
    ASSERT_TRUE(second);
    // The first view is compared by address only. It has been replaced by now, so do not read
    // properties through it.
    EXPECT_NE(first, second) << "a new banner view, not the old one updated";
    EXPECT_EQ(prop(second, "text").toString(), QStringLiteral("Second"));
    EXPECT_EQ(Announcer::instance().history(), QStringList{QStringLiteral("Second")});
    // Invoked on the same thread, so it runs as a direct call and the count can be read
    // immediately.
    QMetaObject::invokeMethod(second, "dismiss");
    EXPECT_EQ(prop(root.get(), "dismissals").toInt(), 1);
}

// Two presenters with equal text cannot be told apart by content, so this checks that the
// dismissal follows stack position instead. With B on top the counts go to A 0, B 1; after B
// leaves, the next dismissal gives A 1, B 1.
TEST_F(ControlsView, ActionsReachThePresenterWhoseIdenticalBannerIsOnTop)
{
    load(R"(
        HalvoBannerHost { id: host; width: 360; height: 300
            property int dismissalsA: 0
            property int dismissalsB: 0
            property alias showB: loaderB.active
            HalvoBannerPresenter { text: "Same"; onDismissed: host.dismissalsA++ }
            Loader { id: loaderB; active: false; anchors.fill: parent
                sourceComponent: HalvoBannerPresenter { text: "Same"; onDismissed: host.dismissalsB++ } } })");
    // Looks the banner up afresh on each call, as the current view may have changed. A failed
    // ASSERT leaves only the lambda, not the test around it.
    auto dismissCurrent = [this] {
        auto* banner = qvariant_cast<QQuickItem*>(prop(root.get(), "current"));
        ASSERT_TRUE(banner);
        QMetaObject::invokeMethod(banner, "dismiss");
    };
    auto* first = qvariant_cast<QQuickItem*>(prop(root.get(), "current"));
    QQmlProperty::write(root.get(), QStringLiteral("showB"), true);
    test::drainEvents();
    // The view is kept when the new top banner equals the old one. That is why the host must work
    // out the receiver when the dismissal happens, not when the view was made.
    EXPECT_EQ(qvariant_cast<QQuickItem*>(prop(root.get(), "current")), first) << "same content, same view";
    dismissCurrent();
    EXPECT_EQ(prop(root.get(), "dismissalsB").toInt(), 1);
    EXPECT_EQ(prop(root.get(), "dismissalsA").toInt(), 0);
    QQmlProperty::write(root.get(), QStringLiteral("showB"), false);
    test::drainEvents();
    dismissCurrent();
    EXPECT_EQ(prop(root.get(), "dismissalsA").toInt(), 1);
    EXPECT_EQ(prop(root.get(), "dismissalsB").toInt(), 1);
}

// A presenter reports to its nearest enclosing host. The outer host must stay idle, or the same
// banner would appear twice and push twice.
TEST_F(ControlsView, NestedHostsKeepTheBannerInTheInnerOne)
{
    load(R"(
        HalvoBannerHost { objectName: "outer"; width: 360; height: 300
            HalvoBannerHost { objectName: "inner"; width: 360; height: 300
                HalvoBannerPresenter { text: "Inner" } } })");
    // The inner host is found by name, while the outer one is root itself, which find() does not
    // search.
    EXPECT_TRUE(prop(find("inner"), "showing").toBool());
    EXPECT_FALSE(prop(root.get(), "showing").toBool());
}

TEST_F(ControlsView, PresenterOutsideAHostOverlaysItsOwnBannerAndDismissReachesTheCaller)
{
    load(R"(
        Item { width: 360; height: 300
            property int dismissals: 0
            Item { objectName: "content"; width: 10; height: 10 }
            HalvoBannerPresenter { objectName: "presenter"; text: "Alone"; onDismissed: parent.dismissals++ } })");
    auto* banner = find("presentedBanner");
    ASSERT_TRUE(banner);
    // Without a host the banner lies over its surroundings, so the sibling content stays at 0
    // instead of being pushed down.
    EXPECT_EQ(find("content")->y(), 0);
    EXPECT_EQ(Announcer::instance().history(), QStringList{QStringLiteral("Alone")});
    QMetaObject::invokeMethod(banner, "dismiss");
    EXPECT_EQ(prop(root.get(), "dismissals").toInt(), 1);
}

TEST_F(ControlsView, ToastAnnouncesOnShowAndOnTextChangeOnly)
{
    load(R"(HalvoToast { width: 360; systemImage: "checkmark"; text: "Saved" })");
    EXPECT_EQ(Announcer::instance().history(), QStringList{QStringLiteral("Saved")});
    // The colour is changed before the text so that an announcement caused by it would show up as
    // an extra entry in the exact list below.
    QQmlProperty::write(root.get(), QStringLiteral("iconColor"), QColor(Qt::red));
    QQmlProperty::write(root.get(), QStringLiteral("text"), QStringLiteral("Copied"));
    EXPECT_EQ(Announcer::instance().history(), (QStringList{QStringLiteral("Saved"), QStringLiteral("Copied")}));
    EXPECT_EQ(prop(root.get(), "buttonTitle").toString(), QStringLiteral("Hide"));
}

// A screen reader is told the keys that confirm it.
TEST_F(ControlsView, SlideToConfirmConfirmsOnceFromTheAccessibilityAction)
{
    load(R"(HalvoSlideToConfirm { width: 320; label: "Slide to confirm"; property int count: 0; onConfirmed: count++ })");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(root.get());
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Slide to confirm"));
    EXPECT_EQ(iface->text(QAccessible::Description), QStringLiteral("Press Space or Return to confirm"));
    QMetaObject::invokeMethod(root.get(), "completeNow");
    // The second call must be ignored: once completed, the control neither emits confirmed nor
    // plays the success haptic again, so both counts stay at 1.
    QMetaObject::invokeMethod(root.get(), "completeNow");
    EXPECT_EQ(prop(root.get(), "count").toInt(), 1);
    EXPECT_TRUE(prop(root.get(), "completed").toBool());
    ASSERT_EQ(Haptics::instance().history().size(), 1u);
    EXPECT_EQ(Haptics::instance().history().front(), SensoryFeedback::success());
}

TEST_F(ControlsView, SlideToConfirmLabelIsTrackedLikeItsTextStyle)
{
    load(R"(HalvoSlideToConfirm { width: 320; label: "Slide to confirm" })");
    auto* label = find("slideLabel");
    ASSERT_TRUE(label);
    EXPECT_DOUBLE_EQ(prop(label, "font").value<QFont>().letterSpacing(), 0.5);
    EXPECT_EQ(prop(label, "font").value<QFont>().pixelSize(), 17);
}

// Three activations are sent, one in the default state 0 and one each in states 1 and 2. Only the
// first is counted, so the guard lies in activate() and not just in pointer handling.
TEST_F(ControlsView, ButtonIgnoresActivationUnlessInItsDefaultState)
{
    load(R"(HalvoButton { label: "Go"; property int count: 0; onActivated: count++ })");
    QMetaObject::invokeMethod(root.get(), "activate");
    QQmlProperty::write(root.get(), QStringLiteral("buttonState"), 1);
    QMetaObject::invokeMethod(root.get(), "activate");
    QQmlProperty::write(root.get(), QStringLiteral("buttonState"), 2);
    QMetaObject::invokeMethod(root.get(), "activate");
    EXPECT_EQ(prop(root.get(), "count").toInt(), 1);
}

// Hit testing must follow the drawn outline, not the bounding rectangle. The point (2, 2) is
// inside the rectangle but in the corner that the rounding cuts away, so of two clicks one counts.
TEST_F(ControlsView, ButtonAndCapsuleTakeClicksOnlyInsideTheirRoundedShape)
{
    for (const char* control : {"HalvoButton { label: \"Go\"; width: 200; onActivated: count++ }",
                                "DestructiveCapsule { title: \"Delete\"; width: 200; onActivated: count++ }"}) {
        SCOPED_TRACE(control);
        // The wrapper declares count because it is the root of the snippet, where the control's
        // handler can reach it by its bare name. Its only child item is the control, so front()
        // finds it.
        load("Item { property int count: 0; x: 0; y: 0\n" + QByteArray(control) + "\n}");
        auto* item = qobject_cast<QQuickItem*>(root.get())->childItems().front();
        const QPointF corner = item->mapToScene(QPointF(2, 2));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        quint64 t = 1000;
        for (const QPointF& at : {corner, centre}) {
            // Each event is 10 ms after the last, from 1010 to 1040, so the two clicks never share
            // a stamp.
            mouse(QEvent::MouseButtonPress, at, t += 10);
            mouse(QEvent::MouseButtonRelease, at, t += 10);
        }
        EXPECT_EQ(prop(root.get(), "count").toInt(), 1) << "the click in the cut-away corner does nothing";
    }
}

// The number of activations doubles as the focus expectation: 2 means one each for Space and
// Return, and 0 means the control must refuse focus even when it is forced on it.
TEST_F(ControlsView, ButtonsTakeTheKeyboardOnlyWhileTheyCanBeActivated)
{
    struct Case {
        const char* control;
        int activations;
    };
    for (const Case& c : {Case{"HalvoButton { label: \"Go\"; onActivated: count++ }", 2},
                          Case{"HalvoButton { label: \"Go\"; buttonState: HalvoButtonState.Loading; onActivated: count++ }", 0},
                          Case{"HalvoButton { label: \"Go\"; buttonState: HalvoButtonState.Disabled; onActivated: count++ }", 0},
                          Case{"DestructiveCapsule { title: \"Delete\"; width: 200; onActivated: count++ }", 2},
                          Case{"DestructiveCapsule { title: \"Delete\"; width: 200; enabled: false; onActivated: count++ }", 0}}) {
        SCOPED_TRACE(c.control);
        load("Item { property int count: 0\n" + QByteArray(c.control) + "\n}");
        auto* control = qobject_cast<QQuickItem*>(root.get())->childItems().front();
        control->forceActiveFocus();
        EXPECT_EQ(control->hasActiveFocus(), c.activations > 0);
        for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return)}) {
            // Space carries its text as a real keyboard event would. Press and release are both
            // sent, so the test does not depend on which of them activates the control.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
            // Keys go to the window, which passes them to the item with active focus. A control
            // that refused focus therefore gets none.
            QCoreApplication::sendEvent(&window, &press);
            QCoreApplication::sendEvent(&window, &release);
        }
        EXPECT_EQ(prop(root.get(), "count").toInt(), c.activations);
    }
}

TEST_F(ControlsView, SheetCloseTakesClicksAcrossItsMinimumHitTarget)
{
    load(R"(HalvoSheet { width: 360; height: 200; title: "Devices"; property int closes: 0; dismiss: () => closes++ })");
    auto* close = find("sheetClose");
    ASSERT_TRUE(close);
    // A 28-point cross centred in 44 leaves 8 on each side, so the click at x = 2 falls 6 points
    // left of the cross; y = 22 is half of 44.
    EXPECT_EQ(close->width(), 44);
    EXPECT_EQ(prop(close, "text").toString(), QStringLiteral("Close"));
    // 6 points left of the 28-point cross, inside its 44-point target.
    const QPointF outsideTheCross = close->mapToScene(QPointF(2, 22));
    mouse(QEvent::MouseButtonPress, outsideTheCross, 1000);
    mouse(QEvent::MouseButtonRelease, outsideTheCross, 1010);
    EXPECT_EQ(prop(root.get(), "closes").toInt(), 1);
}

// Narrowing one item walks through the cases: 600 takes candidate 1, 260 takes candidate 2, 120
// takes candidate 3 and shrinks it, and at width 1 the scale reaches exactly 0. The candidate is
// chosen again on each width change, not only at load.
TEST_F(ControlsView, FittingTextPicksItsCandidateByWidthAndHidesAtScaleZero)
{
    load(R"(FittingText { width: 600; text: "Welcome home"; token: Typography.display64Medium })");
    EXPECT_EQ(prop(root.get(), "candidate").toInt(), 1);
    QQmlProperty::write(root.get(), QStringLiteral("width"), 260);
    EXPECT_EQ(prop(root.get(), "candidate").toInt(), 2);
    QQmlProperty::write(root.get(), QStringLiteral("width"), 120);
    EXPECT_EQ(prop(root.get(), "candidate").toInt(), 3);
    EXPECT_LT(prop(root.get(), "fitScale").toDouble(), 1);
    QQmlProperty::write(root.get(), QStringLiteral("width"), 1);
    EXPECT_EQ(prop(root.get(), "fitScale").toDouble(), 0);
    // Without a name findChild returns the first item it meets, so this relies on the label coming
    // first among the item's descendants.
    auto* label = root->findChild<QQuickItem*>();
    ASSERT_TRUE(label);
    EXPECT_FALSE(label->isVisible()) << "a headline at size 0 is hidden, not drawn at a default size";

    QQmlProperty::write(root.get(), QStringLiteral("token"), prop(root.get(), "token")); // unchanged
    // Text made only of spaces counts as having nothing to lay out, just like an empty one.
    QQmlProperty::write(root.get(), QStringLiteral("text"), QStringLiteral("   "));
    EXPECT_FALSE(prop(root.get(), "hasRun").toBool());
}

// Width 0 is reached in two ways: set from the start, where the later write changes nothing, and
// by shrinking from 600. An explicit 0 must not be mistaken for a width that was never set, which
// the next test covers.
TEST_F(ControlsView, FittingTextAtWidthZeroHidesInsteadOfDrawingFullSize)
{
    for (const char* source : {R"(FittingText { width: 0; text: "Welcome home"; token: Typography.display64Medium })",
                               R"(FittingText { width: 600; text: "Welcome home"; token: Typography.display64Medium })"}) {
        SCOPED_TRACE(source);
        load(source);
        QQmlProperty::write(root.get(), QStringLiteral("width"), 0);
        EXPECT_EQ(prop(root.get(), "fitScale").toDouble(), 0);
        auto* label = root->findChild<QQuickItem*>();
        ASSERT_TRUE(label);
        EXPECT_FALSE(label->isVisible());
    }
}

TEST_F(ControlsView, FittingTextWithoutAWidthTakesItsNaturalWidthOnOneLine)
{
    load(R"(
        Item { width: 600; height: 200
            FittingText { objectName: "fit"; text: "Welcome home"; token: Typography.display48Medium } })");
    auto* fit = find("fit");
    ASSERT_TRUE(fit);
    // Only a range is checked, because the exact width depends on the font. Staying under 600
    // shows that the text did not simply take its parent's width.
    EXPECT_GT(fit->width(), 200);
    EXPECT_LT(fit->width(), 600);
    EXPECT_DOUBLE_EQ(fit->width(), fit->implicitWidth());
    EXPECT_EQ(prop(fit, "candidate").toInt(), 1);
    EXPECT_EQ(prop(fit, "fitScale").toDouble(), 1);
    auto* label = fit->findChild<QQuickItem*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(prop(label, "lineCount").toInt(), 1) << "not a word per line";
    // TearDown makes the same check; doing it here points at the likely cause, since a width that
    // follows the implicit width can easily feed back into itself.
    EXPECT_EQ(capture.messages(), QStringList()) << "no binding loop";
}

TEST_F(ControlsView, BannerPushPiecesAddNothingWhileNoPushIsSet)
{
    load(R"(
        Column {
            BannerPushTarget { objectName: "target"; Rectangle { width: 50; height: 30 } }
            BannerPushFollower { objectName: "follower"; Rectangle { width: 50; height: 30 } }
            BannerPushMinHeight { objectName: "minHeight"; width: 100; visibleHeight: 80; alignment: Qt.AlignBottom
                Rectangle { objectName: "placed"; width: 50; height: 30 } } })");
    EXPECT_EQ(find("target")->height(), 30);
    EXPECT_EQ(find("follower")->height(), 30);
    EXPECT_EQ(find("minHeight")->height(), 80) << "the visible height, nothing added";
    auto* placed = find("placed");
    // The child is 30 high in 80, so its top lands at 80 - 30 = 50. The alignment names no
    // horizontal side, and the child is centred across: (100 - 50) / 2 = 25.
    EXPECT_EQ(placed->mapToItem(find("minHeight"), QPointF()).y(), 50) << "aligned to the bottom";
    EXPECT_EQ(placed->mapToItem(find("minHeight"), QPointF()).x(), 25);
}

TEST_F(ControlsView, CapsulePressDimsTheLabelAndPlaysAMediumImpactAsThePressBegins)
{
    load(R"(DestructiveCapsule { width: 320; title: "Delete account"; property int count: 0; onActivated: count++ })");
    auto* style = find("capsulePressStyle");
    ASSERT_TRUE(style);
    // value(0) gives null for an empty list, which the next line reports, whereas at(0) would stop
    // the whole run.
    auto* dimmed = style->childItems().value(0);
    ASSERT_TRUE(dimmed);
    mouse(QEvent::MouseButtonPress, {160, 20}, 1000);
    // Read straight after the press, with no events drained or time passed, so the dimming and the
    // haptic both belong to the press itself rather than to the later activation.
    EXPECT_DOUBLE_EQ(dimmed->opacity(), 0.7);
    ASSERT_EQ(Haptics::instance().history().size(), 1u);
    EXPECT_EQ(Haptics::instance().history().front().name(), QStringLiteral("impact.medium"));
    mouse(QEvent::MouseButtonRelease, {160, 20}, 1100);
    EXPECT_DOUBLE_EQ(dimmed->opacity(), 1);
    EXPECT_EQ(Haptics::instance().history().size(), 1u) << "letting go plays nothing";
    EXPECT_EQ(prop(root.get(), "count").toInt(), 1);
}

TEST_F(ControlsView, ScrambleTextSpeaksTheWaitThenTheValue)
{
    load(
        R"(ScrambleText { realText: "10.0.0.1"; isScrambling: true; ipShaped: true; accessibilityPhrase: "Finding address"; name: "Address" })");
    // U+2066 and U+2069 are Unicode's left-to-right isolate and its end mark. They keep the groups
    // of dots in order inside right-to-left text. Once the wait ends, the plain address is shown
    // without them.
    EXPECT_EQ(prop(root.get(), "text").toString(), QString(QChar(0x2066)) + QStringLiteral("••.••.•••.••") + QChar(0x2069));
    // With reduce motion on, the placeholder is fixed and no random shape is made.
    // ScrambleTextDrawsAFreshShapePerRun turns motion on and expects one.
    EXPECT_TRUE(prop(root.get(), "shape").isNull() || !prop(root.get(), "shape").isValid());
    QQmlProperty::write(root.get(), QStringLiteral("isScrambling"), false);
    EXPECT_EQ(prop(root.get(), "text").toString(), QStringLiteral("10.0.0.1"));
}

// While waiting, the phrase serves as the name and the value is empty, so a screen reader never
// reads out the dots. Afterwards the name is the label and the address is the value. The same
// interface is asked before and after, so it must read live state.
TEST_F(ControlsView, ScrambleTextGivesItsAddressAsTheAccessibleValue)
{
    load(
        R"(ScrambleText { realText: "10.0.0.1"; isScrambling: true; ipShaped: true; accessibilityPhrase: "Finding address"; name: "Address" })");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(root.get());
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Finding address"));
    EXPECT_EQ(iface->text(QAccessible::Value), QString());
    EXPECT_EQ(iface->role(), QAccessible::StaticText);
    QQmlProperty::write(root.get(), QStringLiteral("isScrambling"), false);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Address"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(iface->text(QAccessible::Description), QString());
    EXPECT_EQ(iface->parent(), QAccessible::queryAccessibleInterface(&window));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    // Accessible rectangles are in screen coordinates. The item sits at the window's origin, so
    // its corner is the window's own, and toSize() rounds fractional sizes.
    EXPECT_EQ(iface->rect(), QRect(window.mapToGlobal(QPoint(0, 0)), QSizeF(item->width(), item->height()).toSize()));
}

TEST_F(ControlsView, LoadingButtonGivesLoadingAsTheAccessibleValue)
{
    load(R"(HalvoButton { label: "Go"; buttonState: HalvoButtonState.Loading })");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(root.get());
    ASSERT_TRUE(iface);
    // Looked up by translation id rather than spelt out, so the test holds in whichever language
    // is loaded.
    const QString loading = qtTrId("design_system.button.a11y_value.loading");
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Go"));
    EXPECT_EQ(iface->text(QAccessible::Value), loading);
    EXPECT_EQ(iface->text(QAccessible::Description), QString());
    // Back to the default state: the value must disappear again, or the button would go on being
    // read as loading.
    QQmlProperty::write(root.get(), QStringLiteral("buttonState"), 0);
    EXPECT_EQ(iface->text(QAccessible::Value), QString());
}

// The base type names the button before the value is attached, which already gives the item an
// accessible interface of its own; the value must still be read.
TEST_F(ControlsView, AValueAttachedAfterTheNameIsRead)
{
    load(R"(DestructiveCapsule { title: "Delete"; AccessibleValue.value: "Deleting" })");
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(root.get());
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Delete"));
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("Deleting"));
}

TEST_F(ControlsView, ScrambleTextDrawsAFreshShapePerRun)
{
    // Must come before load(), so that the text already starts its run with motion allowed.
    MotionPreference::instance().setReduceMotion(false);
    // Equal lower and upper lengths pin the otherwise variable length to 4, so the size can be
    // checked although the characters cannot.
    load(R"(ScrambleText { realText: "Oslo"; isScrambling: true; lengthLower: 4; lengthUpper: 4 })");
    EXPECT_EQ(prop(root.get(), "text").toString().size(), 4);
    EXPECT_FALSE(prop(root.get(), "shape").isNull());
    QQmlProperty::write(root.get(), QStringLiteral("isScrambling"), false);
    EXPECT_TRUE(prop(root.get(), "shape").isNull());
    EXPECT_EQ(prop(root.get(), "text").toString(), QStringLiteral("Oslo"));
}

// Animations on virtual time: they move only as far as the test advances them.
class ControlsMotion : public ControlsView {
protected:
    // Reduce motion stays on from the base SetUp, yet the springs and the press ease tested below
    // still take time. A test that needs it off turns it off itself.
    test::VirtualAnimationDriver driver;
    void SetUp() override
    {
        ControlsView::SetUp();
        // Installed before any load(), so the animations a view starts run on virtual time from
        // their first frame.
        driver.install();
    }
    void TearDown() override
    {
        // The view goes first, while the driver is still in place, so no running animation
        // outlives it. The base TearDown then resets an empty pointer, which does nothing.
        root.reset();
        driver.uninstall();
        ControlsView::TearDown();
    }
    double visualProgress() const { return prop(root.get(), "visualProgress").toDouble(); }
};

// The drag is 100 of 268 points, about 0.37, and too slow to count as a throw. The knob must stay
// at 0.37 on release and only then move, first back to 0 and later, after completeNow, on to 1.
TEST_F(ControlsMotion, SlideToConfirmSpringsBackAndToTheEndInsteadOfJumping)
{
    load(R"(HalvoSlideToConfirm { width: 320; label: "Slide to confirm" })"); // travel 268
    // A slow drag of 100 points on the knob, let go while moving: short of the threshold.
    mouse(QEvent::MouseButtonPress, {26, 26}, 1000);
    mouse(QEvent::MouseMove, {76, 26}, 1500);
    mouse(QEvent::MouseMove, {126, 26}, 2000);
    const double released = 100.0 / 268;
    EXPECT_DOUBLE_EQ(visualProgress(), released) << "the knob follows the finger without animation";
    mouse(QEvent::MouseButtonRelease, {126, 26}, 2016);
    EXPECT_FALSE(prop(root.get(), "completed").toBool());
    EXPECT_DOUBLE_EQ(visualProgress(), released) << "springs back from where it was let go";
    // Qt starts its animation timer from a queued call, so events must run before time is
    // advanced, or the steps would pass without moving anything.
    test::drainEvents();
    driver.advanceBy(96);
    const double midway = visualProgress();
    EXPECT_LT(midway, released);
    // The spring may swing a little past its rest position, so values slightly below 0 are
    // allowed.
    EXPECT_GT(midway, -0.2);
    EXPECT_NE(midway, 0) << "mid-spring, not at rest yet";
    driver.advanceBy(2000);
    EXPECT_EQ(visualProgress(), 0);

    QMetaObject::invokeMethod(root.get(), "completeNow");
    // The control is already completed, but the knob has not moved yet: the state changes at once
    // and the drawing follows.
    EXPECT_EQ(visualProgress(), 0);
    test::drainEvents();
    driver.advanceBy(96);
    EXPECT_GT(visualProgress(), 0);
    EXPECT_LT(visualProgress(), 1);
    // Two seconds are far more than the spring needs, so the end value is compared exactly.
    driver.advanceBy(2000);
    EXPECT_EQ(visualProgress(), 1);
}

// The background and the content are separate items of the button, so each one's opacity is
// checked, both pressed and after release.
TEST_F(ControlsMotion, APressedButtonDimsItsWholeSurfaceNotOnlyItsTitle)
{
    load(R"(HalvoButton { label: "Go"; style: HalvoButtonStyle.Secondary })");
    auto* button = qobject_cast<QQuickItem*>(root.get());
    auto* background = qvariant_cast<QQuickItem*>(prop(button, "background"));
    auto* content = qvariant_cast<QQuickItem*>(prop(button, "contentItem"));
    ASSERT_TRUE(background && content);
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    mouse(QEvent::MouseButtonPress, centre, 1000);
    ASSERT_TRUE(prop(button, "pressed").toBool());
    test::drainEvents();
    driver.advanceBy(20); // past the 0.01 s ease
    EXPECT_DOUBLE_EQ(background->opacity(), 0.7);
    EXPECT_DOUBLE_EQ(content->opacity(), 0.7);
    mouse(QEvent::MouseButtonRelease, centre, 1100);
    test::drainEvents();
    driver.advanceBy(20);
    EXPECT_DOUBLE_EQ(background->opacity(), 1);
    EXPECT_DOUBLE_EQ(content->opacity(), 1);
}

TEST_F(ControlsMotion, SlideToConfirmCountsAThrowOnlyWhileThePointerStillMoves)
{
    // Both rounds make the same flick, 160 of 268 points or about 0.6, in 20 ms. Released 10 ms
    // after the last move it counts as a throw and completes; released after 400 ms at rest, the
    // earlier speed must no longer count.
    for (const quint64 heldFor : {quint64(10), quint64(400)}) {
        SCOPED_TRACE(heldFor);
        load(R"(HalvoSlideToConfirm { width: 320; label: "Slide to confirm" })");
        // A fast flick to 0.6 of the travel: a throw, if released while it moves.
        const quint64 t = 1000 * heldFor;
        // The start time is scaled by the hold, 10000 and then 400000, so the second round's
        // stamps are all later than the first's.
        mouse(QEvent::MouseButtonPress, {26, 26}, t);
        mouse(QEvent::MouseMove, {106, 26}, t + 10);
        mouse(QEvent::MouseMove, {186, 26}, t + 20);
        mouse(QEvent::MouseButtonRelease, {186, 26}, t + 20 + heldFor);
        EXPECT_EQ(prop(root.get(), "completed").toBool(), heldFor == 10);
    }
}

TEST_F(ControlsMotion, BannerFlickDismissesButAHeldDragSpringsBack)
{
    load(R"(
        Item { width: 400; height: 400
            property int dismissals: 0
            HalvoBanner { objectName: "banner"; y: 100; width: 360; text: "Swipe me"; onDismissed: parent.dismissals++ } })");
    auto* banner = find("banner");
    ASSERT_TRUE(banner);
    // 30 points up in 20 ms: short of 40, but the predicted end passes it.
    mouse(QEvent::MouseButtonPress, {180, 130}, 1000);
    mouse(QEvent::MouseMove, {180, 115}, 1010);
    mouse(QEvent::MouseMove, {180, 100}, 1020);
    // Upward drags are negative: 100 - 130 = -30.
    EXPECT_EQ(prop(banner, "dragOffset").toDouble(), -30);
    // The pointer rested for 380 ms, from 1020 to 1400, so only the distance of 30 counts and that
    // is too short.
    mouse(QEvent::MouseButtonRelease, {180, 100}, 1400);
    EXPECT_EQ(prop(root.get(), "dismissals").toInt(), 0) << "held still before letting go";
    // The offset itself is 0 as soon as the drag ends, with no virtual time advanced.
    EXPECT_EQ(prop(banner, "dragOffset").toDouble(), 0);

    // The same movement again, now released 10 ms after the last move. Starting at 2000 keeps the
    // stamps after the first drag's release.
    mouse(QEvent::MouseButtonPress, {180, 130}, 2000);
    mouse(QEvent::MouseMove, {180, 115}, 2010);
    mouse(QEvent::MouseMove, {180, 100}, 2020);
    mouse(QEvent::MouseButtonRelease, {180, 100}, 2030);
    EXPECT_EQ(prop(root.get(), "dismissals").toInt(), 1);
}

// A new number rises in from below over 0.5 s and settles without overshoot; under reduce motion
// it stands at once.
TEST_F(ControlsMotion, RollingDigitsRollInForHalfASecondAndNotUnderReduceMotion)
{
    MotionPreference::instance().setReduceMotion(false);
    auto* digits = load(R"(RollingDigits { text: "3" })");
    ASSERT_TRUE(digits);
    ASSERT_EQ(digits->childItems().size(), 2);
    // Of the two child items the second one carries the current number. It is reused when the text
    // changes, so this pointer stays good for the whole test.
    QQuickItem* current = digits->childItems().at(1);
    ASSERT_EQ(prop(current, "text").toString(), QStringLiteral("3"));

    QQmlProperty::write(digits, QStringLiteral("text"), QStringLiteral("4"));
    test::drainEvents();
    EXPECT_TRUE(prop(digits, "rolling").toBool());
    // Checking every frame rather than only the end is what would reveal an overshoot: a single y
    // below 0 fails.
    for (int frame = 0; frame < 30; ++frame) { // 480 ms
        driver.advanceBy(test::VirtualAnimationDriver::frameMs);
        EXPECT_GE(current->y(), 0) << "comes from below and never past its place";
    }
    EXPECT_GT(current->y(), 0) << "still under way at 0.48 s";
    // 480 + 64 = 544 ms, just past the half second.
    driver.advanceBy(64);
    EXPECT_FALSE(prop(digits, "rolling").toBool());
    EXPECT_EQ(current->y(), 0);
    EXPECT_EQ(prop(current, "text").toString(), QStringLiteral("4"));

    // Switched on while the view is alive: the next change must obey it without a reload, so no
    // events are drained and no time is advanced before the checks.
    MotionPreference::instance().setReduceMotion(true);
    QQmlProperty::write(digits, QStringLiteral("text"), QStringLiteral("5"));
    EXPECT_FALSE(prop(digits, "rolling").toBool());
    EXPECT_EQ(current->y(), 0);
    EXPECT_EQ(current->opacity(), 1);
    EXPECT_EQ(prop(current, "text").toString(), QStringLiteral("5"));
}
