import QtQuick
import Halvo.Design

// Presents one optional banner from deep inside a window: registers it with the nearest banner
// host above, or, outside any host, shows it itself over its parent's top edge. An undefined or
// null `text` presents nothing (an empty text is still a banner).
Item {
    id: root
    anchors.fill: parent
    z: 100

    property var text: undefined
    property int kind: HalvoBanner.Kind.Error
    property string systemImage
    property bool isDismissible: true
    property bool hasTap: false
    property var tapHint: undefined
    property bool hasButton: false
    property string buttonTitle
    property bool buttonDestructive: false

    signal dismissed()
    signal tapped()
    signal buttonTriggered()

    readonly property string presenterId: Design.newId()
    property HalvoBannerCenter center: null
    // Whether the host above has been looked for (the presenter shows nothing itself before).
    property bool resolved: false
    readonly property bool presents: text !== undefined && text !== null
    readonly property var banner: presents ? {
        "text": String(text), "kind": kind, "systemImage": systemImage, "isDismissible": isDismissible,
        "hasTap": hasTap, "tapHint": tapHint, "hasButton": hasButton, "buttonTitle": buttonTitle,
        "buttonDestructive": buttonDestructive
    } : null

    function findCenter() {
        for (let p = root.parent; p; p = p.parent) {
            if (p.halvoBannerCenter !== undefined)
                return p.halvoBannerCenter
        }
        return null
    }
    function publish() {
        if (center)
            center.set(presenterId, visible ? banner : null, root)
    }

    onBannerChanged: publish()
    onVisibleChanged: publish()
    Component.onCompleted: {
        center = findCenter()
        resolved = true
        publish()
    }
    Component.onDestruction: if (center) center.set(presenterId, null, null)

    Loader {
        active: root.resolved && root.center === null && root.presents
        width: root.width
        sourceComponent: HalvoBanner {
            objectName: "presentedBanner"
            width: root.width
            text: String(root.text)
            kind: root.kind
            systemImage: root.systemImage
            isDismissible: root.isDismissible
            hasTap: root.hasTap
            tapHint: root.tapHint === undefined || root.tapHint === null ? "" : String(root.tapHint)
            hasButton: root.hasButton
            buttonTitle: root.buttonTitle
            buttonDestructive: root.buttonDestructive
            entrance: true
            onDismissed: root.dismissed()
            onTapped: root.tapped()
            onButtonTriggered: root.buttonTriggered()
        }
    }
}
