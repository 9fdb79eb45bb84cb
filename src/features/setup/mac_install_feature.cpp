/*
 * Gets the app running from its installed place. A decision drawn from facts about the current
 * copy leads to moving it, opening the copy already installed, asking the user or staying put.
 * start() turns that decision into a phase for the window and, for the first two, an effect. An
 * effect that succeeds ends this process, so no success action exists; a failure comes back as
 * Failed. Retrying gathers the facts again and decides afresh, and quitting an older copy ends in
 * such a retry.
 */
#include "features/setup/mac_install_feature.h"

#include "features/setup/mac_installer.h"
#include "platform/app_lifecycle.h"
#include "platform/installer.h"
#include "shared/cancellation.h"
#include "shared/halvo_log.h"
#include "store/clock.h"
#include "store/overloaded.h"

namespace halvo {

namespace {

namespace L = AppInstallLocation;
using F = MacInstallFeature;
using Send = Effect<F::Action>::Send;

// What the window shows for a failed step: the installer's own description, or the words of
// whatever else went wrong, so that no failure leaves the window without its buttons.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const InstallerError& e) {
        // Caught ahead of the general handlers, which would lose this description and show a
        // vaguer text.
        return e.description;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Gives no volume when the decision did not ask for an eject, so the later steps need just the
// optional and not the flag.
std::optional<QString> volumeToEject(const Installer& installer, bool ejectSource, const L::Facts& facts)
{
    return ejectSource ? MacInstaller::sourceVolume(installer, facts) : std::nullopt;
}

QCoro::Task<void> installAndLaunch(Installer installer, L::Facts facts, std::optional<QString> volume)
{
    // The relaunch uses the path this returns and waits for the copy to finish. If copying throws,
    // nothing is launched and handOver() reports it.
    const QString installed = co_await MacInstaller::copyIntoApplications(installer, facts);
    MacInstaller::relaunch(installer, installed, volume);
}

// Runs the step that hands over to the installed copy: done, this process ends; failed in any
// way, the window shows the failure (`what` names the step in the log).
QCoro::Task<void> handOver(QCoro::Task<void> step, AppLifecycle lifecycle, const char* what, Send send)
{
    std::exception_ptr error;
    try {
        co_await std::move(step);
    } catch (const CancellationError&) {
        // Cancellation is neither success nor failure: passed on, it skips both the terminate
        // below and the Failed message. It has to stand before the catch-all, which would show it
        // as an error.
        throw;
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // Nothing is sent on success, so the window keeps its Working phase until the process
        // ends.
        lifecycle.terminate();
        co_return;
    }
    const QString failure = describe(error);
    HalvoLog::error(MacInstaller::installLog(), QStringLiteral("install: %1 (%2)").arg(QLatin1StringView(what), failure));
    send(F::Failed{failure});
}

QCoro::Task<void> moveEffect(Installer installer, AppLifecycle lifecycle, bool ejectSource, L::Facts facts, Send send)
{
    // Has to come before the next statement, which moves the facts away.
    std::optional<QString> volume = volumeToEject(installer, ejectSource, facts);
    co_await handOver(installAndLaunch(installer, std::move(facts), std::move(volume)), std::move(lifecycle), "failed",
                      std::move(send));
}

QCoro::Task<void> openEffect(Installer installer, AppLifecycle lifecycle, bool ejectSource, L::Facts facts, Send send)
{
    std::optional<QString> volume = volumeToEject(installer, ejectSource, facts);
    co_await handOver(MacInstaller::activateInstalled(installer, L::installedURL(facts), std::move(volume)), std::move(lifecycle),
                      "opening the installed copy failed", std::move(send));
}

QCoro::Task<void> quitOlderEffect(Installer installer, Clock clock, QString installed, Send send, std::stop_token token)
{
    const bool quit = co_await MacInstaller::quitInstalledCopy(std::move(installer), std::move(clock), std::move(installed), token);
    HalvoLog::notice(MacInstaller::installLog(),
                     QStringLiteral("install: older copy quit: %1").arg(quit ? QStringLiteral("true") : QStringLiteral("false")));
    // Sent whether or not the older copy quit; the result is just logged. The retry reads the
    // facts again, so the next step follows from what is true then and not from this answer.
    send(F::RetryTapped{});
}

// Acts on state.decision, so callers set the decision and facts first. The phase changes at once,
// before the returned effect has run.
Effect<F::Action> start(F::State& state, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const L::MoveAndRelaunch& move) {
                              state.phase = MacInstallPhase::Working{};
                              const Installer installer = deps.get<Installer>();
                              const AppLifecycle lifecycle = deps.get<AppLifecycle>();
                              // Copied out because `move` refers into the state, and the effect
                              // runs after this reducer call is over. The same goes for the facts.
                              const bool eject = move.ejectSource;
                              const L::Facts facts = state.facts;
                              return Effect<F::Action>::run([installer, lifecycle, eject, facts](Send send, std::stop_token) {
                                  return moveEffect(installer, lifecycle, eject, facts, std::move(send));
                              });
                          },
                          [&](const L::OpenInstalled& open) {
                              state.phase = MacInstallPhase::Working{};
                              const Installer installer = deps.get<Installer>();
                              const AppLifecycle lifecycle = deps.get<AppLifecycle>();
                              const bool eject = open.ejectSource;
                              const L::Facts facts = state.facts;
                              return Effect<F::Action>::run([installer, lifecycle, eject, facts](Send send, std::stop_token) {
                                  return openEffect(installer, lifecycle, eject, facts, std::move(send));
                              });
                          },
                          [&](const L::AskUser& ask) {
                              // The reason travels with the phase so the window can explain it;
                              // nothing runs until the user acts.
                              state.phase = MacInstallPhase::NeedsUser{ask.reason};
                              return Effect<F::Action>::none();
                          },
                          [&](const L::RunHere&) {
                              state.phase = MacInstallPhase::Working{};
                              return Effect<F::Action>::none();
                          },
                      },
                      state.decision);
}

} // namespace

MacInstallFeature::State MacInstallFeature::State::initial(L::Facts facts)
{
    State s;
    // Decide first: the next line moves the facts out of the parameter.
    s.decision = L::decide(facts);
    s.facts = std::move(facts);
    return s;
}

Effect<F::Action> MacInstallFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const OnAppear&) {
                              // The window may appear more than once, and a second start could run
                              // two copies into the same place. RetryTapped does not check this
                              // flag, so a retry always goes through.
                              if (state.didStart)
                                  return Effect<Action>::none();
                              state.didStart = true;
                              return start(state, deps);
                          },
                          [&](const RetryTapped&) {
                              // Facts and decision are renewed together, as start() uses both. Old
                              // facts could repeat a decision that the user has meanwhile made
                              // obsolete, for example by quitting the older copy.
                              state.facts = MacInstaller::currentFacts(deps.get<Installer>());
                              state.decision = L::decide(state.facts);
                              return start(state, deps);
                          },
                          [&](const QuitOlderTapped&) {
                              state.phase = MacInstallPhase::Working{};
                              const Installer installer = deps.get<Installer>();
                              const Clock clock = deps.get<Clock>();
                              // Worked out from the facts of the last decision, so the copy asked
                              // to quit is the one that decision was about.
                              const QString installed = L::installedURL(state.facts);
                              return Effect<Action>::run([installer, clock, installed](Send send, std::stop_token token) {
                                  return quitOlderEffect(installer, clock, installed, std::move(send), std::move(token));
                              });
                          },
                          [&](const RevealTapped&) {
                              // Runs directly in the reducer and leaves the phase alone, so the
                              // window goes on showing the same choices.
                              MacInstaller::revealOrOpen(deps.get<Installer>(), state.facts);
                              return Effect<Action>::none();
                          },
                          [&](const QuitTapped&) {
                              deps.get<AppLifecycle>().terminate();
                              return Effect<Action>::none();
                          },
                          [&](const Failed& failed) {
                              // Replaces Working, so the window stops waiting and shows the text
                              // that describe() chose.
                              state.phase = MacInstallPhase::Failed{failed.detail};
                              return Effect<Action>::none();
                          },
                      },
                      action);
}

} // namespace halvo
