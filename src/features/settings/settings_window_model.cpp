/*
 * Keeps one settings window in step with home's settings state, which it reads through the host
 * and does not own. appear() opens the window, restores the remembered pane and asks for the
 * settings child. homeChanged() follows later changes of the root state, and teardown() closes the
 * window and lets the child go. The getters look up host_.settings() anew on a call, since the
 * child may come and go between two of them. Changes reach the view through notify(), which keeps
 * pane changes apart from other redraws.
 */
#include "features/settings/settings_window_model.h"

#include <QLocale>
#include <QUrlQuery>

namespace halvo {

namespace {

// One flag for the process rather than a member, so isOpen() can answer without a model. appear()
// sets it and teardown() clears it.
bool windowOpen = false;

} // namespace

// These strings are what select() writes under lastPaneKey. Renaming one makes a choice saved
// under the old string unreadable, and appear() then falls back to general.
QString rawValue(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general: return QStringLiteral("general");
    case SettingsPane::accountSecurity: return QStringLiteral("accountSecurity");
    case SettingsPane::diagnostics: return QStringLiteral("diagnostics");
    case SettingsPane::legal: return QStringLiteral("legal");
    }
    return {};
}

std::optional<SettingsPane> settingsPane(const QString& raw)
{
    // A new pane has to be added to this list by hand, or its saved string is never matched and
    // the choice is lost at the next start.
    for (auto pane : {SettingsPane::general, SettingsPane::accountSecurity, SettingsPane::diagnostics, SettingsPane::legal}) {
        if (rawValue(pane) == raw)
            return pane;
    }
    return std::nullopt;
}

SettingsWindowModel::SettingsWindowModel(SettingsWindowHost host, SettingsWindowEnvironment environment,
                                         std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), host_(std::move(host)), environment_(std::move(environment)), defaults_(std::move(defaults))
{
    // The starting point for homeChanged(), which acts on a difference from this value. A home
    // that already shows without its login is therefore served by appear(), not by the first
    // homeChanged().
    wasHomeWithoutLogin_ = host_.isHome() && !host_.homeHasLogin();
}

SettingsWindowModel::~SettingsWindowModel()
{
    // Covers a model destroyed while its window is open; after an earlier teardown() this returns
    // at once.
    teardown();
}

bool SettingsWindowModel::isOpen()
{
    return windowOpen;
}

bool SettingsWindowModel::hasStore() const
{
    return host_.settings() != nullptr;
}

bool SettingsWindowModel::isSignedIn() const
{
    const auto* s = host_.settings();
    return s && s->hasAccessToken();
}

// Falls back without touching selection_. With accountSecurity (1) selected and nobody signed in,
// this gives general (0) while selectionValue() stays 1, so the chosen pane returns once there is
// an access token.
SettingsPane SettingsWindowModel::shownPane() const
{
    if (!selection_)
        return SettingsPane::general;
    if (*selection_ == SettingsPane::accountSecurity && !isSignedIn())
        return SettingsPane::general;
    return *selection_;
}

QString SettingsWindowModel::deviceUsageBadge(const RootDeviceUsage& usage)
{
    // Numbers follow the default locale's grouping: 1234 used of 2000 reads "1,234/2,000" in US
    // English, and just "1,234" without a limit.
    const QLocale locale;
    QString text = locale.toString(usage.used);
    if (usage.limit)
        text += u'/' + locale.toString(*usage.limit);
    return text;
}

QString SettingsWindowModel::deviceUsageBadge() const
{
    const auto* s = host_.settings();
    return s && s->rootDeviceUsage ? deviceUsageBadge(*s->rootDeviceUsage) : QString();
}

QString SettingsWindowModel::deviceUsageText() const
{
    const auto* s = host_.settings();
    return s && s->rootDeviceUsage ? SettingsFeature::deviceUsageText(s->rootDeviceUsage->used, s->rootDeviceUsage->limit)
                                   : QString();
}

QString SettingsWindowModel::placeholderText() const
{
    if (host_.isHome() && host_.homeHasLogin()) {
        //% "Finish signing in from the panel first."
        return qtTrId("mac_ui.settings.finish_sign_in_first");
    }
    //% "Sign in to Halvo to change these settings."
    return qtTrId("mac_ui.settings.sign_in_first");
}

bool SettingsWindowModel::isPresentingResetProfileAlert() const
{
    const auto* s = host_.settings();
    return s && s->isPresentingResetProfileAlert;
}

QUrl SettingsWindowModel::issueReportURL() const
{
    const auto accountId = environment_.accountId();
    //% "Describe the issue below:"
    const QString prompt = qtTrId("settings.issue_email.prompt");
    // The empty last entry makes join() end the body with a line break, so the user's own text
    // starts below the prompt.
    const QStringList lines = {QStringLiteral("App version: ") + environment_.versionText,
                               QStringLiteral("OS: ") + environment_.osVersion,
                               QStringLiteral("Device: ") + environment_.model,
                               QStringLiteral("Account ID: ")
                                   + (accountId && !accountId->isEmpty() ? *accountId : QStringLiteral("—")),
                               QStringLiteral("---"),
                               prompt,
                               QString()};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Halvo issue report"));
    query.addQueryItem(QStringLiteral("body"), lines.join(u'\n'));
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(environment_.supportEmail);
    // The query is already percent-encoded (a line break is %0A), so it is parsed strictly,
    // without tolerant repair.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    // Without an address, "mailto:?subject=..." could still count as valid, so the address is
    // checked separately. The empty URL returned instead stops reportIssue().
    return url.isValid() && !environment_.supportEmail.isEmpty() ? url : QUrl();
}

void SettingsWindowModel::appear()
{
    // Must come before ensureSettingsState(), which does nothing while the flag is false.
    windowOpen = true;
    if (!selection_) {
        // Read when nothing is selected; a selection made earlier in this model's life survives
        // closing the window. A missing or unknown string ends as general, which is not written
        // back.
        selection_ = settingsPane(defaults_->value(QString::fromLatin1(lastPaneKey)).toString());
        if (!selection_)
            selection_ = SettingsPane::general;
    }
    ensureSettingsState();
    notify();
}

void SettingsWindowModel::notify()
{
    // Recorded before either signal goes out, so a change reached from inside them is told once.
    const int pane = shownPaneValue();
    // toldPane_ starts at -1, which no pane has, so the first notify() always emits
    // shownPaneChanged too.
    const bool paneChanged = pane != toldPane_;
    toldPane_ = pane;
    emit changed();
    if (paneChanged)
        emit shownPaneChanged();
}

void SettingsWindowModel::ensureSettingsState()
{
    if (!windowOpen || !host_.isHome() || host_.homeHasLogin())
        return;
    // An existing child is reused, but RootAppeared is sent in either case.
    if (!host_.settings())
        host_.settingsTapped();
    host_.send(SettingsFeature::RootAppeared{});
}

void SettingsWindowModel::homeChanged()
{
    const bool now = host_.isHome() && !host_.homeHasLogin();
    if (now != wasHomeWithoutLogin_) {
        // Stored before the host is called, so a homeChanged() reached from those sends sees no
        // difference and does not repeat them. When home leaves this state, ensureSettingsState()
        // returns early by itself.
        wasHomeWithoutLogin_ = now;
        ensureSettingsState();
    }
    // Every root action lands here (a connection's tick too): a closed window redraws nothing,
    // and its appearance brings it up to date.
    if (windowOpen)
        notify();
}

void SettingsWindowModel::teardown()
{
    if (!windowOpen)
        return;
    // Cleared before the dismissal, so a homeChanged() it causes can neither ask for the child
    // again nor notify, and a nested teardown() returns.
    windowOpen = false;
    const auto* s = host_.settings();
    // A child with a login under way is kept, so closing the window does not cut off the sign-in.
    if (host_.isHome() && s && !s->login)
        host_.settingsDismissed();
    // The view lets go of the state it no longer has: its panes leave, so opening the window
    // again shows them anew (Account & Security asks for the owner check again).
    notify();
}

void SettingsWindowModel::select(int pane)
{
    const auto old = selection_;
    // Relies on the enum running without gaps from 0 to legal. Values 0 to 3 select a pane; -1 or
    // 4 clears the selection and leaves the stored pane as it was.
    selection_ = pane >= 0 && pane <= int(SettingsPane::legal) ? std::optional(SettingsPane(pane)) : std::nullopt;
    if (selection_)
        defaults_->setValue(QString::fromLatin1(lastPaneKey), rawValue(*selection_));
    // Leaving Account & Security also closes its security screen, which would otherwise stay
    // marked as presented in the feature's state.
    if (old == SettingsPane::accountSecurity && selection_ != SettingsPane::accountSecurity) {
        const auto* s = host_.settings();
        if (s && s->isPresentingSignInSecurity)
            host_.send(SettingsFeature::SignInSecurityDismissed{});
    }
    notify();
}

void SettingsWindowModel::reportIssue()
{
    const QUrl url = issueReportURL();
    if (url.isValid() && !url.isEmpty())
        environment_.open(url);
}

void SettingsWindowModel::openChat()
{
    environment_.open(environment_.supportChatURL);
}

void SettingsWindowModel::signInCardTapped()
{
    const auto* s = host_.settings();
    // A login already under way is not started again, but the panel is still brought up so the
    // user can go on with it.
    if (s && !s->login)
        host_.send(SettingsFeature::LoginTapped{});
    if (host_.showPanel)
        host_.showPanel();
}

void SettingsWindowModel::sendSettings(SettingsFeature::Action action)
{
    // Without a settings child the action is dropped, as there is no state for it to act on.
    if (host_.settings())
        host_.send(std::move(action));
}

} // namespace halvo
