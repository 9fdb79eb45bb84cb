import Halvo.Design

// Plays `feedback` once each time a press begins (`pressed` turns true), through the haptics switch.
SensoryFeedback {
    property bool pressed: false
    mode: "onTrue"
    trigger: pressed
}
