/*
 * Turns a list of entries into a QMenu and keeps the objects that run its actions in a static
 * list, since the menu does not own them. popUp checks the anchor, calls build, then places and
 * shows the result. Each build replaces the list, so only the latest menu's rows can still act.
 */
#include "design/mac_menu.h"

#include <QAction>
#include <QMenu>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include <memory>

namespace halvo::MacMenu {

namespace {

std::vector<std::unique_ptr<MacMenuHandler>>& handlerList()
{
    static std::vector<std::unique_ptr<MacMenuHandler>> list;
    return list;
}

} // namespace

const std::vector<std::unique_ptr<MacMenuHandler>>& handlers()
{
    return handlerList();
}

QMenu* build(const std::vector<MacMenuEntry>& entries)
{
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    std::vector<std::unique_ptr<MacMenuHandler>> fresh;
    for (const MacMenuEntry& entry : entries) {
        if (std::holds_alternative<MacMenuEntry::Separator>(entry.value)) {
            menu->addSeparator();
            continue;
        }
        const auto& row = std::get<MacMenuEntry::Row>(entry.value);
        auto handler = std::make_unique<MacMenuHandler>(row.action);
        auto* item = menu->addAction(row.title);
        if (!row.keyEquivalent.isEmpty())
            item->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + row.keyEquivalent.toUpper()));
        // Only a checked row draws a mark; the others keep the space free.
        item->setCheckable(row.isOn);
        item->setChecked(row.isOn);
        item->setEnabled(row.isEnabled);
        QObject::connect(item, &QAction::triggered, handler.get(), &MacMenuHandler::fire);
        fresh.push_back(std::move(handler));
    }
    // Destroying the former handlers also drops their connections, so items of an earlier menu
    // that is still open do nothing when chosen.
    handlerList() = std::move(fresh);
    return menu;
}

QMenu* popUp(const std::vector<MacMenuEntry>& entries, QQuickItem* anchor)
{
    // This test must precede build, which would already replace the handlers.
    if (!anchor || !anchor->window())
        return nullptr;
    QMenu* menu = build(entries);
    const QPoint at = anchor->mapToGlobal(QPointF(0, anchor->height() + 4)).toPoint();
    // Asking for the id creates the native window, without which windowHandle() may be null and
    // the transient parent could not be set before showing.
    menu->winId();
    if (QWindow* handle = menu->windowHandle())
        handle->setTransientParent(anchor->window());
    menu->popup(at);
    return menu;
}

} // namespace halvo::MacMenu
