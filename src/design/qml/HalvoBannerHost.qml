import QtQuick
import Halvo.Design

// Shows the most recently raised banner of the presenters inside it at its top edge, over its
// content, and pushes the content down by the banner's height + 20 while one shows. A banner
// whose visible content changes is replaced: the old one leaves, the new one enters.
Item {
    id: host
    default property alias content: contentItem.data
    readonly property HalvoBannerCenter halvoBannerCenter: HalvoBannerCenter {}
    property real bannerHeight: 0
    readonly property bool showing: halvoBannerCenter.hasTop
    readonly property real push: showing && bannerHeight !== 0 ? bannerHeight + 20 : 0
    readonly property var curve: MotionPreference.reduceMotion ? ({ duration: 200, easing: Easing.InOutQuad, overshoot: 0 })
                                                              : Design.spring(0.4, 0.85)
    // The banner on screen (a leaving one is no longer it).
    property HalvoBanner current: null
    readonly property string topKey: halvoBannerCenter.topKey

    Item {
        id: contentItem
        width: host.width
        height: host.height - y
        y: host.push
        Behavior on y {
            enabled: host.Liveness.live
            NumberAnimation {
                duration: host.curve.duration
                easing.type: host.curve.easing
                easing.overshoot: host.curve.overshoot
            }
        }
    }

    Component {
        id: bannerComponent
        HalvoBanner {
            z: 1
            entrance: true
        }
    }

    property string shownKey: ""

    // The presenter behind a banner view; none once the view is leaving.
    function handlerOf(banner) {
        return banner === current ? halvoBannerCenter.topHandler : null
    }

    function swapBanner() {
        if (topKey === shownKey)
            return
        shownKey = topKey
        if (current) {
            current.leave()
            current = null
        }
        if (!showing)
            return
        const c = halvoBannerCenter.top
        const banner = bannerComponent.createObject(host, {
            "width": Qt.binding(() => host.width), "text": c.text, "kind": c.kind, "systemImage": c.systemImage, "isDismissible": c.isDismissible,
            "hasTap": c.hasTap, "tapHint": c.tapHint, "hasButton": c.hasButton, "buttonTitle": c.buttonTitle,
            "buttonDestructive": c.buttonDestructive
        }) as HalvoBanner
        // Actions go to whichever presenter holds the top entry when they happen: another presenter
        // may take over the same content without the view being replaced.
        banner.dismissed.connect(() => { const h = host.handlerOf(banner); if (h) h.dismissed() })
        banner.tapped.connect(() => { const h = host.handlerOf(banner); if (h) h.tapped() })
        banner.buttonTriggered.connect(() => { const h = host.handlerOf(banner); if (h) h.buttonTriggered() })
        banner.heightChanged.connect(() => { if (host.current === banner) host.bannerHeight = banner.height })
        current = banner
        bannerHeight = banner.height
    }

    onTopKeyChanged: swapBanner()
    Component.onCompleted: swapBanner()
}
