#pragma once

// The design system's numeric layout constants, in points (logical pixels), and in the Mac UI
// group also opacities, scale factors and delays in seconds. Each table below is the one source
// of its values: it defines the C++ constants and the names views read from the `Tokens` singleton.

// Tables laid out by hand: clang-format 14 does not settle on one layout for them.
// clang-format off
#define HALVO_SPACING_TOKENS(X)                                                                     \
    X(s1, 1) X(s2, 2) X(s3, 3) X(s4, 4) X(s5, 5) X(s6, 6) X(s8, 8) X(s10, 10) X(s12, 12) X(s14, 14) \
    X(s16, 16) X(s17, 17) X(s18, 18) X(s20, 20) X(s24, 24) X(s28, 28) X(s36, 36) X(s40, 40)         \
    X(s56, 56) X(s74, 74) X(s96, 96) X(s190, 190) X(s255, 255) X(s276, 276)

#define HALVO_RADIUS_TOKENS(X)                                                                      \
    X(r0_5, 0.5) X(r1, 1) X(r1_5, 1.5) X(r2, 2) X(r4, 4) X(r12, 12) X(r24, 24) X(r28, 28) X(r36, 36) \
    X(r44, 44)

#define HALVO_STROKE_TOKENS(X) X(w0_5, 0.5) X(w1, 1) X(w2, 2)

#define HALVO_MAC_SETUP_TOKENS(X) X(frameWidth, 420) X(appIconSide, 64) X(setup280, 280) X(setup12, 12)

#define HALVO_MAC_UI_TOKENS(X)                                                                      \
    X(panelWidth, 320) X(panelHeight, 700) X(ui03_28, 28) X(settingsWidth, 900)                    \
    X(settingsHeight, 600) X(settingsSidebarWidth, 240) X(ui07_16, 16) X(ui08_12, 12)               \
    X(ui09_12, 12) X(ui10_16, 16) X(ui11_12, 12) X(ui12_12, 12) X(ui13_7, 7) X(ui14_6, 6)            \
    X(ui15_0_9, 0.9) X(ui16_0_8, 0.8) X(ui17_0_8, 0.8) X(ui18_20, 20) X(ui19_12, 12) X(ui20_8, 8)    \
    X(ui21_0_08, 0.08) X(ui22_28, 28) X(ui23_8, 8) X(ui24_8, 8) X(panelEntranceScale, 0.85)          \
    X(panelEntranceDelay, 0.03) X(ui27_20, 20) X(ui28_6, 6) X(ui29_8, 8) X(ui30_12, 12)              \
    X(ui31_28, 28) X(ui32_276, 276) X(ui33_12, 12) X(panelWidthAlternative, 300) X(ui35_12, 12)      \
    X(tileHeight, 54) X(panelSquare32, 32) X(panelSquare30, 30) X(ui39_12, 12) X(ui40_6, 6)         \
    X(ui41_1, 1) X(ui42_0_24, 0.24) X(ui43_0_8, 0.8) X(ui44_0_45, 0.45) X(ui45_24, 24) X(ui46_8, 8)  \
    X(ui47_0_45, 0.45) X(ui48_0_06, 0.06) X(ui49_0_12, 0.12) X(tileHoverScale, 1.02)                \
    X(tilePressedScale, 1.04) X(ui52_0_5, 0.5) X(ui53_4, 4) X(ui54_16, 16) X(ui55_234, 234)          \
    X(ui56_16, 16) X(analyticsFrame27, 27) X(ui58_16, 16) X(ui59_8, 8) X(ui60_2, 2)                  \
    X(analytics91, 91) X(ui62_40, 40) X(ui63_2, 2) X(analyticsFrame39, 39) X(analytics33, 33)       \
    X(ui67_12, 12) X(ui68_4, 4) X(ui69_12, 12)

// The one integer member of the Mac UI group (row 66).
#define HALVO_MAC_UI_INT_TOKENS(X) X(ui66_6, 6)

// The numbers the controls draw, named by use: lengths in points, opacities, durations in
// milliseconds.
#define HALVO_CONTROL_TOKENS(X)                                                                     \
    X(buttonIconSide, 20) X(buttonContentSpacing, 6) X(buttonBorderWidth, 0.5)                      \
    X(pressedOpacity, 0.7) X(buttonPressDurationMs, 10) X(spinnerSide, 20) X(spinnerLineWidth, 2)   \
    X(spinnerTrackOpacity, 0.2) X(capsuleRadius, 28) X(capsulePadding, 16) X(capsuleHairlineWidth, 1) \
    X(bannerRadius, 36) X(bannerTopPadding, 8) X(bannerBottomPadding, 20) X(bannerSidePadding, 16)   \
    X(bannerSpacing, 8) X(bannerBorderWidth, 0.5) X(bannerBorderBand, 36) X(bannerDragMinimum, 8)    \
    X(bannerSpringResponse, 0.3) X(bannerSpringDamping, 0.8) X(bannerPushGap, 20)                   \
    X(transitionSpringResponse, 0.4) X(transitionSpringDamping, 0.85) X(reducedMotionDurationMs, 200) \
    X(toastRadius, 28) X(toastPadding, 12) X(toastSpacing, 8) X(toastBorderWidth, 0.5)              \
    X(toastSeparatorWidth, 1) X(toastSeparatorOpacity, 0.5) X(sheetHeaderHeight, 52)               \
    X(sheetCloseInset, 12) X(sheetCloseSide, 28) X(sheetTitleGap, 8) X(slideWidth, 320)            \
    X(slideHeight, 52) X(slideBorderWidth, 0.5) X(slideKnobInset, 4) X(slideLabelGap, 4)           \
    X(slideSweepDurationMs, 2400) X(slideSymbolFadeMs, 250) X(cardRadius, 36)                       \
    X(cardHairlineWidth, 0.5) X(cardSeparatorOverhang, 24) X(copiedSpacing, 4)                     \
    X(copiedSpringResponse, 0.5) X(copiedSpringDamping, 1) X(hairlineWidth, 0.5) X(scrambleTickMs, 133)
// clang-format on

namespace halvo::Tokens {

#define HALVO_DEFINE_TOKEN(name, value) inline constexpr double name = value;
#define HALVO_DEFINE_INT_TOKEN(name, value) inline constexpr int name = value;
namespace Spacing {
HALVO_SPACING_TOKENS(HALVO_DEFINE_TOKEN)
}
namespace Radius {
HALVO_RADIUS_TOKENS(HALVO_DEFINE_TOKEN)
}
namespace Stroke {
HALVO_STROKE_TOKENS(HALVO_DEFINE_TOKEN)
}
namespace MacSetup {
HALVO_MAC_SETUP_TOKENS(HALVO_DEFINE_TOKEN)
}
namespace MacUI {
HALVO_MAC_UI_TOKENS(HALVO_DEFINE_TOKEN)
HALVO_MAC_UI_INT_TOKENS(HALVO_DEFINE_INT_TOKEN)
} // namespace MacUI
namespace Control {
HALVO_CONTROL_TOKENS(HALVO_DEFINE_TOKEN)
}
#undef HALVO_DEFINE_TOKEN
#undef HALVO_DEFINE_INT_TOKEN

} // namespace halvo::Tokens
