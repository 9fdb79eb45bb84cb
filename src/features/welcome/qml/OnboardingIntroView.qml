import QtQuick
import Halvo.Design
import Halvo.Features.Analytics
import Halvo.Features.Home
import Halvo.Features.Welcome

// One first-run intro step: a large tilted illustration filling the window, and at the bottom a
// headline, one line of text and Continue. The analytics step draws the analytics block on a
// made-up sample, or `analyticsIllustration` when a host gives one.
Rectangle {
    id: root

    // "analytics" or "routing".
    property string step: "analytics"
    property Component analyticsIllustration: null
    readonly property bool isAnalytics: step === "analytics"

    signal continueTapped()

    color: Colors.bgPrimary

    // The illustration: laid out at the top-leading corner, drawn through a fixed skew; it takes
    // no clicks and is not announced.
    BannerPushFollower {
        objectName: "illustration"
        width: root.width
        height: root.height
        enabled: false
        Accessible.ignored: true

        Loader {
            objectName: "analyticsIllustration"
            active: root.isAnalytics
            // Not `??`: Qt 6.4's compiled binding keeps a null component there, and the step
            // showed nothing.
            sourceComponent: root.analyticsIllustration ? root.analyticsIllustration : sampleBlock
            width: 402
            transform: Matrix4x4 {
                matrix: Qt.matrix4x4(1.4617380820895522, 0.7046649676616916, 0, -233,
                                     -0.32478077238805975, 1.321284248756219, 0, 101.58,
                                     0, 0, 1, 0,
                                     0, 0, 0, 1)
            }
        }
        RouteDiagramView {
            objectName: "routeIllustration"
            visible: !root.isAnalytics
            width: 402
            height: implicitHeight
            variant: 0
            tracksScrollVisibility: false
            transform: Matrix4x4 {
                matrix: Qt.matrix4x4(2.024247834328358, 0.9758359258706467, 0, -224,
                                     -0.4497637320895522, 1.8297442009950247, 0, 201.83,
                                     0, 0, 1, 0,
                                     0, 0, 0, 1)
            }
        }
    }

    // Made anew each time the step shows, so the sample's days end today.
    Component {
        id: sampleBlock
        Item {
            implicitHeight: block.implicitHeight
            OnboardingSampleModel {
                id: sample
            }
            AnalyticsBlock {
                id: block
                objectName: "sampleBlock"
                x: 16
                width: parent.width - 32
                snapshot: sample.snapshot
                isLoaded: true
                plotExtra: 0
                barSeries: 0
            }
        }
    }

    // The texts stand on a backdrop that fades the illustration out and reaches under Continue.
    Rectangle {
        y: layout.height - layout.buttonsHeight - Math.min(layout.contentHeight, layout.visibleHeight)
        width: root.width
        height: root.height - y
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.textPrimaryInverseOpacity0 }
            GradientStop {
                position: 0.3
                color: Colors.textPrimaryInverse
            }
        }
        Accessible.ignored: true
    }

    WelcomeScrollingLayout {
        id: layout
        anchors.fill: parent
        alignment: Qt.AlignBottom | Qt.AlignLeft

        Column {
            width: parent.width
            topPadding: 56
            leftPadding: 36
            rightPadding: 36
            bottomPadding: 48
            spacing: 20

            FittingText {
                objectName: "introHeadline"
                width: parent.width - 72
                text: root.isAnalytics
                      //: Headline of the first intro step: usage statistics stay on this device.
                      //% "On-device analytics"
                      ? qsTrId("welcome.intro.analytics.headline")
                      //: Headline of the second intro step: choosing which traffic uses the VPN.
                      //% "Custom routing"
                      : qsTrId("welcome.intro.routing.headline")
                token: Typography.display64Medium
                color: Colors.textPrimary
                horizontalAlignment: Text.AlignLeft
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            HalvoText {
                width: parent.width - 72
                text: root.isAnalytics
                      //: Body of the first intro step.
                      //% "See a full breakdown of your usage, kept on this device, and reset it anytime"
                      ? qsTrId("welcome.intro.analytics.body")
                      //: Body of the second intro step.
                      //% "Use the VPN only when you need it, or by your own rules"
                      : qsTrId("welcome.intro.routing.body")
                token: Typography.system17Regular
                color: Colors.textSecondary
                wrapMode: Text.WordWrap
            }
        }

        buttons: Item {
            width: parent.width
            height: continueButton.height + 36
            HalvoButton {
                id: continueButton
                objectName: "continueButton"
                x: 36
                width: parent.width - 72
                //: Moves on to the next intro step.
                //% "Continue"
                label: qsTrId("welcome.intro.continue")
                style: HalvoButtonStyle.Primary
                size: HalvoButtonSize.Large
                fullWidth: true
                glass: true
                onActivated: root.continueTapped()
            }
        }
    }
}
