#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <variant>
#include <vector>

class QMenu;
class QQuickItem;

namespace halvo {

// One row of a pop-up menu, or a separator.
struct MacMenuEntry {
    struct Row {
        QString title;
        QString keyEquivalent; // "" for none; shown and answered with Ctrl
        bool isOn = false;     // a check mark
        bool isEnabled = true;
        std::function<void()> action;
    };
    struct Separator {};
    std::variant<Row, Separator> value;

    static MacMenuEntry row(QString title, QString keyEquivalent, bool isOn, bool isEnabled, std::function<void()> action)
    {
        return {Row{std::move(title), std::move(keyEquivalent), isOn, isEnabled, std::move(action)}};
    }
    static MacMenuEntry separator() { return {Separator{}}; }
};

// Runs one row's action each time its item is chosen.
class MacMenuHandler : public QObject {
    Q_OBJECT
public:
    explicit MacMenuHandler(std::function<void()> action) : action_(std::move(action)) {}
    void fire()
    {
        if (action_)
            action_();
    }

private:
    std::function<void()> action_;
};

namespace MacMenu {

// Builds a menu from `entries` and pops it up 4 px under the bottom-left corner of `anchor`,
// transient to the anchor's window. No anchor, or one not in a window: nothing opens and the
// handlers stay as they were. The handlers of the menu before are released; this menu's live until
// the next one, also after it closed. The menu deletes itself once closed.
QMenu* popUp(const std::vector<MacMenuEntry>& entries, QQuickItem* anchor);
// The same menu, not shown (tests, and callers that place it themselves).
QMenu* build(const std::vector<MacMenuEntry>& entries);
// The handlers of the latest menu.
const std::vector<std::unique_ptr<MacMenuHandler>>& handlers();

} // namespace MacMenu

} // namespace halvo
