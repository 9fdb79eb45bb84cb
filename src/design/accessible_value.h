#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration>

class QQuickItem;

namespace halvo {

// The value a screen reader reads for an item (a scrambled address once it lands, "Loading" on a
// busy button), separate from its name and description. Setting it gives the item an accessible
// interface of its own whose value text is this string. An `adjustable` item also offers the
// increase and decrease actions, which reach its `Accessible.onIncreaseAction` and
// `onDecreaseAction` handlers.
class AccessibleValueAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool adjustable MEMBER adjustable_ NOTIFY adjustableChanged)

public:
    explicit AccessibleValueAttached(QObject* parent);
    QString value() const { return value_; }
    void setValue(const QString& value);
    bool adjustable() const { return adjustable_; }

    // The attached value of an item, or null when it has none.
    static AccessibleValueAttached* of(const QObject* item);

signals:
    void valueChanged();
    void adjustableChanged();

private:
    QPointer<QQuickItem> item_;
    QString value_;
    bool adjustable_ = false;
};

// `AccessibleValue.value` on any item.
class AccessibleValue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AccessibleValue is an attached property")
    QML_ATTACHED(halvo::AccessibleValueAttached)

public:
    static AccessibleValueAttached* qmlAttachedProperties(QObject* object) { return new AccessibleValueAttached(object); }
};

} // namespace halvo
