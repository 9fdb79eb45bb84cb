#pragma once

#include <QObject>
#include <QVariant>
#include <QtQmlIntegration>

namespace halvo {

// The intro's analytics illustration data: the made-up usage dated from the moment the
// illustration is made, its days cut to the block's grid.
class OnboardingSampleModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant snapshot READ snapshot CONSTANT)

public:
    explicit OnboardingSampleModel(QObject* parent = nullptr);

    QVariant snapshot() const { return snapshot_; }

private:
    QVariant snapshot_;
};

} // namespace halvo
