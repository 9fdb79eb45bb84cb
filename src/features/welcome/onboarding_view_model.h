#pragma once

#include "features/welcome/login_view_model.h"
#include "features/welcome/welcome_feature.h"
#include "store/store_view_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace halvo {

// The consent line: its inline links ("[Terms of Use](terms)") as styled text with every other
// character escaped; none when the text is not well-formed, so that it shows as plain text.
std::optional<QString> consentRichText(const QString& text);

// The welcome flow's root screen: which content shows (an intro step or the first screen), the
// buttons' states, the banner, the alert, and the two pushed screens. The pushed screens follow
// the store's presentation flags; `isShowingLogin` and `isShowingSaveKey` mirror them, and only
// a pop by the navigation itself (or a repeated appearance) sends the dismissal.
class OnboardingViewModel : public StoreViewModel<WelcomeFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    // "analytics", "routing", or empty for the first screen.
    Q_PROPERTY(QString introStep READ introStep NOTIFY introStepChanged)
    Q_PROPERTY(bool showsSkip READ showsSkip NOTIFY showsSkipChanged)
    Q_PROPERTY(QString skipTitle READ skipTitle NOTIFY skipTitleChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
    // HalvoButtonState values.
    Q_PROPERTY(int signInState READ signInState NOTIFY buttonStatesChanged)
    Q_PROPERTY(int createState READ createState NOTIFY buttonStatesChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(QString pendingKey READ pendingKey NOTIFY pendingKeyChanged)
    Q_PROPERTY(bool isPresentingOverwriteConfirm READ isPresentingOverwriteConfirm NOTIFY isPresentingOverwriteConfirmChanged)
    Q_PROPERTY(bool isShowingLogin READ isShowingLogin NOTIFY isShowingLoginChanged)
    Q_PROPERTY(bool isShowingSaveKey READ isShowingSaveKey NOTIFY isShowingSaveKeyChanged)
    Q_PROPERTY(QString consentText READ consentText CONSTANT)
    Q_PROPERTY(bool consentIsRich READ consentIsRich CONSTANT)
    Q_PROPERTY(halvo::LoginViewModel* login READ login CONSTANT)

public:
    explicit OnboardingViewModel(ScopedStore<WelcomeFeature> store, QObject* parent = nullptr);

    QString introStep() const { return introStep_; }
    bool showsSkip() const { return showsSkip_; }
    QString skipTitle() const { return skipTitle_; }
    // "Skip" over an intro step, and on the first welcome screen (also the panel's toolbar).
    static QString introSkipTitle();
    static QString welcomeSkipTitle();
    QString message() const { return message_; }
    bool hasMessage() const { return hasMessage_; }
    int signInState() const { return signInState_; }
    int createState() const { return createState_; }
    bool isWorking() const { return isWorking_; }
    QString pendingKey() const { return pendingKey_; }
    bool isPresentingOverwriteConfirm() const { return presentingOverwrite_; }
    bool isShowingLogin() const { return isShowingLogin_; }
    bool isShowingSaveKey() const { return isShowingSaveKey_; }
    QString consentText() const { return consentText_; }
    bool consentIsRich() const { return consentIsRich_; }
    LoginViewModel* login() const { return login_; }

    // The view came on screen (its window shown).
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void createAccount() { send(WelcomeFeature::CreateAccountTapped{}); }
    Q_INVOKABLE void skip();
    Q_INVOKABLE void continueIntro() { send(WelcomeFeature::IntroContinueTapped{}); }
    // A clicked consent link: "terms" or "privacy"; anything else is swallowed.
    Q_INVOKABLE void openLink(const QString& link);
    Q_INVOKABLE void dismissMessage() { send(WelcomeFeature::MessageDismissed{}); }
    Q_INVOKABLE void confirmOverwrite() { send(WelcomeFeature::OverwriteKeyConfirmed{}); }
    // The alert closed by any means (after its button too).
    Q_INVOKABLE void overwriteAlertClosed() { send(WelcomeFeature::OverwriteKeyConfirmDismissed{}); }
    // The navigation popped a pushed screen.
    Q_INVOKABLE void loginPopped();
    Q_INVOKABLE void saveKeyPopped();
    // The save-key screen's own events.
    Q_INVOKABLE void saveKeyAppeared() { send(WelcomeFeature::SaveKeyScreenAppeared{}); }
    Q_INVOKABLE void saveKeyConfirmed() { send(WelcomeFeature::SaveKeyConfirmed{}); }

signals:
    void introStepChanged();
    void showsSkipChanged();
    void skipTitleChanged();
    void messageChanged();
    void buttonStatesChanged();
    void isWorkingChanged();
    void pendingKeyChanged();
    void isPresentingOverwriteConfirmChanged();
    void isShowingLoginChanged();
    void isShowingSaveKeyChanged();

private:
    void setShowingLogin(bool on);
    void setShowingSaveKey(bool on);
    void followPresentation();

    QString introStep_;
    bool showsSkip_ = false;
    QString skipTitle_;
    QString message_;
    bool hasMessage_ = false;
    int signInState_ = 0;
    int createState_ = 0;
    bool isWorking_ = false;
    QString pendingKey_;
    bool presentingOverwrite_ = false;
    bool presentingLogin_ = false;
    bool presentingSaveKey_ = false;
    bool isShowingLogin_ = false;
    bool isShowingSaveKey_ = false;
    bool hasAppeared_ = false;
    QString consentText_;
    bool consentIsRich_ = false;
    LoginViewModel* login_;
    Observation presentation_;
};

} // namespace halvo
