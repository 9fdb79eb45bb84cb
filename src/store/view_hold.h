#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

namespace halvo {

class HoldableView;

// Holds back the updates of the view models beneath it in the object tree while the view they
// feed is hidden: a hidden view would re-lay out what nobody sees. Only what the view shows
// waits; the store keeps reducing and its effects keep running. Released, every view model held
// back takes the latest state at once, so the view's next frame is current.
class ViewHold : public QObject {
public:
    explicit ViewHold(QObject* parent = nullptr) : QObject(parent) {}

    void hold() { held_ = true; }
    // Brings every view model held back up to date, in the order they were first held back.
    void release();

    // The hold that holds `view` back now (the nearest held one above it), if any.
    static ViewHold* holding(const QObject* view);

private:
    friend class HoldableView;
    bool held_ = false;
    std::vector<QPointer<HoldableView>> waiting_;
};

// The part of a view model a hold can hold back.
class HoldableView : public QObject {
public:
    using QObject::QObject;

protected:
    // True when a hold above holds this view back; it then catches up once released.
    bool heldBack();
    // Recomputes what the view shows from the state as it is now.
    virtual void catchUp() = 0;

private:
    friend class ViewHold;
    bool waiting_ = false;
};

} // namespace halvo
