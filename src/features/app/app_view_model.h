#pragma once

#include "app_feature.h"
#include "store/store_view_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halvo {

// What the panel shows of the root: which flow is on show, and the welcome flow's banner.
class AppViewModel : public StoreViewModel<AppFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with the root store")
    Q_PROPERTY(QString destination READ destination NOTIFY destinationChanged)
    Q_PROPERTY(QString welcomeMessage READ welcomeMessage NOTIFY welcomeMessageChanged)

public:
    explicit AppViewModel(ScopedStore<AppFeature> store, QObject* parent = nullptr);

    // "launching", "welcome" or "home".
    QString destination() const { return destination_; }
    QString welcomeMessage() const { return welcomeMessage_; }

signals:
    void destinationChanged();
    void welcomeMessageChanged();

private:
    QString destination_;
    QString welcomeMessage_;
};

} // namespace halvo
