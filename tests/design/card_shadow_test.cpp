// The glass cards' drop shadow: its look, the one image every card of a kind stretches, and the
// shadow a card draws on screen.
#include "design/card_shadow.h"
#include "design/design_system.h"

#include "shared/halvo_log.h"
#include "support/test_support.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace halvo;

namespace {

// The panel's cards: radius 32, black at 0.45, blur 24, 8 down.
CardShadowStyle cardStyle()
{
    CardShadowStyle style;
    style.topLeft = style.topRight = style.bottomRight = style.bottomLeft = 32;
    style.blur = 24;
    style.offset = 8;
    style.color = QColor::fromRgbF(0, 0, 0, 0.45f);
    return style;
}

double alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y)) / 255.0;
}

} // namespace

// Values of a three-box blur (radius 12) of the card moved 8 down, times 0.45, worked out by hand
// for a 200 x 120 card; the image starts 32 before the card on each side.
TEST(CardShadowImage, SoftBelowTheCardFainterAboveAndNothingInside)
{
    const QImage image = cardShadowImage(cardStyle(), QSizeF(200, 120), 1);
    ASSERT_EQ(image.size(), QSize(264, 184));
    EXPECT_EQ(alphaAt(image, 132, 92), 0) << "the translucent card shows no shadow through it";
    EXPECT_EQ(alphaAt(image, 40 + 32, 32 + 2), 0) << "inside, near the top edge";
    EXPECT_NEAR(alphaAt(image, 132, 32 + 121), 0.310, 0.015) << "just below the card";
    EXPECT_NEAR(alphaAt(image, 132, 32 - 2), 0.105, 0.015) << "just above the card";
    EXPECT_NEAR(alphaAt(image, 32 - 2, 92), 0.205, 0.015) << "just left of the card";
    EXPECT_NEAR(alphaAt(image, 32 + 201, 92), 0.205, 0.015) << "just right of the card";
    EXPECT_NEAR(alphaAt(image, 132, 32 + 150), 0.016, 0.01) << "fading out at the bottom";
    EXPECT_LT(alphaAt(image, 0, 0), 0.01) << "nothing left at the image's corner";
    EXPECT_EQ(qRed(image.pixel(132, 32 + 121)), 0) << "black";
}

// Every card of a kind stretches one image between its borders: what it draws must be what an
// image made for its own size draws.
TEST(CardShadowSlices, StretchedDrawsWhatAnImageOfTheCardsOwnSizeDraws)
{
    const struct {
        QSize card;
        bool stretchesAcross, stretchesDown;
    } cases[] = {
        {QSize(330, 54), true, false},  // a control-centre tile: a capsule
        {QSize(200, 54), true, false},  // a narrower tile
        {QSize(330, 260), true, true},  // a chart card
        {QSize(120, 300), false, true}, // narrower than its corners and blur
        {QSize(90, 90), false, false},  // too small to stretch either way
    };
    const CardShadowStyle style = cardStyle();
    for (const auto& c : cases) {
        for (const double ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << c.card.width() << " x " << c.card.height() << " @" << ratio);
            const CardShadowSlices slices = cardShadowSlices(style, QSizeF(c.card), ratio);
            EXPECT_EQ(slices.card.width() < c.card.width(), c.stretchesAcross);
            EXPECT_EQ(slices.card.height() < c.card.height(), c.stretchesDown);
            const QImage stretched = stretchedCardShadowImage(style, QSizeF(c.card), ratio);
            const QImage own = cardShadowImage(style, QSizeF(c.card), ratio);
            ASSERT_EQ(stretched.size(), own.size());
            EXPECT_EQ(stretched.devicePixelRatio(), ratio);
            int worst = 0;
            QPoint worstAt;
            for (int y = 0; y < own.height(); ++y) {
                for (int x = 0; x < own.width(); ++x) {
                    const int difference = std::abs(qAlpha(stretched.pixel(x, y)) - qAlpha(own.pixel(x, y)));
                    if (difference > worst) {
                        worst = difference;
                        worstAt = {x, y};
                    }
                }
            }
            // Exact at one device pixel a point; at two, the rounding of odd sizes moves a level or two.
            EXPECT_LE(worst, ratio == 1 ? 0 : 2) << "at " << worstAt.x() << ", " << worstAt.y();
        }
    }
}

TEST(CardShadowSlices, EveryCardOfAKindSharesOneImagePerPixelRatio)
{
    const CardShadowStyle style = cardStyle();
    const QImage tile = sharedCardShadowImage(style, cardShadowSlices(style, QSizeF(240, 54), 1), 1);
    const QImage widerTile = sharedCardShadowImage(style, cardShadowSlices(style, QSizeF(330, 54), 1), 1);
    EXPECT_EQ(tile.cacheKey(), widerTile.cacheKey()) << "made once, not per tile";
    const QImage sharp = sharedCardShadowImage(style, cardShadowSlices(style, QSizeF(240, 54), 2), 2);
    EXPECT_NE(sharp.cacheKey(), tile.cacheKey());
    EXPECT_EQ(sharp.size(), tile.size() * 2);
    EXPECT_EQ(sharp.devicePixelRatio(), 2);
}

// The glass card in a window: outside the card, the window shows exactly the shadow image over
// its white, in place (32 around the card, 8 down), for a tile and a tall card; a tile scaled on
// its way in draws its shadow without seams.
TEST(CardShadowView, TheGlassCardDrawsItsShadowAroundItself)
{
    LogCapture capture;
    QQmlEngine engine;
    DesignSystem::install(engine);
    QQuickWindow window;
    window.setColor(Qt::white);
    window.resize(480, 620);
    QQmlComponent component(&engine);
    component.setData(R"(import QtQuick
import Halvo.Design
Item {
    MacGlass { x: 60; y: 60; width: 330; height: 54 }
    MacGlass { x: 60; y: 200; width: 200; height: 260 }
    MacGlass { x: 60; y: 520; width: 330; height: 54; scale: 0.95 }
})",
                      QUrl(QStringLiteral("qrc:/card_shadow_test.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    qobject_cast<QQuickItem*>(root.get())->setParentItem(window.contentItem());
    window.show();
    test::drainEvents();
    const QImage frame = window.grabWindow().convertToFormat(QImage::Format_ARGB32);

    const CardShadowStyle style = cardStyle();
    for (const QRect card : {QRect(60, 60, 330, 54), QRect(60, 200, 200, 260)}) {
        SCOPED_TRACE(testing::Message() << card.width() << " x " << card.height());
        const QImage shadow = cardShadowImage(style, QSizeF(card.size()), 1);
        const int margin = int(style.margin());
        int worst = 0, darkest = 255;
        for (int y = card.top() - margin; y < card.bottom() + margin; ++y) {
            for (int x = card.left() - margin; x < card.right() + margin; ++x) {
                if (card.adjusted(-1, -1, 1, 1).contains(x, y))
                    continue;
                const int expected = 255 - qAlpha(shadow.pixel(x - card.left() + margin, y - card.top() + margin));
                worst = std::max(worst, std::abs(qRed(frame.pixel(x, y)) - expected));
                darkest = std::min(darkest, qRed(frame.pixel(x, y)));
            }
        }
        EXPECT_LE(worst, 3);
        EXPECT_LT(darkest, 200) << "a shadow is drawn";
        EXPECT_EQ(qRed(frame.pixel(card.center().x(), card.bottom() + margin + 2)), 255) << "nothing beyond its reach";
    }
    // Above the scaled tile's straight top edge the shadow is even along the row.
    const int row = 520 + 27 - int(27 * 0.95) - 3;
    int step = 0;
    for (int x = 60 + 45; x < 60 + 285; ++x)
        step = std::max(step, std::abs(qRed(frame.pixel(x + 1, row)) - qRed(frame.pixel(x, row))));
    EXPECT_LE(step, 2);
    EXPECT_LT(qRed(frame.pixel(225, row)), 250) << "a shadow is drawn";
    EXPECT_EQ(capture.messages(), QStringList());
}
