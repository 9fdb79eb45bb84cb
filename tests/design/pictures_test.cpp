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
#include <QtQml/qqmlprivate.h>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace halvo;

namespace {

// A picture: a component of PictureSet.qml (a compiled module of this test) and the size of its stage.
struct Picture {
    const char* name;
    int width;
    int height;
};

const QUrl pictureSet(QStringLiteral("qrc:/qt/qml/Halvo/DesignPictures/PictureSet.qml"));

// The engine asks each registered cache hook in turn for a file's compiled form; a hook
// registered after the modules' own sees only the files that have none, which it records.
QList<QUrl>& uncompiledLoads()
{
    static QList<QUrl> urls;
    return urls;
}
const QQmlPrivate::CachedQmlUnit* recordUncompiled(const QUrl& url)
{
    uncompiledLoads().append(url);
    return nullptr;
}
void recordUncompiledLoads()
{
    static QQmlPrivate::RegisterQmlUnitCacheHook hook{0, &recordUncompiled};
    static const int registered = QQmlPrivate::qmlregister(QQmlPrivate::QmlUnitCacheHookRegistration, &hook);
    (void)registered;
}

const Picture pictures[] = {
    {"button_primary_regular", 240, 80},
    {"button_primary_large_full_width", 340, 90},
    {"button_secondary_symbol", 240, 80},
    {"button_secondary_large", 240, 90},
    {"button_loading", 240, 80},
    {"button_loading_icon", 240, 80},
    {"button_disabled_primary", 240, 80},
    {"button_disabled_secondary", 240, 80},
    {"banner_error", 360, 110},
    {"banner_announcement_button", 360, 100},
    {"banner_hint_destructive_button", 360, 100},
    {"banner_custom_symbol", 360, 100},
    {"banner_host_with_banner", 360, 240},
    {"toast_plain", 360, 80},
    {"toast_button", 360, 80},
    {"toast_destructive_stacked", 300, 140},
    {"slide_to_confirm_rest", 340, 70},
    {"slide_to_confirm_dragged", 340, 70},
    {"slide_to_confirm_completed", 340, 70},
    {"sheet_titled", 360, 200},
    {"sheet_untitled_background", 360, 160},
    {"loader_quarter", 40, 40},
    {"loader_large", 140, 140},
    {"scramble_word", 200, 40},
    {"scramble_address", 200, 40},
    {"scramble_done", 200, 40},
    {"card_rows", 340, 170},
    {"card_row_only", 340, 80},
    {"copyable_value", 260, 40},
    {"copyable_value_copied", 260, 40},
    {"destructive_capsule", 340, 80},
    {"destructive_capsule_in_progress", 340, 80},
    {"destructive_capsule_disabled", 340, 80},
    {"typography_scale", 520, 240},
    {"fitting_text_one_line", 420, 90},
    {"fitting_text_wrapped", 320, 140},
    {"fitting_text_scaled", 220, 90},
    {"symbols", 300, 40},
    {"corner_shape_gradients", 180, 160},
};

class Pictures : public ::testing::Test {
protected:
    static inline test::VirtualAnimationDriver* driver = nullptr;
    static void SetUpTestSuite()
    {
        recordUncompiledLoads();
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
    QQmlComponent setComponent(&engine, pictureSet);
    std::unique_ptr<QObject> set(setComponent.create());
    EXPECT_TRUE(set) << setComponent.errorString().toStdString();
    if (!set) {
        return {};
    }
    auto* frameComponent = set->property("frame").value<QQmlComponent*>();
    auto* controlComponent = set->property(p.name).value<QQmlComponent*>();
    EXPECT_TRUE(controlComponent) << "no picture named " << p.name;
    if (!controlComponent) {
        return {};
    }
    std::unique_ptr<QObject> frameObject(frameComponent->create());
    auto* frame = qobject_cast<QQuickItem*>(frameObject.get());
    frame->setSize(QSizeF(p.width + 20, p.height + 20));
    // Parented before it completes, as a control written inside the frame would be.
    std::unique_ptr<QObject> control(controlComponent->beginCreate(qmlContext(set.get())));
    qobject_cast<QQuickItem*>(control.get())->setParentItem(frame->property("stage").value<QQuickItem*>());
    controlComponent->completeCreate();

    QQuickWindow window;
    window.resize(p.width + 20, p.height + 20);
    frame->setParentItem(window.contentItem());
    window.show();
    window.grabWindow();
    test::drainEvents();
    driver.advanceBy(1500);
    window.grabWindow();
    test::drainEvents();
    QImage image = window.grabWindow();
    frame->setParentItem(nullptr);
    control.reset();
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
    // A folder of earlier pictures to compare with, pixel by pixel (see the README).
    const QString reference = qEnvironmentVariable("HALVO_PICTURES_REFERENCE");

    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const QImage image = render(engine, p, *driver);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(outDir + QLatin1Char('/') + QString::fromLatin1(p.name) + QStringLiteral(".png")));
        EXPECT_GT(drawnPixels(image, background.rgb()), 30) << "the control rendered empty";
        if (!reference.isEmpty()) {
            const QImage before(reference + QLatin1Char('/') + QString::fromLatin1(p.name) + QStringLiteral(".png"));
            EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), before.convertToFormat(QImage::Format_ARGB32))
                << "differs from the picture in " << reference.toStdString();
        }
        sheet.push_back(image);
    }
    EXPECT_EQ(capture.messages(), QStringList()) << "views load and draw without warnings";
    EXPECT_EQ(uncompiledLoads(), QList<QUrl>()) << "every QML file comes compiled (qmlcachegen)";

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
    const QImage image = render(engine, {"loader_quarter", 40, 40}, *driver);
    ASSERT_FALSE(image.isNull());
    const QRgb background = Color::bgPrimary().rgb() & 0xffffff;
    for (const QPoint& p : {QPoint(20, 13), QPoint(26, 20), QPoint(20, 26), QPoint(13, 20)}) {
        EXPECT_NE(image.pixel(p) & 0xffffff, background) << "between radius 6 and 7 at " << p.x() << "," << p.y();
    }
    for (const QPoint& p : {QPoint(20, 11), QPoint(28, 20), QPoint(20, 20)}) {
        EXPECT_EQ(image.pixel(p) & 0xffffff, background) << "outside the ring at " << p.x() << "," << p.y();
    }
}
