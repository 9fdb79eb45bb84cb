/*
 * Turns the welcome state into the values the onboarding screens bind to, and their taps into
 * store actions. Two records are kept for each pushed screen: what the store last presented and
 * what is showing now. The showing flag may run ahead of the store, and followPresentation moves
 * it only when the store's own value changes. Pops and reappearing clear the flag first and then
 * tell the store, so the store's answer finds nothing left to do.
 */
#include "features/welcome/onboarding_view_model.h"

#include "design/button_metrics.h"

namespace halvo {

namespace {

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

// Gives HTML, or nullopt when the text does not parse, and the caller then shows the text as it
// is. Plain characters gather in run and are escaped together when a link or the end is reached.
std::optional<QString> consentRichText(const QString& text)
{
    // Inline links only: "[label](target)", with "\" escaping the next character. Any other
    // bracket, or a link left open, makes the text plain.
    QString html;
    QString run;
    const auto flush = [&] {
        html += escaped(run);
        run.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash before anything but punctuation, or at the very end, stays as an ordinary
        // character.
        if (c == QLatin1Char('\\') && i + 1 < text.size() && text.at(i + 1).isPunct()) {
            run += text.at(++i);
            continue;
        }
        if (c == QLatin1Char(']') || c == QLatin1Char('(') || c == QLatin1Char(')'))
            return std::nullopt;
        if (c != QLatin1Char('[')) {
            run += c;
            continue;
        }
        // For "a [b](c) d", i is 2, close 4 and end 7, which gives label "b" and target "c". Both
        // searches take the first bracket they find, so a backslash escapes nothing inside a link.
        const qsizetype close = text.indexOf(QLatin1Char(']'), i + 1);
        if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != QLatin1Char('('))
            return std::nullopt;
        const qsizetype end = text.indexOf(QLatin1Char(')'), close + 2);
        if (end < 0)
            return std::nullopt;
        const QString label = text.mid(i + 1, close - i - 1);
        const QString target = text.mid(close + 2, end - close - 2);
        if (label.isEmpty() || label.contains(QLatin1Char('[')) || target.isEmpty() || target.contains(QLatin1Char(' ')))
            return std::nullopt;
        flush();
        // The two-argument arg fills both places in one pass, so a "%2" inside the target is not
        // replaced. toHtmlEscaped also turns double quotes into entities, so a target cannot end
        // the href early.
        html += QStringLiteral("<a href=\"%1\">%2</a>").arg(escaped(target), escaped(label));
        // The loop's own step then moves past the closing bracket.
        i = end;
    }
    flush();
    return html;
}

QString OnboardingViewModel::introSkipTitle()
{
    //: Toolbar button over an intro step: skips the rest of the introduction.
    //% "Skip"
    return qtTrId("welcome.intro.skip");
}

QString OnboardingViewModel::welcomeSkipTitle()
{
    //: Toolbar button on the first welcome screen: continues without an account for now.
    //% "Skip"
    return qtTrId("welcome.skip");
}

OnboardingViewModel::OnboardingViewModel(ScopedStore<WelcomeFeature> store, QObject* parent)
    : StoreViewModel(std::move(store), parent), login_(new LoginViewModel(this->store(), this))
{
    using M = OnboardingViewModel;
    using Button = HalvoButtonStateQml::Value;
    // Both the message text and whether there is one signal messageChanged, and hasMessage_ tells
    // an empty message from none. Likewise the two button states share one signal.
    bind(viewValue<&M::introStep_, &M::introStepChanged>([](const State& s) {
             const auto step = s.activeIntroStep();
             if (!step)
                 return QString();
             return *step == WelcomeIntroStep::analytics ? QStringLiteral("analytics") : QStringLiteral("routing");
         }),
         viewValue<&M::showsSkip_, &M::showsSkipChanged>([](const State& s) { return s.mode == WelcomeMode::firstRun; }),
         viewValue<&M::skipTitle_, &M::skipTitleChanged>([](const State& s) {
             if (s.mode != WelcomeMode::firstRun)
                 return QString();
             // Each title is looked up once, on first use, and keeps that translation for the life
             // of the process.
             static const QString introSkip = introSkipTitle();
             static const QString firstSkip = welcomeSkipTitle();
             return s.activeIntroStep() ? introSkip : firstSkip;
         }),
         viewValue<&M::message_, &M::messageChanged>([](const State& s) { return s.message.value_or(QString()); }),
         viewValue<&M::hasMessage_, &M::messageChanged>([](const State& s) { return s.message.has_value(); }),
         viewValue<&M::signInState_, &M::buttonStatesChanged>(
             [](const State& s) { return int(s.inFlight == WelcomeInFlight::none ? Button::Default : Button::Disabled); }),
         viewValue<&M::createState_, &M::buttonStatesChanged>([](const State& s) {
             switch (s.inFlight) {
             case WelcomeInFlight::none: return int(Button::Default);
             case WelcomeInFlight::login: return int(Button::Disabled);
             // Only account creation shows the loader on this button; it leaves the switch for the
             // return below, so that each path returns a value.
             case WelcomeInFlight::createAccount: break;
             }
             return int(Button::Loading);
         }),
         viewValue<&M::isWorking_, &M::isWorkingChanged>([](const State& s) { return s.inFlight != WelcomeInFlight::none; }),
         viewValue<&M::pendingKey_, &M::pendingKeyChanged>(&State::pendingKey),
         viewValue<&M::presentingOverwrite_, &M::isPresentingOverwriteConfirmChanged>(&State::isPresentingOverwriteKeyConfirm));

    //: The line under the welcome buttons. Keep both link targets, "(terms)" and "(privacy)", exactly as they are; translate only the names in brackets.
    //% "By signing in or creating an account, you agree to our [Terms of Use](terms) and [Privacy Policy](privacy)."
    const QString consent = qtTrId("welcome.onboarding.consent");
    const auto rich = consentRichText(consent);
    consentIsRich_ = rich.has_value();
    // A translation that breaks the link form is still shown, as plain text with its brackets.
    consentText_ = rich.value_or(consent);

    // The pushed screens start as the store presents them, then follow its changes.
    if (const State* s = this->store().state()) {
        presentingLogin_ = s->isPresentingLogin;
        presentingSaveKey_ = s->isPresentingSaveKeyModal;
        isShowingLogin_ = presentingLogin_;
        isShowingSaveKey_ = presentingSaveKey_;
    }
    // Observing starts after the fields above are filled, so the first call compares with the
    // state read there.
    presentation_ = this->store().observe([this](const State&) { followPresentation(); });
}

void OnboardingViewModel::followPresentation()
{
    const State* s = store().state();
    if (!s)
        return;
    // Compared with the store's last value, not with isShowingLogin_: after signIn has pushed the
    // screen, an unrelated state change arriving before the store presents it must not pop it
    // again.
    if (s->isPresentingLogin != presentingLogin_) {
        presentingLogin_ = s->isPresentingLogin;
        setShowingLogin(presentingLogin_);
    }
    if (s->isPresentingSaveKeyModal != presentingSaveKey_) {
        presentingSaveKey_ = s->isPresentingSaveKeyModal;
        setShowingSaveKey(presentingSaveKey_);
    }
}

void OnboardingViewModel::setShowingLogin(bool on)
{
    // A change can come from the user and again from the store; this lets only the first one
    // signal.
    if (on == isShowingLogin_)
        return;
    isShowingLogin_ = on;
    emit isShowingLoginChanged();
}

void OnboardingViewModel::setShowingSaveKey(bool on)
{
    if (on == isShowingSaveKey_)
        return;
    isShowingSaveKey_ = on;
    emit isShowingSaveKeyChanged();
}

void OnboardingViewModel::appeared()
{
    send(WelcomeFeature::OnAppear{});
    // Back on screen, the flow starts again from the first screen.
    const State* s = store().state();
    // The first appearance is left out, so a login screen the store presents from the start stays.
    // Later, either record is enough to reset, since the screen and the store can differ for a
    // while. The save-key screen is not touched.
    if (hasAppeared_ && (isShowingLogin_ || (s && s->isPresentingLogin))) {
        setShowingLogin(false);
        send(WelcomeFeature::LoginViewDismissed{});
    }
    hasAppeared_ = true;
}

void OnboardingViewModel::signIn()
{
    send(WelcomeFeature::OpenLoginTapped{});
    // Pushed at once, without waiting for the store.
    setShowingLogin(true);
}

void OnboardingViewModel::skip()
{
    // An intro step comes first, even when showsSkip_ is also true; with neither, the tap does
    // nothing.
    if (!introStep_.isEmpty())
        send(WelcomeFeature::IntroSkipTapped{});
    else if (showsSkip_)
        send(WelcomeFeature::SkipTapped{});
}

void OnboardingViewModel::openLink(const QString& link)
{
    // The links are the targets in the consent text, compared exactly, so a translated or
    // capitalised target opens nothing.
    if (link == QLatin1String("terms"))
        send(WelcomeFeature::TermsLinkTapped{});
    else if (link == QLatin1String("privacy"))
        send(WelcomeFeature::PrivacyLinkTapped{});
}

void OnboardingViewModel::loginPopped()
{
    // When the store closed the screen, the flag is already false, and a pop reported after that
    // sends no second dismissal.
    if (!isShowingLogin_)
        return;
    setShowingLogin(false);
    send(WelcomeFeature::LoginViewDismissed{});
}

void OnboardingViewModel::saveKeyPopped()
{
    // The same rule as in loginPopped: only a pop the store has not caused is sent to it.
    if (!isShowingSaveKey_)
        return;
    setShowingSaveKey(false);
    send(WelcomeFeature::SaveKeyDismissed{});
}

} // namespace halvo
