#pragma once

#include "design/button_metrics.h"
#include "features/setup/mac_setup_feature.h"
#include "store/store_view_model.h"

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvo {

// One step's card on the permissions screen, by key.
struct MacSetupCard {
    enum class Press { extensionTapped, connect, loginItemTapped, openLoginItemsTapped };

    MacSetupStep step = MacSetupStep::networkExtension;
    bool satisfied = false;
    QString icon;
    QString titleKey;
    QString bodyKey;
    std::optional<QString> detail; // shown text
    QString buttonKey;
    HalvoButtonState buttonState = HalvoButtonState::normal;
    Press press = Press::extensionTapped;
    bool showsLoader = false;

    static MacSetupCard of(MacSetupStep step, const MacSetupFeature::State& state, bool isConnecting);
};

// The permissions screen the panel shows while the set-up is presented. The panel gives it
// whether a connection is being set up and hears connectRequested for the VPN step's button.
class MacSetupViewModel : public StoreViewModel<MacSetupFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(bool hasPendingSteps READ hasPendingSteps NOTIFY hasPendingStepsChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting WRITE setConnecting NOTIFY isConnectingChanged)

public:
    explicit MacSetupViewModel(ScopedStore<MacSetupFeature> store, QObject* parent = nullptr);

    QVariantList cards() const { return cards_; }
    bool isPresented() const { return isPresented_; }
    bool hasPendingSteps() const { return hasPendingSteps_; }
    bool isConnecting() const { return isConnecting_; }
    void setConnecting(bool connecting);

    Q_INVOKABLE void cardPressed(int index);
    Q_INVOKABLE void continueTapped() { send(MacSetupFeature::ContinueTapped{}); }

    static QVariantList cardsOf(const MacSetupFeature::State& state, bool isConnecting);

signals:
    void cardsChanged();
    void isPresentedChanged();
    void hasPendingStepsChanged();
    void isConnectingChanged();
    // The VPN step's button: the panel asks the home feature to connect.
    void connectRequested();

private:
    QVariantList cards_;
    bool isPresented_ = false;
    bool hasPendingSteps_ = false;
    bool isConnecting_ = false;
};

} // namespace halvo
