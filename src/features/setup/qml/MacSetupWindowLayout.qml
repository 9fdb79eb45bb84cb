import QtQuick
import QtQuick.Layouts
import Halvo.Design

// The install window's layout: the application's icon beside a column of texts, the controls at
// the bottom right, 420 wide, as tall as its content, on the window background.
Rectangle {
    id: layout

    property string title
    property string message
    property string detail
    property string symbol
    // The bottom row's buttons or progress indicator.
    default property alias controls: controlRow.data

    width: Tokens.frameWidth
    implicitWidth: Tokens.frameWidth
    implicitHeight: stack.implicitHeight + 2 * Tokens.s24
    color: Colors.bgPrimary

    ColumnLayout {
        id: stack
        x: Tokens.s24
        y: Tokens.s24
        width: layout.width - 2 * Tokens.s24
        spacing: Tokens.s24

        RowLayout {
            Layout.fillWidth: true
            spacing: Tokens.s16

            AppIcon {
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: Tokens.appIconSide
                Layout.preferredHeight: Tokens.appIconSide
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: Tokens.s12

                HalvoSymbol {
                    visible: layout.symbol !== ""
                    systemImage: layout.symbol
                    token: Typography.system15Regular
                    color: Colors.textTertiary
                }
                HalvoText {
                    objectName: "installTitle"
                    Layout.fillWidth: true
                    text: layout.title
                    token: Typography.display28Medium
                    color: Colors.textPrimary
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                HalvoText {
                    objectName: "installMessage"
                    Layout.fillWidth: true
                    text: layout.message
                    token: Typography.system17Regular
                    color: Colors.textSecondary
                    wrapMode: Text.Wrap
                }
                HalvoText {
                    objectName: "installDetail"
                    Layout.fillWidth: true
                    visible: layout.detail !== ""
                    text: layout.detail
                    token: Typography.system15Regular
                    color: Colors.textTertiary
                    wrapMode: Text.Wrap
                }
            }
        }

        RowLayout {
            id: controlRow
            Layout.fillWidth: true
            spacing: Tokens.s12
            Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
        }
    }
}
