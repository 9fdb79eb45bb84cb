import QtQuick
import Halvo.Design

// Presents one optional banner from deep inside a window: registers it with the nearest banner
// host above, or, outside any host, shows it itself over its parent's top edge. An undefined or
// null `text` presents nothing (an empty text is still a banner).
Item {
    id: presenter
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
        for (let p = presenter.parent; p; p = p.parent) {
            if (p.halvoBannerCenter !== undefined)
                return p.halvoBannerCenter
        }
        return null
    }
    function publish() {
        if (center)
            center.set(presenterId, visible ? banner : null, presenter)
    }

    onBannerChanged: publish()
    onVisibleChanged: publish()
    Component.onCompleted: {
        center = findCenter()
        resolved = true
        publish()
    }
    Component.onDestruction: if (center) center.set(presenterId, null, null)

    // Outside any host the presenter shows the banner itself, over its parent's top edge (the
    // content is not pushed down). A new text replaces the banner: the old one leaves the way a
    // host's does, the new one enters.
    property HalvoBanner own: null
    property var ownText: undefined
    function showOwn() {
        const wanted = presenter.resolved && presenter.center === null && presenter.presents
        const key = wanted ? String(presenter.text) : undefined
        if (presenter.own !== null && key === presenter.ownText)
            return
        if (presenter.own !== null) {
            presenter.own.leave()
            presenter.own = null
        }
        presenter.ownText = key
        if (!wanted)
            return
        const banner = ownBanner.createObject(presenter, {
            "objectName": "presentedBanner", "text": key, "entrance": true,
            "width": Qt.binding(() => presenter.width),
            "kind": Qt.binding(() => presenter.kind),
            "systemImage": Qt.binding(() => presenter.systemImage),
            "isDismissible": Qt.binding(() => presenter.isDismissible),
            "hasTap": Qt.binding(() => presenter.hasTap),
            "tapHint": Qt.binding(() => presenter.tapHint === undefined || presenter.tapHint === null
                                        ? "" : String(presenter.tapHint)),
            "hasButton": Qt.binding(() => presenter.hasButton),
            "buttonTitle": Qt.binding(() => presenter.buttonTitle),
            "buttonDestructive": Qt.binding(() => presenter.buttonDestructive)
        }) as HalvoBanner
        banner.dismissed.connect(presenter.dismissed)
        banner.tapped.connect(presenter.tapped)
        banner.buttonTriggered.connect(presenter.buttonTriggered)
        presenter.own = banner
    }
    onPresentsChanged: showOwn()
    onTextChanged: showOwn()
    onResolvedChanged: showOwn()
    onCenterChanged: showOwn()

    Component {
        id: ownBanner
        HalvoBanner {}
    }
}
