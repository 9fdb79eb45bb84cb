/*
 * Gives QML the panel's tile texts as stateless functions: numbers and strings come in with each
 * call, and a finished text or flag comes back. The status and address rules are forwarded to
 * ConnectTile, while the fixed titles are constant properties.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halvo {

// The tiles' texts for QML, from the values Home's view model shows (its VPN state and network
// status as their enumerations' numbers).
class PanelTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString configTitle READ configTitle CONSTANT)
    Q_PROPERTY(QString configSelected READ configSelected CONSTANT)
    Q_PROPERTY(QString configSpokenLabel READ configSpokenLabel CONSTANT)
    Q_PROPERTY(QString finishSetup READ finishSetup CONSTANT)

public:
    using QObject::QObject;

    // A number outside the enumeration is clamped to its nearest end before the cast, so -1 reads
    // as 0 and no invalid value reaches ConnectTile.
    Q_INVOKABLE QString connectTitle(int status, qint64 elapsedSeconds) const;
    Q_INVOKABLE QString statusLabel(int status) const;
    Q_INVOKABLE bool showsAddress(int status) const;
    Q_INVOKABLE QString address(const QString& displayIP) const;
    Q_INVOKABLE bool addressRolls(const QString& displayIP) const;
    Q_INVOKABLE QString spokenLabel(int vpnState) const;
    Q_INVOKABLE QString spokenValue(int vpnState, int status, const QString& displayIP) const;
    Q_INVOKABLE QString glyph(int vpnState) const;
    // Digits and grouping follow the default locale.
    Q_INVOKABLE QString count(int value) const;

    QString configTitle() const;
    QString configSelected() const;
    QString configSpokenLabel() const;
    QString finishSetup() const;
};

} // namespace halvo
