/*
 * Gives QML cached analytics state to read and invokable methods that each send one action to the
 * store. Values travel from state to field to getter, with a change signal for QML bindings, and
 * user input travels the other way as actions. The two presentation flags are also writable, and
 * their setters end in the same actions as the invokable methods.
 */
#pragma once

#include "features/analytics/analytics_card_models.h"
#include "features/analytics/analytics_feature.h"
#include "store/store_view_model.h"

#include <QtQmlIntegration>

namespace halvo {

// The analytics state as the home screen and the panel see it: the snapshot for the cards and
// the block, and the information sheet with the erase behind its confirmation.
class AnalyticsViewModel : public StoreViewModel<AnalyticsFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its parent view model")
    Q_PROPERTY(QVariant snapshot READ snapshot NOTIFY snapshotChanged)
    Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
    Q_PROPERTY(bool hasData READ hasData NOTIFY hasDataChanged)
    Q_PROPERTY(bool isPresentingSheet READ isPresentingSheet WRITE setPresentingSheet NOTIFY isPresentingSheetChanged)
    Q_PROPERTY(bool isPresentingResetConfirm READ isPresentingResetConfirm WRITE setPresentingResetConfirm NOTIFY
                   isPresentingResetConfirmChanged)
    Q_PROPERTY(bool canReset READ canReset NOTIFY canResetChanged)

public:
    explicit AnalyticsViewModel(ScopedStore<AnalyticsFeature> store, QObject* parent = nullptr);

    // Wrapped in a QVariant to match the declared property type; the caller gets a copy of the
    // value, not a live view of the field.
    QVariant snapshot() const { return QVariant::fromValue(snapshot_); }
    bool hasLoaded() const { return hasLoaded_; }
    bool hasData() const { return hasData_; }
    bool isPresentingSheet() const { return isPresentingSheet_; }
    bool isPresentingResetConfirm() const { return isPresentingResetConfirm_; }
    bool canReset() const { return canReset_; }
    // A view that closes the sheet or the confirmation itself says so through these.
    void setPresentingSheet(bool shown);
    // Writing the value already held sends nothing. True goes out as resetTapped and false as
    // resetConfirmDismissed, so confirming needs a call to resetConfirmed itself.
    void setPresentingResetConfirm(bool shown);

    Q_INVOKABLE void refresh() { send(AnalyticsFeature::RefreshRequested{}); }
    Q_INVOKABLE void infoTapped() { send(AnalyticsFeature::InfoTapped{}); }
    Q_INVOKABLE void sheetDismissed() { send(AnalyticsFeature::SheetDismissed{}); }
    Q_INVOKABLE void resetTapped() { send(AnalyticsFeature::ResetTapped{}); }
    Q_INVOKABLE void resetConfirmed() { send(AnalyticsFeature::ResetConfirmed{}); }
    Q_INVOKABLE void resetConfirmDismissed() { send(AnalyticsFeature::ResetConfirmDismissed{}); }

signals:
    void snapshotChanged();
    void hasLoadedChanged();
    void hasDataChanged();
    void isPresentingSheetChanged();
    void isPresentingResetConfirmChanged();
    void canResetChanged();

private:
    // Filled by the bindings made in the constructor. The setters compare against the two
    // presentation flags, so changing those anywhere else could make a later write send nothing.
    AnalyticsSnapshotValue snapshot_;
    bool hasLoaded_ = false;
    bool hasData_ = false;
    bool isPresentingSheet_ = false;
    bool isPresentingResetConfirm_ = false;
    bool canReset_ = false;
};

} // namespace halvo
