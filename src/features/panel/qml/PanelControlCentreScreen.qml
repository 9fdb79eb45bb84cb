// qmllint disable unqualified
import QtQuick
import Halvo.Features.Analytics

// The control centre in its margins. The panel's view loads it when Home first shows, so that
// the tiles' and cards' types load only then; `view` is the panel's view.
Item {
    implicitHeight: centre.implicitHeight + 24
    ControlCentre {
        id: centre
        x: 12
        y: 12
        panel: view.panel
        home: view.home
        server: view.server
        configuration: view.configuration
        chartCard: view.chartCard ?? chart
        sessionsCard: view.sessionsCard ?? sessions
    }
    // The analytics cards draw the snapshot Home holds, unless the view was given others.
    Component {
        id: chart
        MacChartCard {
            snapshot: view.home?.analytics?.snapshot
        }
    }
    Component {
        id: sessions
        MacSessionsCard {
            snapshot: view.home?.analytics?.snapshot
        }
    }
}
