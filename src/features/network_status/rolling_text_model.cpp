/*
 * Drives a row of characters that either keeps changing random digits or steps onto a target text,
 * one position at a time. A change of the text, the mode or the active flag calls restart, which
 * stops the current task and, while active, starts run with a new stop token. The coroutine edits
 * the shown characters and sleeps between steps. Those characters survive a restart, so the next
 * run carries on from what is on screen.
 */
#include "features/network_status/rolling_text_model.h"

#include "store/cancellation.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace halvo {

RollingTextModel::RollingTextModel(QObject* parent) : QObject(parent), clock_(Clock::liveValue()), random_(Random::liveValue())
{
}

RollingTextModel::~RollingTextModel()
{
    stop();
}

// A run copies the clock when it starts, so a new clock counts from the next run, while the new
// random source is used at once.
void RollingTextModel::setDependencies(Clock clock, Random random)
{
    clock_ = std::move(clock);
    random_ = std::move(random);
}

// Splits at grapheme boundaries, so a letter with a combining accent stays one entry. Empty text
// gives an empty list.
QStringList RollingTextModel::characters(const QString& text)
{
    QStringList result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to != -1 && to > from; to = finder.toNextBoundary()) {
        result.append(text.mid(from, to - from));
        from = to;
    }
    return result;
}

bool RollingTextModel::isDigit(const QString& character)
{
    if (character.isEmpty())
        return false;
    // Reads a whole code point, so a digit stored as a surrogate pair is recognised. The test is
    // wider than 0 to 9: "½" counts too.
    const char32_t first = QStringView(character).toUcs4().value(0);
    return QChar::isNumber(first);
}

// With "12." on screen and "34.5" as target the result is "12.0": two digits kept, the dot taken
// from the target, and "0" where nothing was shown.
QStringList RollingTextModel::reshaped(const QStringList& shown, const QString& target)
{
    QStringList result;
    const QStringList chars = characters(target);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (!isDigit(chars[i]))
            result.append(chars[i]);
        else if (i < shown.size() && isDigit(shown[i]))
            result.append(shown[i]);
        else
            result.append(QStringLiteral("0"));
    }
    return result;
}

void RollingTextModel::setText(const QString& text)
{
    if (!initialised_) {
        // The first value: every digit as "0"; later texts never reset what is on screen.
        initialised_ = true;
        setShown(reshaped({}, text));
    }
    if (text == text_)
        return;
    text_ = text;
    emit textChanged();
    restart();
}

void RollingTextModel::setIsRolling(bool on)
{
    if (on == isRolling_)
        return;
    isRolling_ = on;
    emit isRollingChanged();
    restart();
}

// No restart here: run reads the flag before its first wait, so a change takes hold with the next
// run.
void RollingTextModel::setReduceMotion(bool on)
{
    if (on == reduceMotion_)
        return;
    reduceMotion_ = on;
    emit reduceMotionChanged();
}

void RollingTextModel::setActive(bool on)
{
    if (on == active_)
        return;
    active_ = on;
    emit activeChanged();
    restart();
}

void RollingTextModel::stop()
{
    if (task_) {
        // The request must come before the source is dropped; the coroutine's token keeps the stop
        // state alive and still sees it.
        task_->request_stop();
        task_.reset();
    }
}

void RollingTextModel::restart()
{
    stop();
    if (!active_)
        return;
    // From here a run owns the characters, so a first text arriving later must not reset them to
    // zeros.
    initialised_ = true;
    task_.emplace();
    run(task_->get_token());
}

void RollingTextModel::setShown(const QStringList& shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    emit shownChanged();
}

// The index must lie inside the list, which run checks first. The step is announced last, when the
// new character is already in place.
void RollingTextModel::setAt(int index, const QString& character)
{
    shown_[index] = character;
    emit shownChanged();
    emit stepped(index);
}

QString RollingTextModel::randomDigit(const QString& current) const
{
    // Draws again until the digit differs, so that each step is a visible change.
    for (;;) {
        const QString digit = QString::number(random_.next() % 10);
        if (digit != current)
            return digit;
    }
}

QCoro::Task<void> RollingTextModel::run(std::stop_token token)
{
    // The object can be deleted during a wait; this pointer then turns null and is tested before
    // members are touched again.
    QPointer<RollingTextModel> self(this);
    const Clock clock = clock_;
    try {
        if (isRolling_) {
            QStringList groups;
            for (int i = 0; i < 4; ++i)
                groups.append(QString(1 + static_cast<int>(random_.next() % 3), QLatin1Char('0')));
            setShown(reshaped(shown_, groups.join(QLatin1Char('.'))));
            if (reduceMotion_ || token.stop_requested())
                co_return;
            for (;;) {
                const qsizetype length = shown_.size();
                for (qsizetype i = 0; i < length; ++i) {
                    if (token.stop_requested())
                        co_return;
                    // The list may have changed during the last wait, so the index is checked
                    // again; dots are passed over without a pause.
                    if (i >= shown_.size() || !isDigit(shown_[i]))
                        continue;
                    setAt(int(i), randomDigit(shown_[i]));
                    co_await clock.sleep(step, token);
                    if (!self)
                        co_return;
                }
                co_await clock.sleep(pause, token);
                if (!self || token.stop_requested())
                    co_return;
            }
        } else {
            const QStringList target = characters(text_);
            // Length and separators change at once, while the old digits stay to be stepped over
            // one by one.
            setShown(reshaped(shown_, text_));
            if (reduceMotion_) {
                setShown(target);
            } else {
                for (qsizetype i = 0; i < target.size(); ++i) {
                    if (token.stop_requested())
                        co_return;
                    // Matching positions cost no wait: going from "12.0" to "14.0" takes a single
                    // step.
                    if (i < shown_.size() && shown_[i] != target[i]) {
                        setAt(int(i), target[i]);
                        co_await clock.sleep(step, token);
                        if (!self)
                            co_return;
                    }
                }
            }
        }
    } catch (const CancellationError&) {
        // A cancelled wait ends the task quietly; `shown` stays as it was.
        co_return;
    }
}

} // namespace halvo
