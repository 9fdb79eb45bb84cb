#include "features/network_configuration/network_configuration_view_model.h"

#include "shared/cancellation.h"

#include <QLocale>

#include <functional>

namespace halvo {

QString NetworkConfigurationViewModel::title()
{
    //: Short label of the Home button that opens Network Configuration (Auto-connect, DNS Filter, Kill Switch). Sits beside the server button: keep it ONE short word, as short as the language allows.
    //% "Config"
    return qtTrId("network_configuration.pill.label");
}

namespace {

template<class E>
int indexOf(E value)
{
    const auto cases = allCases<E>();
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i] == value)
            return int(i);
    }
    return 0;
}

bool signedIn(const NetworkConfigurationFeature::State& s)
{
    return s.authSession.get().accessToken.has_value();
}

// Calls `changed` after each new value of `stream` until `token` is stopped.
template<class T>
QCoro::Task<void> follow(AsyncStream<T> stream, std::stop_token token, std::function<void()> changed)
{
    try {
        if (!co_await stream.next(token)) // the current value, already shown
            co_return;
        while (co_await stream.next(token)) {
            if (token.stop_requested())
                co_return;
            changed();
        }
    } catch (const CancellationError&) {
    }
}

} // namespace

NetworkConfigurationViewModel::NetworkConfigurationViewModel(ScopedStore<F> store, QObject* parent)
    : StoreViewModel(std::move(store), parent)
{
    using M = NetworkConfigurationViewModel;
    using S = F::State;
    bind(viewValue<&M::killSwitchOn_, &M::killSwitchOnChanged>([](const S& s) { return s.appSettings.get().killSwitch; }),
         viewValue<&M::selectedAutoConnect_, &M::selectedAutoConnectChanged>([](const S& s) {
             const AppSettings& a = s.appSettings.get();
             return indexOf(a.killSwitch ? AutoConnectMode::onLaunch : a.autoConnect);
         }),
         viewValue<&M::selectedDnsPreset_, &M::selectedDnsPresetChanged>(
             [](const S& s) { return indexOf(s.appSettings.get().dnsPreset); }),
         viewValue<&M::autoConnectEnabled_, &M::autoConnectEnabledChanged>(
             [](const S& s) { return signedIn(s) && !s.appSettings.get().killSwitch; }),
         viewValue<&M::dnsPresetEnabled_, &M::dnsPresetEnabledChanged>(&signedIn),
         viewValue<&M::changedCount_, &M::changedCountChanged>([](const S& s) { return F::changedCount(s.appSettings.get()); }),
         viewValue<&M::badgeText_, &M::badgeTextChanged>(
             [](const S& s) { return QLocale().toString(F::changedCount(s.appSettings.get())); }),
         viewValue<&M::badgeActive_, &M::badgeActiveChanged>([](const S& s) { return F::changedCount(s.appSettings.get()) > 0; }),
         viewValue<&M::confirming_, &M::confirmingChanged>(&S::isPresentingKillSwitchConfirm));

    // The settings and the session change outside the store too (other holders, sign-out). The
    // panel makes this view model before the module first opens: the following starts whenever
    // the state is there.
    if (const S* state = this->store().state())
        followShared(*state);
    stateAppears_ = this->store().observe([this](const S& state) { followShared(state); });
}

NetworkConfigurationViewModel::~NetworkConfigurationViewModel()
{
    following_.request_stop();
}

void NetworkConfigurationViewModel::followShared(const S& state)
{
    // Handles of one value share its storage: the same address.
    if (followed_ && &followed_->settings.get() == &state.appSettings.get()
        && &followed_->session.get() == &state.authSession.get())
        return;
    following_.request_stop();
    following_ = std::stop_source();
    followed_ = Followed{state.appSettings, state.authSession};
    follow(state.appSettings.changes(), following_.get_token(), [this] { refreshValues(); });
    follow(state.authSession.changes(), following_.get_token(), [this] { refreshValues(); });
}

void NetworkConfigurationViewModel::selectAutoConnect(int index)
{
    const auto cases = allCases<AutoConnectMode>();
    if (index >= 0 && size_t(index) < cases.size())
        send(F::AutoConnectSelected{cases[size_t(index)]});
}

void NetworkConfigurationViewModel::selectDnsPreset(int index)
{
    const auto cases = allCases<DNSPreset>();
    if (index >= 0 && size_t(index) < cases.size())
        send(F::DnsPresetSelected{cases[size_t(index)]});
}

} // namespace halvo
