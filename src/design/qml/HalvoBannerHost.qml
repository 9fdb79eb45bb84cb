import QtQuick
import Halvo.Design

// Shows the most recently raised banner of the presenters inside it at its top edge, over its
// content, and pushes the content down by the banner's height + 20 while one shows.
Item {
    id: root
    default property alias content: contentItem.data
    readonly property HalvoBannerCenter halvoBannerCenter: HalvoBannerCenter {}
    property real bannerHeight: 0
    readonly property bool showing: halvoBannerCenter.hasTop
    readonly property real push: showing && bannerHeight !== 0 ? bannerHeight + 20 : 0
    readonly property var curve: MotionPreference.reduceMotion ? ({ duration: 200, easing: Easing.InOutQuad, overshoot: 0 })
                                                              : Design.spring(0.4, 0.85)

    Item {
        id: contentItem
        width: root.width
        height: root.height - y
        y: root.push
        Behavior on y {
            NumberAnimation {
                duration: root.curve.duration
                easing.type: root.curve.easing
                easing.overshoot: root.curve.overshoot
            }
        }
    }

    Loader {
        id: bannerLoader
        z: 1
        width: root.width
        // A new signature makes a new banner view (and a new appearance).
        property string key: root.halvoBannerCenter.topKey
        active: root.showing
        onKeyChanged: if (active) { active = false; active = true }
        sourceComponent: HalvoBanner {
            id: banner
            readonly property var content: root.halvoBannerCenter.top
            readonly property QtObject handler: root.halvoBannerCenter.topHandler
            width: root.width
            text: content.text ?? ""
            kind: content.kind ?? 0
            systemImage: content.systemImage ?? ""
            isDismissible: content.isDismissible ?? false
            hasTap: content.hasTap ?? false
            tapHint: content.tapHint ?? ""
            hasButton: content.hasButton ?? false
            buttonTitle: content.buttonTitle ?? ""
            buttonDestructive: content.buttonDestructive ?? false
            onDismissed: if (handler) handler.dismissed()
            onTapped: if (handler) handler.tapped()
            onButtonTriggered: if (handler) handler.buttonTriggered()
            onHeightChanged: root.bannerHeight = height
            Component.onCompleted: root.bannerHeight = height
            entrance: true
        }
    }
}
