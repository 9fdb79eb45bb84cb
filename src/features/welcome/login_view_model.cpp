#include "features/welcome/login_view_model.h"

#include "models/account_key_format.h"

#include <algorithm>

namespace halvo {

KeyUnderlineLook KeyUnderlineLook::forKey(bool hasMessage, int typedCount)
{
    if (hasMessage)
        return {Fill::solid, 0.0, ColorToken::accentTertiary};
    if (typedCount <= 0)
        return {Fill::none, 0.0, ColorToken::accentTertiary};
    // The beam's end stands at the typed sixteenth.
    const double progress = std::min(typedCount, 16) * 0.0625;
    if (typedCount <= 7)
        return {Fill::progress, progress, ColorToken::accentTertiary};
    if (typedCount <= 15)
        return {Fill::progress, progress, ColorToken::accentPrimary};
    return {Fill::progress, progress, ColorToken::accentSecondary};
}

LoginViewModel::LoginViewModel(ScopedStore<WelcomeFeature> store, QObject* parent) : StoreViewModel(std::move(store), parent)
{
    using M = LoginViewModel;
    bind(viewValue<&M::keyInput_, &M::keyInputChanged>([](const State& s) { return s.keyInput; }),
         viewValue<&M::message_, &M::messageChanged>([](const State& s) { return s.message.value_or(QString()); }),
         viewValue<&M::buttonState_, &M::buttonStateChanged>([](const State& s) {
             switch (s.inFlight) {
             case WelcomeInFlight::none: return QStringLiteral("default");
             case WelcomeInFlight::login: return QStringLiteral("loading");
             case WelcomeInFlight::createAccount: break;
             }
             return QStringLiteral("disabled");
         }),
         viewValue<&M::fieldEnabled_, &M::fieldEnabledChanged>([](const State& s) { return s.inFlight == WelcomeInFlight::none; }));
    connect(this, &LoginViewModel::messageChanged, this, &LoginViewModel::updateUnderline);
    // The key drawn follows the state's key also without a field to hand it on: a new sign-in
    // draws its empty key from its first frame.
    keyText_ = keyInput_;
    connect(this, &LoginViewModel::keyInputChanged, this, [this] { setKeyText(keyInput_); });
    updateUnderline();
}

QString LoginViewModel::signInTitle()
{
    //: The button that signs in with the typed key (also on the first welcome screen).
    //% "Sign in"
    return qtTrId("welcome.log_in");
}

QString LoginViewModel::characters() const
{
    return AccountKeyFormat::crockfordNormalize(keyText_);
}

void LoginViewModel::updateUnderline()
{
    const KeyUnderlineLook look = KeyUnderlineLook::forKey(!message_.isEmpty(), int(characters().size()));
    if (look == underline_)
        return;
    underline_ = look;
    emit underlineChanged();
}

void LoginViewModel::setKeyText(const QString& grouped)
{
    if (grouped == keyText_)
        return;
    keyText_ = grouped;
    emit keyTextChanged();
    updateUnderline();
}

QString LoginViewModel::fieldChanged(const QString& text)
{
    const QString grouped = AccountKeyFormat::normalizeAndGroup(text);
    setKeyText(grouped);
    return grouped;
}

QString LoginViewModel::fieldEdited(const QString& text)
{
    const QString grouped = fieldChanged(text);
    // Typing that leaves the display form as the store holds it (a dash, a lower-case letter)
    // changes nothing there.
    const State* state = store().state();
    if (!state || state->keyInput != grouped)
        send(WelcomeFeature::KeyInputChanged{grouped});
    return grouped;
}

} // namespace halvo
