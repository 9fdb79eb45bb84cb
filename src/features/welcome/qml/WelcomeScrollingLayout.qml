import QtQuick
import Halvo.Design

// A welcome screen's page: its text scrolls in the space above the buttons, which stay pinned
// to the bottom edge over a fade. Text shorter than that space sits at the corner `alignment`
// names (Qt.AlignBottom or Qt.AlignTop, with Qt.AlignLeft); taller text scrolls and passes
// under the fade. Children of `content` and `buttons` take the layout's width.
Item {
    id: root

    property int alignment: Qt.AlignBottom | Qt.AlignLeft
    // Text taller than the space starts scrolled just far enough to show this item (one of the
    // content's) whole above the buttons, until the user scrolls it: the save-key screen keeps its
    // key in sight that way, and as much of its headline as fits, below a banner's push too.
    property Item keptInSight: null
    default property alias content: contentHolder.data
    property alias buttons: buttonsHolder.data
    readonly property real fadeOverhang: 56
    readonly property real visibleHeight: flick.height
    readonly property real buttonsHeight: buttonsHolder.height
    readonly property real contentHeight: contentHolder.height
    readonly property alias flickable: flick

    Accessible.role: Accessible.Grouping

    Flickable {
        id: flick
        objectName: "welcomeScroll"
        width: root.width
        height: Math.max(0, root.height - buttonsHolder.height)
        clip: true
        contentWidth: width
        contentHeight: minHeight.height
        // Bounces only when there is something to scroll.
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick

        property bool userScrolled: false
        function keepInSight() {
            if (!root.keptInSight || userScrolled)
                return
            const bottom = root.keptInSight.mapToItem(minHeight, 0, root.keptInSight.height).y
            contentY = Math.max(0, Math.min(contentHeight - height, bottom - height))
        }
        onMovementStarted: userScrolled = true
        onContentHeightChanged: keepInSight()
        onHeightChanged: keepInSight()

        BannerPushMinHeight {
            id: minHeight
            width: flick.width
            height: implicitHeight
            visibleHeight: flick.height
            alignment: root.alignment
            Item {
                id: contentHolder
                width: flick.width
                height: childrenRect.height
            }
        }
    }

    // A thin indicator while the text scrolls.
    Rectangle {
        visible: flick.contentHeight > flick.height
        x: root.width - width - 2
        y: flick.height * flick.visibleArea.yPosition
        width: 3
        radius: 1.5
        height: flick.height * flick.visibleArea.heightRatio
        color: Colors.textTertiary
        opacity: flick.moving ? 0.8 : 0.35
        Accessible.ignored: true
    }

    // The fade behind the buttons, reaching above them over the text; it takes no clicks.
    Rectangle {
        y: buttonsHolder.y - root.fadeOverhang
        width: root.width
        height: root.height - y
        Accessible.ignored: true
        gradient: Gradient {
            GradientStop { position: 0; color: Colors.textPrimaryInverseOpacity0 }
            GradientStop { position: 1; color: Colors.textPrimaryInverse }
        }
    }

    Item {
        id: buttonsHolder
        y: root.height - height
        width: root.width
        height: childrenRect.height
    }
}
