import QtQuick
import Halvo.Design
import Halvo.Features.Announcements

// The service's announcements as cards over the panel. A blocking announcement turns the overlay
// into an opaque cover that keeps key focus inside it. Service texts are shown as plain text.
FocusScope {
    id: root

    required property AnnouncementsViewModel viewModel

    readonly property bool blocking: viewModel.blocking
    readonly property bool scrolls: column.height > height

    focus: blocking
    // With no card and no cover it takes no input: the scroller's area would otherwise keep a press
    // meant for the panel until the emptied column is laid out again.
    enabled: blocking || cards.count > 0
    onBlockingChanged: if (blocking) forceActiveFocus()
    Accessible.role: blocking ? Accessible.Dialog : Accessible.Grouping

    component AnnouncementToastCard: Item {
        id: card

        required property var content
        // Width of the icon column at the standard text size.
        readonly property real iconColumn: 24
        readonly property color accent: content.tone === "critical" || content.tone === "high"
                                        ? Colors.accentTertiary
                                        : content.tone === "low" ? Colors.textTertiary : Colors.textPrimary
        signal dismissed(string id)
        signal linkActivated(url link)
        // Tab on one of the card's controls, for the cover to keep focus inside it.
        signal tabbed(var event, bool forward)

        implicitHeight: row.implicitHeight + 24

        // The tints are translucent: an opaque base keeps the panel under a card from showing through its text.
        CornerShape {
            anchors.fill: parent
            topLeftRadius: 12; topRightRadius: 12; bottomLeftRadius: 12; bottomRightRadius: 12
            fillColor: Colors.bgPrimary
        }
        CornerShape {
            anchors.fill: parent
            topLeftRadius: 12; topRightRadius: 12; bottomLeftRadius: 12; bottomRightRadius: 12
            fillColor: card.content.tone === "critical" ? Colors.accentTertiaryOpacity0_12 : Colors.bgGhost1
        }

        Row {
            id: row
            x: 12
            y: 12
            width: card.width - 24
            spacing: 12

            HalvoSymbol {
                objectName: "cardSymbol"
                width: card.iconColumn
                topPadding: 2
                systemImage: card.content.symbol
                token: Typography.system17Medium
                color: card.accent
                textFormat: Text.PlainText
            }

            Column {
                id: texts
                width: row.width - card.iconColumn - row.spacing
                       - (closeButton.visible ? closeButton.width + row.spacing : 0)
                spacing: 4

                HalvoText {
                    objectName: "cardTitle"
                    width: parent.width
                    text: card.content.title
                    token: Typography.system15Regular
                    color: Colors.textPrimary
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                HalvoText {
                    objectName: "cardBody"
                    width: parent.width
                    visible: card.content.body !== ""
                    text: card.content.body
                    token: Typography.system15Regular
                    color: Colors.textSecondary
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                Column {
                    visible: card.content.hasLink
                    width: parent.width
                    topPadding: 2
                    spacing: 2

                    HalvoText {
                        id: linkButton
                        objectName: "cardLink"
                        width: Math.min(implicitWidth, parent.width)
                        text: card.content.hasLink ? card.content.linkLabel : ""
                        token: Typography.system15Regular
                        color: card.accent
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        activeFocusOnTab: card.content.hasLink
                        Accessible.role: Accessible.Button
                        Accessible.name: text
                        Accessible.onPressAction: card.linkActivated(card.content.linkURL)
                        Keys.onReturnPressed: card.linkActivated(card.content.linkURL)
                        Keys.onSpacePressed: card.linkActivated(card.content.linkURL)
                        Keys.onTabPressed: event => card.tabbed(event, true)
                        Keys.onBacktabPressed: event => card.tabbed(event, false)
                        HitTargetArea {
                            cursorShape: Qt.PointingHandCursor
                            onClicked: card.linkActivated(card.content.linkURL)
                        }
                    }
                    HalvoText {
                        objectName: "cardHost"
                        width: parent.width
                        text: card.content.hasLink ? card.content.linkHost : ""
                        token: Typography.system13Regular
                        color: Colors.textSecondary
                        // Shown whole: a host cut short could pass for another.
                        wrapMode: Text.WrapAnywhere
                        textFormat: Text.PlainText
                    }
                }
            }

            Item {
                id: closeButton
                objectName: "cardClose"
                visible: card.content.closable
                width: closeSymbol.implicitWidth + 8
                height: closeSymbol.implicitHeight + 8
                activeFocusOnTab: visible
                //: Screen-reader and voice-control name of the close (X) button on a service notice card. Spoken only.
                //% "Dismiss"
                Accessible.name: qsTrId("announcements.dismiss.a11y_label")
                Accessible.role: Accessible.Button
                Accessible.onPressAction: card.dismissed(card.content.id)
                Keys.onReturnPressed: card.dismissed(card.content.id)
                Keys.onSpacePressed: card.dismissed(card.content.id)
                Keys.onTabPressed: event => card.tabbed(event, true)
                Keys.onBacktabPressed: event => card.tabbed(event, false)

                HalvoSymbol {
                    id: closeSymbol
                    x: 4
                    y: 4
                    systemImage: "xmark"
                    token: Typography.system15Regular
                    color: Colors.textSecondary
                    textFormat: Text.PlainText
                }
                HitTargetArea {
                    onClicked: card.dismissed(card.content.id)
                }
            }
        }

        Accessible.role: Accessible.StaticText
        Accessible.name: content.spokenText
        readonly property string spokenText: content.spokenText
        property bool announced: false
        Component.onCompleted: {
            Announcer.announce(spokenText, card)
            announced = true
        }
        onSpokenTextChanged: if (announced) Announcer.announce(spokenText, card)
    }

    // The cover under a blocking announcement: opaque, and it takes every press.
    Rectangle {
        objectName: "blockingCover"
        anchors.fill: parent
        visible: root.blocking
        color: Colors.bgPrimary
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: wheel => wheel.accepted = true
        }
    }

    Flickable {
        id: flick
        objectName: "cardScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height
        interactive: root.scrolls
        clip: root.scrolls
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            objectName: "cardColumn"
            x: 16
            // On the cover the cards sit centred; otherwise at the top.
            y: root.blocking && !root.scrolls ? Math.max(0, (root.height - height) / 2) : 0
            width: flick.width - 32
            topPadding: 8
            spacing: 8

            Repeater {
                id: cards
                model: root.viewModel.cardModel
                delegate: AnnouncementToastCard {
                    width: parent ? parent.width : 0
                    onDismissed: id => root.viewModel.dismiss(id)
                    onLinkActivated: link => root.viewModel.openLink(link)
                    onTabbed: (event, forward) => root.tab(event, forward)
                }
            }
        }
    }

    // The scroll indicator, shown while the cards are taller than the panel.
    Rectangle {
        objectName: "scrollIndicator"
        visible: root.scrolls
        anchors.right: parent.right
        anchors.rightMargin: 3
        width: 3
        radius: 1.5
        color: Colors.textTertiary
        y: flick.visibleArea.yPosition * root.height
        height: flick.visibleArea.heightRatio * root.height
    }

    // Key focus stays inside the cover: Tab and Backtab cycle through its cards' buttons.
    function moveFocus(forward) {
        let next = root.activeFocus && Window.activeFocusItem ? Window.activeFocusItem : root
        for (let i = 0; i < 64; ++i) {
            next = next.nextItemInFocusChain(forward)
            if (!next || next === root)
                break
            let inside = false
            for (let p = next; p; p = p.parent) {
                if (p === root) {
                    inside = true
                    break
                }
            }
            if (inside) {
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                return
            }
        }
    }
    // A Tab the cover does not keep goes on to the window's own focus chain.
    function tab(event, forward) {
        if (!root.blocking) {
            event.accepted = false
            return
        }
        root.moveFocus(forward)
    }
    Keys.onTabPressed: event => root.tab(event, true)
    Keys.onBacktabPressed: event => root.tab(event, false)
}
