/*
 * Hosts the settings QML in a fixed-size QQuickView and links window events to two models. The
 * constructor builds the models and engine, loads the content and connects the signals. Showing
 * the window then calls the window model's appear step, and a close event or destruction calls its
 * teardown. Hiding, minimizing or leaving the application goes through deactivated(), which tells
 * the view model only while a sensitive screen is presented.
 */
#include "features/settings/halvo_settings_window.h"

#include "design/design_system.h"
#include "design/tokens.h"
#include "shared/halvo_log.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

namespace halvo {

HalvoSettingsWindow::HalvoSettingsWindow(SettingsWindowHost host, SettingsWindowEnvironment environment,
                                         ScopedStore<SettingsFeature> store, std::shared_ptr<UserDefaults> defaults,
                                         QObject* parent)
    : QObject(parent),
      windowModel_(std::make_unique<SettingsWindowModel>(std::move(host), std::move(environment), std::move(defaults))),
      viewModel_(std::make_unique<SettingsViewModel>(std::move(store))), engine_(std::make_unique<QQmlEngine>())
{
    DesignSystem::install(*engine_);
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view_ = new QQuickView(engine_.get(), nullptr);
    //% "Settings"
    view_->setTitle(qtTrId("mac_ui.settings.window_title"));
    view_->setColor(Qt::black);
    // Has to come before setSource, because initial properties are applied when the root item is
    // created.
    view_->setInitialProperties({{QStringLiteral("windowModel"), QVariant::fromValue(windowModel_.get())},
                                 {QStringLiteral("viewModel"), QVariant::fromValue(viewModel_.get())}});
    view_->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Halvo/Features/Settings/SettingsWindowContent.qml")));
    if (view_->status() == QQuickView::Error) {
        for (const auto& e : view_->errors())
            HalvoLog::error(HalvoLog::app(), QStringLiteral("settings window: %1").arg(e.toString()));
    }
    // Equal minimum and maximum sizes keep the user from resizing the window.
    const QSize size(int(Tokens::MacUI::settingsWidth), int(Tokens::MacUI::settingsHeight));
    view_->setMinimumSize(size);
    view_->setMaximumSize(size);
    view_->resize(size);
    view_->installEventFilter(this);
    connect(view_, &QWindow::visibilityChanged, this, [this](QWindow::Visibility v) {
        if (v == QWindow::Hidden || v == QWindow::Minimized)
            deactivated();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && view_->isVisible())
            deactivated();
    });
}

// The view has no parent and is deleted by hand here, before the members go, because its QML still
// uses the engine and both models.
HalvoSettingsWindow::~HalvoSettingsWindow()
{
    windowModel_->teardown();
    delete view_;
}

void HalvoSettingsWindow::show()
{
    view_->show();
    view_->raise();
    view_->requestActivate();
    windowModel_->appear();
}

void HalvoSettingsWindow::raise()
{
    if (!view_->isVisible())
        return;
    view_->raise();
    view_->requestActivate();
}

bool HalvoSettingsWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Teardown runs before the view handles the close; the event is then passed on, not swallowed.
    if (watched == view_ && event->type() == QEvent::Close)
        windowModel_->teardown();
    return QObject::eventFilter(watched, event);
}

void HalvoSettingsWindow::deactivated()
{
    // The state pointer can be null, and then there is nothing to close.
    const SettingsFeature::State* s = viewModel_->store().state();
    if (s && (s->isPresentingSignInSecurity || s->isPresentingDeleteAccount))
        viewModel_->deactivated();
}

} // namespace halvo
