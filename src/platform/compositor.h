#pragma once

#include <QObject>

#include <memory>

namespace halvo {

// Whether a compositing manager draws the desktop, so a window's transparent pixels show what
// lies behind it. Without one they show black: a window that would float over the desktop keeps
// a painted background instead. Main thread only.
class Compositor : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isComposited() const = 0;

    // X11: the owner of the "_NET_WM_CM_S<screen>" selection, followed through XFixes' owner
    // notifications (read once where the server lacks XFixes). Wayland and every other platform
    // always composite.
    static std::unique_ptr<Compositor> live(QObject* parent = nullptr);

signals:
    void compositedChanged(bool composited);
};

// The test double: a compositor the test starts and stops.
class FakeCompositor : public Compositor {
    Q_OBJECT

public:
    explicit FakeCompositor(bool composited = true, QObject* parent = nullptr) : Compositor(parent), composited_(composited) {}
    bool isComposited() const override { return composited_; }
    void setComposited(bool composited)
    {
        if (composited == composited_)
            return;
        composited_ = composited;
        emit compositedChanged(composited);
    }

private:
    bool composited_;
};

} // namespace halvo
