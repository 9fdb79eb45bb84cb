// Renders every control in each of its states offscreen and writes the pictures into the build
// folder (design-pictures/), failing when a control draws nothing.
#include "design/colors.h"
#include "design/design_system.h"

#include "shared/halvo_log.h"
#include "support/test_support.h"
#include "virtual_animation_driver.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;

namespace {

struct Picture {
    const char* name;
    const char* qml; // one item, placed on the window's background
    int width;
    int height;
};

const Picture pictures[] = {
    {"button_primary_regular", R"(HalvoButton { label: "Connect" })", 240, 80},
    {"button_primary_large_full_width", R"(HalvoButton { label: "Create account"; size: HalvoButton.Size.Large; fullWidth: true; width: 300 })", 340, 90},
    {"button_secondary_symbol", R"(HalvoButton { label: "Copy key"; systemImage: "doc.on.doc"; style: HalvoButton.Style.Secondary })", 240, 80},
    {"button_secondary_large", R"(HalvoButton { label: "Sign in"; style: HalvoButton.Style.Secondary; size: HalvoButton.Size.Large })", 240, 90},
    {"button_loading", R"(HalvoButton { label: "Connect"; systemImage: "power"; loadingIcon: true; buttonState: HalvoButton.State.Loading; width: 200 })", 240, 80},
    {"button_loading_icon", R"(HalvoButton { label: "Checking"; systemImage: "power"; loadingIcon: true })", 240, 80},
    {"button_disabled_primary", R"(HalvoButton { label: "Continue"; buttonState: HalvoButton.State.Disabled })", 240, 80},
    {"button_disabled_secondary", R"(HalvoButton { label: "Continue"; style: HalvoButton.Style.Secondary; buttonState: HalvoButton.State.Disabled })", 240, 80},
    {"banner_error", R"(HalvoBanner { width: 360; text: "The server could not be reached."; kind: HalvoBanner.Kind.Error })", 360, 110},
    {"banner_announcement_button", R"(HalvoBanner { width: 360; text: "New servers in Oslo"; kind: HalvoBanner.Kind.Announcement; hasButton: true; buttonTitle: "Show" })", 360, 100},
    {"banner_hint_destructive_button", R"(HalvoBanner { width: 360; text: "Key not saved"; kind: HalvoBanner.Kind.Hint; hasButton: true; buttonTitle: "Undo"; buttonDestructive: true })", 360, 100},
    {"banner_custom_symbol", R"(HalvoBanner { width: 360; text: "Signed out"; kind: HalvoBanner.Kind.Hint; systemImage: "xmark.circle.fill" })", 360, 100},
    {"banner_host_with_banner", R"(HalvoBannerHost { width: 360; height: 240
        Rectangle { width: parent.width; height: 200; color: Colors.bgTertiary
            HalvoText { anchors.centerIn: parent; text: "Content" } }
        HalvoBannerPresenter { text: "Please try again"; kind: HalvoBanner.Kind.Error } })", 360, 240},
    {"toast_plain", R"(HalvoToast { width: 340; systemImage: "checkmark.circle.fill"; iconColor: Colors.accentPrimary; text: "Protection is on" })", 360, 80},
    {"toast_button", R"(HalvoToast { width: 340; systemImage: "megaphone.fill"; text: "Maintenance tonight"; hasButton: true })", 360, 80},
    {"toast_destructive_stacked", R"(HalvoToast { width: 280; systemImage: "exclamationmark.triangle.fill"; iconColor: Colors.accentTertiary; text: "Key changed on another device"; hasButton: true; buttonTitle: "Sign out"; destructive: true; stacked: true })", 300, 140},
    {"slide_to_confirm_rest", R"(HalvoSlideToConfirm { width: 320; label: "Slide to confirm" })", 340, 70},
    {"slide_to_confirm_dragged", R"(HalvoSlideToConfirm { width: 320; label: "Slide to confirm"; Component.onCompleted: dragTo(120) })", 340, 70},
    {"slide_to_confirm_completed", R"(HalvoSlideToConfirm { width: 320; label: "Slide to confirm"; Component.onCompleted: completeNow() })", 340, 70},
    {"sheet_titled", R"(HalvoSheet { width: 360; height: 200; title: "Devices"
        HalvoText { anchors.centerIn: parent; text: "Sheet content" } })", 360, 200},
    {"sheet_untitled_background", R"(HalvoSheet { width: 360; height: 160; background: Colors.bgQuaternary
        HalvoText { anchors.centerIn: parent; text: "Untitled sheet" } })", 360, 160},
    {"loader_quarter", R"(LoaderView { })", 40, 40},
    {"loader_large", R"(LoaderView { size: 120; tint: Colors.accentPrimary })", 140, 140},
    {"scramble_word", R"(ScrambleText { realText: "Helsinki"; isScrambling: true; lengthLower: 6; lengthUpper: 6 })", 200, 40},
    {"scramble_address", R"(ScrambleText { realText: "10.0.0.1"; isScrambling: true; ipShaped: true })", 200, 40},
    {"scramble_done", R"(ScrambleText { realText: "185.12.4.77"; isScrambling: false })", 200, 40},
    {"card_rows", R"(Column { width: 320
        CardRowBackground { width: 320; height: 52; position: CardRowBackground.Position.First }
        CardRowBackground { width: 320; height: 52; position: CardRowBackground.Position.Middle }
        CardRowBackground { width: 320; height: 52; position: CardRowBackground.Position.Last } })", 340, 170},
    {"card_row_only", R"(CardRowBackground { width: 320; height: 60; position: CardRowBackground.Position.Only })", 340, 80},
    {"copyable_value", R"(CopyableValue { width: 240; HalvoText { text: "ABCD-EFGH-JKMN-PQRS" } })", 260, 40},
    {"copyable_value_copied", R"(CopyableValue { width: 240; isCopied: true; HalvoText { text: "ABCD-EFGH-JKMN-PQRS" } })", 260, 40},
    {"destructive_capsule", R"(DestructiveCapsule { width: 320; title: "Delete account" })", 340, 80},
    {"destructive_capsule_in_progress", R"(DestructiveCapsule { width: 320; title: "Deleting"; isInProgress: true })", 340, 80},
    {"destructive_capsule_disabled", R"(DestructiveCapsule { width: 320; title: "Delete account"; enabled: false })", 340, 80},
    {"typography_scale", R"(Column { spacing: 2
        Repeater { model: ["display40Medium", "displayKey28Medium", "system22Medium", "system17Regular", "system15Regular", "system13Semibold", "system11Regular", "system10Medium"]
            HalvoText { text: modelData + " 0123 ABCD-0O"; token: Typography[modelData] } } })", 520, 240},
    {"fitting_text_one_line", R"(FittingText { width: 400; text: "Welcome"; token: Typography.display64Medium })", 420, 90},
    {"fitting_text_wrapped", R"(FittingText { width: 300; text: "Your key is ready"; token: Typography.display48Medium })", 320, 140},
    {"fitting_text_scaled", R"(FittingText { width: 200; text: "Unbreakable"; token: Typography.display64Medium })", 220, 90},
    {"symbols", R"(Row { spacing: 6
        Repeater { model: ["exclamationmark.triangle.fill", "megaphone.fill", "lightbulb.fill", "xmark", "checkmark", "chevron.right.2", "power", "globe", "lock.fill"]
            HalvoSymbol { systemImage: modelData; token: Typography.system22Regular } } })", 300, 40},
};

class Pictures : public ::testing::Test {
protected:
    static inline test::VirtualAnimationDriver* driver = nullptr;
    static void SetUpTestSuite()
    {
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
    }
};

// Pixels that differ from the background.
int drawnPixels(const QImage& image, QRgb background)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xffffff) != (background & 0xffffff)) {
                ++count;
            }
        }
    }
    return count;
}

// The control on the window's background, 10 pixels in from each edge, after its animations
// have run for 1.5 s of virtual time; a null image when it does not load.
QImage render(QQmlEngine& engine, const Picture& p, test::VirtualAnimationDriver& driver)
{
    const QByteArray source = QByteArrayLiteral("import QtQuick\nimport Halvo.Design\n")
        + QByteArray("Rectangle { color: Colors.bgPrimary; width: ") + QByteArray::number(p.width + 20)
        + " ; height: " + QByteArray::number(p.height + 20) + "\n Item { x: 10; y: 10; width: parent.width - 20; height: parent.height - 20\n"
        + QByteArray(p.qml) + "\n } }\n";
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/pictures/") + QString::fromLatin1(p.name) + QStringLiteral(".qml")));
    std::unique_ptr<QObject> object(component.create());
    auto* root = qobject_cast<QQuickItem*>(object.get());
    EXPECT_TRUE(root) << component.errorString().toStdString();
    if (!root) {
        return {};
    }
    QQuickWindow window;
    window.resize(p.width + 20, p.height + 20);
    root->setParentItem(window.contentItem());
    window.show();
    window.grabWindow();
    test::drainEvents();
    driver.advanceBy(1500);
    window.grabWindow();
    test::drainEvents();
    QImage image = window.grabWindow();
    root->setParentItem(nullptr);
    return image;
}

} // namespace

TEST_F(Pictures, EveryControlRendersInEachState)
{
    const QString outDir = QStringLiteral(HALVO_PICTURES_DIR);
    ASSERT_TRUE(QDir().mkpath(outDir));
    QQmlEngine engine;
    DesignSystem::install(engine);
    const QColor background = Color::bgPrimary();
    LogCapture capture;
    std::vector<QImage> sheet;

    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const QImage image = render(engine, p, *driver);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(outDir + QLatin1Char('/') + QString::fromLatin1(p.name) + QStringLiteral(".png")));
        EXPECT_GT(drawnPixels(image, background.rgb()), 30) << "the control rendered empty";
        sheet.push_back(image);
    }
    EXPECT_EQ(capture.messages(), QStringList()) << "views load and draw without warnings";

    // One contact sheet of every picture, for review.
    int width = 0;
    int height = 0;
    for (const QImage& image : sheet) {
        width = std::max(width, image.width());
        height += image.height() + 4;
    }
    QImage all(width, height, QImage::Format_ARGB32);
    all.fill(Qt::black);
    QPainter painter(&all);
    int y = 0;
    for (const QImage& image : sheet) {
        painter.drawImage(0, y, image);
        y += image.height() + 4;
    }
    painter.end();
    EXPECT_TRUE(all.save(outDir + QStringLiteral("/all.png")));
}

TEST_F(Pictures, TheLoaderRingIsDrawnOutToItsOuterRadius)
{
    QQmlEngine engine;
    DesignSystem::install(engine);
    // At size 20 the ring covers radii 5 to 7 around the centre (20, 20) of the 40 × 40 picture.
    const QImage image = render(engine, {"loader_ring", "LoaderView { }", 40, 40}, *driver);
    ASSERT_FALSE(image.isNull());
    const QRgb background = Color::bgPrimary().rgb() & 0xffffff;
    for (const QPoint& p : {QPoint(20, 13), QPoint(26, 20), QPoint(20, 26), QPoint(13, 20)}) {
        EXPECT_NE(image.pixel(p) & 0xffffff, background) << "between radius 6 and 7 at " << p.x() << "," << p.y();
    }
    for (const QPoint& p : {QPoint(20, 11), QPoint(28, 20), QPoint(20, 20)}) {
        EXPECT_EQ(image.pixel(p) & 0xffffff, background) << "outside the ring at " << p.x() << "," << p.y();
    }
}
