#pragma once

#include "design/colors.h"
#include "features/welcome/welcome_feature.h"
#include "store/store_view_model.h"

#include <QColor>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halvo {

// The underline under the typed key: plain, solid, or a beam standing at the typed fraction.
struct KeyUnderlineLook {
    enum class Fill { none, solid, progress };
    Fill fill = Fill::none;
    double progress = 0.0;
    ColorToken color = ColorToken::accentTertiary;
    bool operator==(const KeyUnderlineLook&) const = default;

    static KeyUnderlineLook forKey(bool hasMessage, int typedCount);
};

// The sign-in screen's values: the typed key's display form, the banner, the button and field
// states. The field's text is rewritten here; QML only binds and sends.
class LoginViewModel : public StoreViewModel<WelcomeFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    Q_PROPERTY(QString keyInput READ keyInput NOTIFY keyInputChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString buttonState READ buttonState NOTIFY buttonStateChanged)
    Q_PROPERTY(bool fieldEnabled READ fieldEnabled NOTIFY fieldEnabledChanged)
    // The field's text as last rewritten, its key characters without dashes, and the underline.
    Q_PROPERTY(QString keyText READ keyText NOTIFY keyTextChanged)
    Q_PROPERTY(QString characters READ characters NOTIFY keyTextChanged)
    Q_PROPERTY(int underlineFill READ underlineFill NOTIFY underlineChanged)
    Q_PROPERTY(double underlineProgress READ underlineProgress NOTIFY underlineChanged)
    Q_PROPERTY(QColor underlineColor READ underlineColor NOTIFY underlineChanged)
    Q_PROPERTY(QString signInTitle READ signInTitle CONSTANT)

public:
    explicit LoginViewModel(ScopedStore<WelcomeFeature> store, QObject* parent = nullptr);

    QString keyInput() const { return keyInput_; }
    QString message() const { return message_; }
    QString buttonState() const { return buttonState_; }
    bool fieldEnabled() const { return fieldEnabled_; }
    QString keyText() const { return keyText_; }
    QString characters() const;
    // KeyUnderline.Fill: 0 none, 1 solid, 2 progress.
    int underlineFill() const { return int(underline_.fill); }
    double underlineProgress() const { return underline_.progress; }
    QColor underlineColor() const { return Color::of(underline_.color); }
    const KeyUnderlineLook& underline() const { return underline_; }
    // "Sign in": the button that signs in with the typed key, here and on the first welcome screen.
    static QString signInTitle();

    // The field's new text in display form, drawn; sends nothing. The field takes the store's key
    // too, and a view built while its view model was held back takes a key the store has dropped.
    Q_INVOKABLE QString fieldChanged(const QString& text);
    // What the user typed, in display form: drawn, and sent unless the store holds it already.
    Q_INVOKABLE QString fieldEdited(const QString& text);
    Q_INVOKABLE void login() { send(WelcomeFeature::LoginTapped{}); }
    Q_INVOKABLE void dismissMessage() { send(WelcomeFeature::MessageDismissed{}); }

signals:
    void keyInputChanged();
    void messageChanged();
    void buttonStateChanged();
    void fieldEnabledChanged();
    void keyTextChanged();
    void underlineChanged();

private:
    QString keyInput_;
    QString message_;
    QString buttonState_;
    bool fieldEnabled_ = true;
    QString keyText_;
    KeyUnderlineLook underline_;

    void updateUnderline();
    void setKeyText(const QString& grouped);
};

} // namespace halvo
