/*
 * Declares the window's content table and the object through which QML shows it. QML reads the
 * properties and calls appeared, cancelPressed and defaultPressed; those send actions to the
 * store, and the resulting state comes back through the bindings and their change signals. The
 * properties have no setters, so the store stays the one source of what is shown.
 */
#pragma once

#include "features/setup/mac_install_feature.h"
#include "store/store_view_model.h"

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace halvo {

// The install window's texts and buttons for one phase, by key.
struct MacInstallContent {
    // Pairs a label with the action it sends; the label is a key and becomes text only in the view
    // model.
    struct Button {
        QString key;
        MacInstallFeature::Action action;
        bool operator==(const Button&) const = default;
    };
    QString titleKey;
    QString messageKey;
    // Plain text, not a key, and set only for a failed install. The view model turns an absent
    // detail into an empty string.
    std::optional<QString> detail;
    // None while working: the window shows a progress indicator only. The first cancels
    // (Escape), the second is the default (Return).
    std::vector<Button> buttons;

    static MacInstallContent of(const MacInstallPhase::Phase& phase);
};

class MacInstallViewModel : public StoreViewModel<MacInstallFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY cancelLabelChanged)
    Q_PROPERTY(QString defaultLabel READ defaultLabel NOTIFY defaultLabelChanged)

public:
    explicit MacInstallViewModel(ScopedStore<MacInstallFeature> store, QObject* parent = nullptr);

    QString title() const { return title_; }
    QString message() const { return message_; }
    QString detail() const { return detail_; }
    bool working() const { return working_; }
    QString cancelLabel() const { return cancelLabel_; }
    QString defaultLabel() const { return defaultLabel_; }

    // Sends OnAppear on every call; nothing here filters out repeats.
    Q_INVOKABLE void appeared() { send(MacInstallFeature::OnAppear{}); }
    Q_INVOKABLE void cancelPressed() { press(0); }
    Q_INVOKABLE void defaultPressed() { press(1); }

signals:
    void titleChanged();
    void messageChanged();
    void detailChanged();
    void workingChanged();
    void cancelLabelChanged();
    void defaultLabelChanged();

private:
    // Takes a position in MacInstallContent::buttons; a position without a button is ignored.
    void press(std::size_t index);

    QString title_, message_, detail_, cancelLabel_, defaultLabel_;
    // Starts true to agree with the state's default phase, which is Working.
    bool working_ = true;
};

} // namespace halvo
