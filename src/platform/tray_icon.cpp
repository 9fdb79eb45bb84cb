#include "tray_icon.h"

#include <QSystemTrayIcon>

namespace halvo {

namespace {

class LiveTrayIcon : public TrayIcon {
public:
    explicit LiveTrayIcon(QObject* parent) : TrayIcon(parent), item_(new QSystemTrayIcon(this))
    {
        connect(item_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A StatusNotifierItem host sends a right click as a context-menu request; both toggle.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context || reason == QSystemTrayIcon::DoubleClick)
                emit activated();
        });
    }

    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void show() override { item_->show(); }
    void setIcon(const QIcon& icon) override { item_->setIcon(icon); }
    void setToolTip(const QString& text) override { item_->setToolTip(text); }
    std::optional<QRect> geometry() const override
    {
        const QRect r = item_->geometry();
        if (r.isEmpty())
            return std::nullopt;
        return r;
    }

private:
    QSystemTrayIcon* item_;
};

} // namespace

std::unique_ptr<TrayIcon> TrayIcon::live(QObject* parent)
{
    return std::make_unique<LiveTrayIcon>(parent);
}

} // namespace halvo
