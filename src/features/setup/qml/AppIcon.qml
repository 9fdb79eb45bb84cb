import QtQuick
import Halvo.Design

// The application's icon: the shield on the accent square. Decorative.
Item {
    id: icon
    implicitWidth: Tokens.appIconSide
    implicitHeight: Tokens.appIconSide
    Accessible.ignored: true

    CornerShape {
        anchors.fill: parent
        topLeftRadius: Tokens.r12
        topRightRadius: Tokens.r12
        bottomRightRadius: Tokens.r12
        bottomLeftRadius: Tokens.r12
        fillColor: Colors.accentPrimary
    }
    HalvoSymbol {
        anchors.centerIn: parent
        systemImage: "lock.shield.fill"
        token: Typography.display28Medium
        color: Colors.bgPrimary
    }
}
