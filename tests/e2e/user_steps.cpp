/*
 * Walks the running app through its windows by waiting for named items, then clicking, typing or
 * dragging. The steps that return nothing use ASSERT macros, which on failure leave only the step
 * itself, so a caller that must stop has to check for fatal failures. The readers take what the
 * screen holds at that moment, without waiting.
 */
#include "user_steps.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace halvo::test::UserSteps {

void passIntro(RunningApp& app)
{
    ASSERT_TRUE(app.waitForItem(QStringLiteral("introView/continueButton")));
    for (int step = 0; step < 5 && !app.shows(QStringLiteral("firstScreen")); ++step) {
        // Taken before the click, so that even a change that comes at once is noticed by the wait
        // below.
        const QStringList before = app.texts();
        ASSERT_TRUE(app.click(QStringLiteral("introView/continueButton")));
        ASSERT_TRUE(waitUntil([&] { return app.texts() != before; })) << app.screen();
    }
    ASSERT_TRUE(app.waitForItem(QStringLiteral("firstScreen/signInButton")));
}

void signIn(RunningApp& app, const QString& key)
{
    ASSERT_TRUE(app.clickWhenShown(QStringLiteral("firstScreen/signInButton")));
    ASSERT_TRUE(app.waitForItem(QStringLiteral("loginView/keyField")));
    ASSERT_TRUE(app.type(key));
    ASSERT_TRUE(app.key(QStringLiteral("Return")));
}

QString shownKey(RunningApp& app)
{
    // The key row draws each group of four on its own.
    QString key;
    for (int group = 0; group < 4; ++group)
        key += app.texts(QStringLiteral("saveKeyView/keyElement/group%1").arg(group)).join(QString());
    return key;
}

void slideToEnd(RunningApp& app, const QString& path)
{
    ASSERT_TRUE(app.waitForItem(path));
    // The knob rests at the track's leading end, as tall as the track.
    const QJsonArray rect = app.item(path).value(QStringLiteral("rect")).toArray();
    // rect holds the width at index 2 and the height at 3: a track 300 wide and 40 tall gives a
    // press at (20, 20), the knob's centre.
    const double height = rect.at(3).toDouble();
    ASSERT_TRUE(app.drag(path, QPointF(height / 2, height / 2), QPoint(int(rect.at(2).toDouble()), 0)));
}

void leaveSetUpForLater(RunningApp& app)
{
    ASSERT_TRUE(app.clickWhenShown(QStringLiteral("setupContinue")));
    ASSERT_TRUE(app.waitForItem(QStringLiteral("connectTile")));
}

void openSettings(RunningApp& app)
{
    // Picked once, from what shows at the call, so a signed-in panel must already be up.
    const QString menu = app.shows(QStringLiteral("gearButton")) ? QStringLiteral("gearButton") : QStringLiteral("more");
    ASSERT_TRUE(app.clickWhenShown(menu));
    ASSERT_TRUE(waitUntil([&] { return app.menuEntries().contains(QStringLiteral("Settings…")); })) << app.screen();
    ASSERT_TRUE(app.chooseMenuEntry(QStringLiteral("Settings…")));
    ASSERT_TRUE(waitUntil([&] { return app.windowTitles().contains(QStringLiteral("Settings")); })) << app.screen();
}

void openAccountAndSecurity(RunningApp& app)
{
    // A failed ASSERT in openSettings returns only from there; this check ends the present step
    // too.
    ASSERT_NO_FATAL_FAILURE(openSettings(app));
    ASSERT_TRUE(app.clickWhenShown(QStringLiteral("paneAccountSecurity")));
    // The pane asks for the owner check as it shows; the development switch allows it.
    ASSERT_TRUE(app.waitForItem(QStringLiteral("accountKeyValue")));
}

QString connectStatus(RunningApp& app)
{
    return app.item(QStringLiteral("connectTile"), {}, {QStringLiteral("statusLabel")})
        .value(QStringLiteral("statusLabel"))
        .toString();
}

int elapsedSeconds(RunningApp& app)
{
    // Nothing may stand around the four digits: "01:05" gives 65, and a text of another shape
    // gives -1.
    static const QRegularExpression clock(QStringLiteral("^(\\d\\d):(\\d\\d)$"));
    const auto m = clock.match(app.item(QStringLiteral("connectTile"), {}, {QStringLiteral("elapsedTitle")})
                                   .value(QStringLiteral("elapsedTitle"))
                                   .toString());
    return m.hasMatch() ? m.captured(1).toInt() * 60 + m.captured(2).toInt() : -1;
}

void tapConnectUntil(RunningApp& app, const QString& status)
{
    ASSERT_TRUE(app.clickWhenShown(QStringLiteral("connectTile")));
    // The comparison is exact, colon included. A status already showing ends the wait at once, so
    // pass one that differs from the current one.
    ASSERT_TRUE(waitUntil([&] { return connectStatus(app) == status; })) << app.screen();
}

} // namespace halvo::test::UserSteps
