/*
 * Keeps the drawn groups and the caret opacity in step with the row's inputs. Each setter ignores
 * an equal value, then stores, signals and refreshes what depends on it: the groups, the blink or
 * both. The blink is a coroutine stopped through task_, and restart is the one place that starts
 * it, after stopping the one before.
 */
#include "features/welcome/key_row_model.h"

#include "features/welcome/key_row.h"
#include "features/welcome/welcome_view_time.h"
#include "store/cancellation.h"

#include <QPointer>

namespace halvo {

KeyRowModel::KeyRowModel(QObject* parent) : QObject(parent), clock_(WelcomeViewTime::clock()), date_(WelcomeViewTime::date())
{
    updateGroups();
}

KeyRowModel::~KeyRowModel()
{
    // A sleeping blink can outlast the object, so it is told to stop here.
    if (task_)
        task_->request_stop();
}

void KeyRowModel::setCharacters(const QString& value)
{
    if (value == characters_)
        return;
    characters_ = value;
    emit charactersChanged();
    updateGroups();
}

void KeyRowModel::setShowsCaret(bool on)
{
    if (on == showsCaret_)
        return;
    showsCaret_ = on;
    emit showsCaretChanged();
    updateGroups();
    restart();
}

void KeyRowModel::setLive(bool on)
{
    if (on == live_)
        return;
    live_ = on;
    emit liveChanged();
    restart();
}

void KeyRowModel::setReduceMotion(bool on)
{
    if (on == reduceMotion_)
        return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
    restart();
}

void KeyRowModel::updateGroups()
{
    QStringList typed;
    QStringList placeholders;
    int caretGroup = -1;
    const auto groups = KeyRow::groups(characters_, showsCaret_);
    for (int i = 0; i < KeyRow::groupCount; ++i) {
        const KeyRowGroup& g = groups[std::size_t(i)];
        typed.append(g.typed);
        placeholders.append(g.placeholder);
        if (g.hasCaret)
            caretGroup = i;
    }
    // One signal covers all three values. A 17th character changes none of them, so groupsChanged
    // is not sent.
    if (typed == typed_ && placeholders == placeholders_ && caretGroup == caretGroup_)
        return;
    typed_ = typed;
    placeholders_ = placeholders;
    caretGroup_ = caretGroup;
    emit groupsChanged();
}

void KeyRowModel::setCaretOpacity(double value)
{
    if (value == caretOpacity_)
        return;
    caretOpacity_ = value;
    emit caretOpacityChanged();
}

void KeyRowModel::restart()
{
    // The stop has to be requested before the source is dropped: destroying a stop_source does not
    // request one.
    if (task_) {
        task_->request_stop();
        task_.reset();
    }
    if (!showsCaret_ || reduceMotion_) {
        setCaretOpacity(1.0);
        return;
    }
    // A row that is not live keeps the opacity last set.
    if (!live_)
        return;
    task_.emplace();
    // A QCoro task starts at once, so the first opacity is set before this returns; the dropped
    // task then runs on by itself.
    blink(task_->get_token());
}

QCoro::Task<void> KeyRowModel::blink(std::stop_token token)
{
    // The coroutine may resume after the model is gone, so it sleeps on its own copies and checks
    // self before touching members again.
    QPointer<KeyRowModel> self(this);
    const Clock clock = clock_;
    const Date date = date_;
    try {
        for (;;) {
            // Read from the wall clock each time, not flipped, so a late wake-up does not shift
            // the phase. restart keeps reduced motion out of here, hence false.
            setCaretOpacity(KeyRow::caretOpacity(date.now(), false));
            co_await clock.sleep(tick, token);
            if (!self || token.stop_requested())
                co_return;
        }
    } catch (const CancellationError&) {
        co_return;
    }
}

double KeyGeometry::progressOffset(double progress, double width)
{
    return KeyUnderline::progressOffset(progress, width);
}

double KeyGeometry::crossingOffset(bool atEnd, double width)
{
    return KeyUnderline::crossingOffset(atEnd, width);
}

} // namespace halvo
