#include "view_hold.h"

#include <utility>

namespace halvo {

void ViewHold::release()
{
    held_ = false;
    // Catching up may make or end view models, or hold again: work on what waits now.
    const auto waiting = std::exchange(waiting_, {});
    for (const QPointer<HoldableView>& view : waiting) {
        if (!view)
            continue;
        view->waiting_ = false;
        view->catchUp();
    }
}

ViewHold* ViewHold::holding(const QObject* view)
{
    for (QObject* above = view->parent(); above; above = above->parent()) {
        if (auto* hold = dynamic_cast<ViewHold*>(above); hold && hold->held_)
            return hold;
    }
    return nullptr;
}

bool HoldableView::heldBack()
{
    ViewHold* hold = ViewHold::holding(this);
    if (!hold)
        return false;
    if (!std::exchange(waiting_, true))
        hold->waiting_.emplace_back(this);
    return true;
}

} // namespace halvo
