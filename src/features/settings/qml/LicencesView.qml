import QtQuick
import QtQuick.Templates as T
import Halvo.Design
import Halvo.Features.Settings

// The open-source licences: an introduction, where a shipped engine's source is published, the
// GPL's full text and one row per shipped component, each opening its texts.
Flickable {
    id: root

    required property LicencesModel model
    signal openLicence(string id)

    contentHeight: column.implicitHeight + Tokens.s16
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    component LicenceRow: T.Button {
        id: row
        required property var entry
        signal picked(string id)
        width: parent ? parent.width : 0
        leftPadding: Tokens.s16
        rightPadding: Tokens.s16 + Tokens.s24
        topPadding: Tokens.s16
        bottomPadding: Tokens.s16
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        Accessible.name: entry.name
        Accessible.description: entry.licenceName

        function cardPosition(name: string): int {
            switch (name) {
            case "first": return CardRowBackground.Position.First
            case "middle": return CardRowBackground.Position.Middle
            case "last": return CardRowBackground.Position.Last
            default: return CardRowBackground.Position.Only
            }
        }

        background: Item {
            CardRowBackground {
                anchors.fill: parent
                position: row.cardPosition(row.entry.position)
            }
            HalvoSymbol {
                anchors.right: parent.right
                anchors.rightMargin: Tokens.s16
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "chevron.right"
                token: Typography.system14Regular_2
                color: Colors.textTertiary
            }
            // Separator under every row of a card but its last, from the label's leading edge.
            Rectangle {
                visible: row.entry.position === "first" || row.entry.position === "middle"
                x: row.leftPadding
                width: parent.width - x
                anchors.bottom: parent.bottom
                height: Tokens.hairlineWidth
                color: Colors.borderSecondary
            }
        }
        contentItem: Column {
            spacing: Tokens.s4
            HalvoText {
                width: parent.width
                text: row.entry.name
                token: Typography.system17Regular
                elide: Text.ElideRight
            }
            HalvoText {
                width: parent.width
                text: row.entry.licenceName
                token: Typography.system15Regular
                color: Colors.textTertiary
                wrapMode: Text.WordWrap
            }
        }
        onClicked: picked(entry.id)
    }

    Column {
        id: column
        width: root.width
        spacing: Tokens.s16

        Rectangle {
            objectName: "licencesIntro"
            width: parent.width
            height: intro.implicitHeight + 2 * Tokens.s16
            radius: Tokens.cardRadius
            color: Colors.bgGhost2
            Column {
                id: intro
                x: Tokens.s16
                y: Tokens.s16
                width: parent.width - 2 * Tokens.s16
                spacing: Tokens.s8
                HalvoText {
                    width: parent.width
                    text: qsTrId("licences.intro.title")
                    token: Typography.system17Medium
                    wrapMode: Text.WordWrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                HalvoText {
                    width: parent.width
                    text: root.model.introBody
                    token: Typography.system15Regular
                    color: Colors.textSecondary
                    wrapMode: Text.WordWrap
                }
                HalvoText {
                    width: parent.width
                    visible: root.model.hasEngine
                    text: qsTrId("licences.intro.modified_notice")
                    token: Typography.system15Regular
                    color: Colors.textSecondary
                    wrapMode: Text.WordWrap
                }
            }
        }

        // Only a shipped engine has a source address to state.
        Rectangle {
            objectName: "licencesSource"
            visible: root.model.hasEngine
            width: parent.width
            height: visible ? sourceColumn.implicitHeight + 2 * Tokens.s16 : 0
            radius: Tokens.cardRadius
            color: Colors.bgGhost2
            Column {
                id: sourceColumn
                x: Tokens.s16
                y: Tokens.s16
                width: parent.width - 2 * Tokens.s16
                TextEdit {
                    visible: root.model.engineSource !== ""
                    width: parent.width
                    text: root.model.engineSource
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: "monospace"
                    font.pixelSize: 14
                    color: Colors.textTertiary
                    Accessible.name: qsTrId("licences.source.a11y_label")
                    Accessible.description: text
                }
                HalvoText {
                    visible: root.model.engineSource === ""
                    width: parent.width
                    text: qsTrId("licences.source.not_published")
                    token: Typography.system17Regular
                    color: Colors.textSecondary
                    wrapMode: Text.WordWrap
                }
            }
        }

        LicenceRow {
            objectName: "licence_gpl"
            entry: root.model.gplRow
            onPicked: (id) => root.openLicence(id)
        }

        Column {
            width: parent.width
            Repeater {
                model: root.model.rows
                LicenceRow {
                    required property var modelData
                    objectName: "licence_" + modelData.id
                    entry: modelData
                    onPicked: (id) => root.openLicence(id)
                }
            }
        }
    }
}
