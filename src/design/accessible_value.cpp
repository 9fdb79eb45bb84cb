/*
 * Gives Qt Quick items that carry an AccessibleValueAttached child an accessibility interface of
 * their own, which can report a value text and offer increase and decrease actions. Constructing
 * the first attached object installs a factory for the whole process; when Qt asks for an item's
 * interface, that factory returns a ValueItemInterface if it finds the attached object. The
 * interface keeps no state of its own and reads the item, its `Accessible` object and its value
 * object on each call. Changing the value stores the text and, while accessibility is active, also
 * posts a change event.
 */
#include "design/accessible_value.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

namespace halvo {

namespace {

// The item's `Accessible` attached object (role, name, description), read through its properties.
QObject* accessibleAttached(const QQuickItem* item)
{
    // The object is found by class name among the direct children, so the code needs no private Qt
    // Quick header.
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

QString attachedText(const QQuickItem* item, const char* name)
{
    const QObject* attached = accessibleAttached(item);
    return attached ? attached->property(name).toString() : QString();
}

// The accessible items below an item, skipping the items that have no interface of their own.
void collectChildren(const QQuickItem* item, QList<QAccessibleInterface*>& out)
{
    // An invisible child drops out with its whole subtree. A visible one without an interface is
    // replaced in place by its accessible descendants, so item order is kept.
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible())
            continue;
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child))
            out.append(iface);
        else
            collectChildren(child, out);
    }
}

class ValueItemInterface : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit ValueItemInterface(QQuickItem* item) : QAccessibleObject(item) {}

    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    QAccessibleInterface* parent() const override
    {
        const QQuickItem* self = item();
        QQuickWindow* window = self->window();
        // Climbs past items without an interface, the counterpart of collectChildren, so that
        // parent and child links agree. The window's content item ends the climb, and the window's
        // own interface stands in for it.
        for (QQuickItem* up = self->parentItem(); up; up = up->parentItem()) {
            if (window && up == window->contentItem())
                break;
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(up))
                return iface;
        }
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    int childCount() const override { return children().size(); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QAccessibleInterface*> all = children();
        return index >= 0 && index < all.size() ? all.at(index) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Comparing pointers works because Qt caches one interface per object; an interface that
        // is not in the list gives -1.
        return children().indexOf(const_cast<QAccessibleInterface*>(child));
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (QAccessibleInterface* iface : children()) {
            if (iface->rect().contains(x, y))
                return iface;
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return attachedText(item(), "name");
        case QAccessible::Description: return attachedText(item(), "description");
        case QAccessible::Value:
            if (const AccessibleValueAttached* value = AccessibleValueAttached::of(item()))
                return value->value();
            return {};
        default: return {};
        }
    }
    QAccessible::Role role() const override
    {
        const QObject* attached = accessibleAttached(item());
        if (!attached)
            return QAccessible::Client;
        // The role may arrive as the enum or as a plain integer, and both are accepted.
        const QVariant role = attached->property("role");
        return role.canConvert<QAccessible::Role>() ? role.value<QAccessible::Role>()
                                                    : static_cast<QAccessible::Role>(role.toInt());
    }
    QAccessible::State state() const override
    {
        const QQuickItem* self = item();
        QAccessible::State state;
        state.invisible = !self->isVisible();
        state.offscreen = !self->window() || !self->window()->isVisible();
        state.disabled = !self->isEnabled();
        state.focusable = self->activeFocusOnTab();
        state.focused = self->hasActiveFocus();
        // An item without a `pressed` property yields an invalid variant, which reads as false.
        state.pressed = self->property("pressed").toBool();
        return state;
    }
    QRect rect() const override
    {
        const QQuickItem* self = item();
        const QQuickWindow* window = self->window();
        if (!window)
            return {};
        // Mapping the whole rectangle takes the item's transforms into account: a 100 by 40 item
        // scaled by 2 reports 200 by 80. Only the corner then needs moving to screen coordinates.
        const QRectF scene = self->mapRectToScene(QRectF(0, 0, self->width(), self->height()));
        return QRect(window->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast to the second base class matters: the result travels as `void*`, so a plain
        // `this` would point at the wrong subobject.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (!item()->isEnabled())
            return names;
        if (role() == QAccessible::Button)
            names << pressAction();
        if (const AccessibleValueAttached* value = AccessibleValueAttached::of(item()); value && value->adjustable())
            names << increaseAction() << decreaseAction();
        return names;
    }
    void doAction(const QString& action) override
    {
        // The list is empty for a disabled item, so this check also keeps a disabled item from
        // being acted on.
        if (!actionNames().contains(action))
            return;
        QQuickItem* self = item();
        QObject* attached = accessibleAttached(self);
        // An item that defines accessiblePressAction() handles the press itself. Otherwise the
        // matching signal of the `Accessible` object is invoked by name, which runs its handlers;
        // increase and decrease take that path in either case.
        if (action == pressAction() && self->metaObject()->indexOfMethod("accessiblePressAction()") >= 0)
            QMetaObject::invokeMethod(self, "accessiblePressAction");
        else if (attached)
            QMetaObject::invokeMethod(attached, action == increaseAction()   ? "increaseAction"
                                                : action == decreaseAction() ? "decreaseAction"
                                                                             : "pressAction");
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Rebuilt on each call, so an index holds only until the item tree or an item's visibility
    // changes.
    QList<QAccessibleInterface*> children() const
    {
        QList<QAccessibleInterface*> out;
        collectChildren(item(), out);
        return out;
    }
};

QAccessibleInterface* valueItemFactory(const QString&, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    if (item && AccessibleValueAttached::of(item))
        return new ValueItemInterface(item);
    // Null tells Qt that this factory does not serve the object, which leaves it to the others.
    return nullptr;
}

} // namespace

AccessibleValueAttached::AccessibleValueAttached(QObject* parent) : QObject(parent), item_(qobject_cast<QQuickItem*>(parent))
{
    static const bool installed = [] {
        QAccessible::installFactory(&valueItemFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // An `Accessible` property set before this one (in a base type, say) has already made and
    // cached Qt Quick's own interface for the item, which has no value: drop it so that the next
    // query makes this one's.
    if (item_) {
        // The base constructor has already made this object a child of the item, so a query that
        // finds nothing cached builds a ValueItemInterface here. The cast below keeps that one
        // from being deleted.
        QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(item_);
        if (cached && !dynamic_cast<ValueItemInterface*>(cached))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
    }
}

AccessibleValueAttached* AccessibleValueAttached::of(const QObject* item)
{
    // A deeper search could return the value of a nested item as if it belonged to this one.
    return item ? item->findChild<AccessibleValueAttached*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void AccessibleValueAttached::setValue(const QString& value)
{
    if (value == value_)
        return;
    // Stored before the signal and the event, so whoever reacts to either reads the new text.
    value_ = value;
    emit valueChanged();
    if (item_ && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(item_, value_);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace halvo
