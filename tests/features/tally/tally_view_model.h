/*
 * Exposes the tally and its limit to QML as read-only properties with change signals, plus
 * invokable methods that send actions. Calls from QML never write the members directly: they go to
 * the store, and the bindings made in the constructors bring the result back.
 */
#pragma once

#include "store/store_view_model.h"
#include "tally_feature.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace halvo::test {

class LimitViewModel : public StoreViewModel<LimitFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its parent view model")
    Q_PROPERTY(QString limitText READ limitText NOTIFY limitTextChanged)
    Q_PROPERTY(bool canLower READ canLower NOTIFY canLowerChanged)

public:
    explicit LimitViewModel(ScopedStore<LimitFeature> store, QObject* parent = nullptr);

    QString limitText() const { return limitText_; }
    bool canLower() const { return canLower_; }

    // No check is made here or in lower(): the reducer decides whether an action has an effect, so
    // a Lower at limit 0 changes nothing.
    Q_INVOKABLE void raise() { send(LimitFeature::Raise{}); }
    Q_INVOKABLE void lower() { send(LimitFeature::Lower{}); }

signals:
    void limitTextChanged();
    void canLowerChanged();

private:
    QString limitText_;
    // The flags start as false, and the constructor's bindings give them their value from the
    // state.
    bool canLower_ = false;
};

class TallyViewModel : public StoreViewModel<TallyFeature> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with its store")
    Q_PROPERTY(QString countText READ countText NOTIFY countTextChanged)
    Q_PROPERTY(bool canIncrement READ canIncrement NOTIFY canIncrementChanged)
    Q_PROPERTY(bool canDecrement READ canDecrement NOTIFY canDecrementChanged)
    Q_PROPERTY(halvo::test::LimitViewModel* limit READ limit CONSTANT)

public:
    explicit TallyViewModel(ScopedStore<TallyFeature> store, QObject* parent = nullptr);

    QString countText() const { return countText_; }
    bool canIncrement() const { return canIncrement_; }
    bool canDecrement() const { return canDecrement_; }
    // The pointer is set once in the constructor, which is why the property can be CONSTANT and
    // needs no signal. Changes inside the child are told by the child's own signals.
    LimitViewModel* limit() const { return limit_; }

    Q_INVOKABLE void increment() { send(TallyFeature::Increment{}); }
    Q_INVOKABLE void decrement() { send(TallyFeature::Decrement{}); }

signals:
    void countTextChanged();
    void canIncrementChanged();
    void canDecrementChanged();

private:
    QString countText_;
    bool canIncrement_ = false;
    bool canDecrement_ = false;
    // Not deleted here: the child has this object as its QObject parent and is destroyed with it.
    LimitViewModel* limit_;
};

} // namespace halvo::test
