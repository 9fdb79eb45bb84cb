#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace halvo {

// The application's item in the desktop's tray (a StatusNotifierItem on current desktops).
class TrayIcon : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether a tray host is there to show the item.
    virtual bool isAvailable() const = 0;
    virtual void show() = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Where the host draws the item, when it says.
    virtual std::optional<QRect> geometry() const = 0;

    static std::unique_ptr<TrayIcon> live(QObject* parent = nullptr);

signals:
    // A left or right click on the item.
    void activated();
};

// The test double: a host that is there or not, and clicks the test makes.
class FakeTrayIcon : public TrayIcon {
    Q_OBJECT

public:
    explicit FakeTrayIcon(bool available = true, QObject* parent = nullptr) : TrayIcon(parent), available_(available) {}
    bool isAvailable() const override { return available_; }
    void show() override { shown = true; }
    void setIcon(const QIcon& icon) override
    {
        this->icon = icon;
        ++iconSets;
    }
    void setToolTip(const QString& text) override
    {
        toolTip = text;
        ++toolTipSets;
    }
    std::optional<QRect> geometry() const override { return rect; }
    void click() { emit activated(); }

    bool shown = false;
    QIcon icon;
    int iconSets = 0;
    QString toolTip;
    int toolTipSets = 0;
    std::optional<QRect> rect;

private:
    bool available_;
};

} // namespace halvo
