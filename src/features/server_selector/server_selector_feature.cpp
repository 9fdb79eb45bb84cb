/*
 * Reduces the server picker's actions to state changes and effects, which do the network work
 * outside the reducer and report back only by sending further actions. A fetch ends in
 * NodesFetched, whose success stores the list and asks for a measurement. MeasureLatencies then
 * starts a loop that pings the list in passes, sends a LatencyMeasured for each node and sleeps
 * between passes. The loop works on copies taken at its start, so a changed list or sheet reaches
 * it only through a new MeasureLatencies, which the handlers request after such changes. Hiding
 * the window cancels the loop by its id.
 */
#include "features/server_selector/server_selector_feature.h"

#include "models/nodes_cache.h"
#include "platform/power_state.h"
#include "services/nodes/nodes_client.h"
#include "services/nodes/ping_client.h"
#include "shared/cancellation.h"
#include "store/overloaded.h"
#include "store/wakeup.h"

#include <memory>
#include <vector>

namespace halvo {

namespace {

using F = ServerSelectorFeature;
using Action = F::Action;
using Send = Effect<Action>::Send;

// Checks only the VPN; the window and the empty list are checked when MeasureLatencies itself is
// reduced.
Effect<Action> requestMeasurement(const F::State& state)
{
    return state.vpnActive ? Effect<Action>::none() : Effect<Action>::send(F::MeasureLatencies{});
}

Effect<Action> fetchEffect(NodesClient nodes)
{
    return Effect<Action>::run([nodes](Send send, std::stop_token token) -> QCoro::Task<void> {
               try {
                   auto list = co_await nodes.fetch(token);
                   send(F::NodesFetched{F::NodesFetched::Success{std::move(list.nodes), list.recommendedNodeId}});
               } catch (const CancellationError&) {
                   // Rethrown ahead of the catch-all below, which would otherwise report a
                   // cancelled fetch as a failed one and put an error over an empty list.
                   throw;
               } catch (...) {
                   send(F::NodesFetched{F::NodesFetched::Failure{std::current_exception()}});
               }
           })
        .cancellable(F::fetchId, true);
}

// Measurements of one pass still running, and the pass waiting for one of them to end.
struct PassSlots {
    int running = 0;
    // At most one waiter: only the loop in measurePass waits, and it starts no further measurement
    // while it does.
    std::shared_ptr<Wakeup> waiter;

    // The count drops before the wake, so the resumed pass finds a free slot. Taking the waiter
    // out means a second measurement ending before the pass resumes does not wake it again.
    void finished()
    {
        --running;
        if (auto w = std::exchange(waiter, nullptr))
            w->wake();
    }
};

QCoro::Task<void> measureNode(Node node, PingClient ping, Send send, std::stop_token token, std::shared_ptr<PassSlots> openSlots)
{
    const auto duration = co_await ping.measure(node.ip, token);
    // An empty duration is sent too; the reducer decides what to do with it.
    send(F::LatencyMeasured{node.id, duration});
    openSlots->finished();
}

// Every node of the list, at most six at once; each result is sent as soon as it is known.
QCoro::Task<void> measurePass(QList<Node> nodes, PingClient ping, Send send, std::stop_token token)
{
    // Shared with each measurement, so the count stays valid for one that outlives the pass.
    auto openSlots = std::make_shared<PassSlots>();
    std::vector<QCoro::Task<void>> running;
    running.reserve(size_t(nodes.size()));
    for (const Node& node : nodes) {
        // With eight nodes the first six start at once and the seventh waits; when one ends,
        // running goes from 6 to 5, the seventh starts and it is 6 again.
        while (openSlots->running >= F::maxConcurrentMeasurements) {
            openSlots->waiter = std::make_shared<Wakeup>();
            co_await WakeupAwaiter(openSlots->waiter, token);
        }
        // Counted before the call: a QCoro task runs at once up to its first suspension, and could
        // already reach finished() inside it.
        ++openSlots->running;
        running.push_back(measureNode(node, ping, send, token, openSlots));
    }
    // Waits for the stragglers, so the pass ends only after its last result has been sent.
    for (auto& task : running)
        co_await task;
}

Effect<Action> measurementEffect(QList<Node> nodes, bool sheetWasOpen, bool announceFirstPass, PingClient ping, Clock clock,
                                 PowerState power)
{
    return Effect<Action>::run([=](Send send, std::stop_token token) -> QCoro::Task<void> {
               // A local copy, because the lambda's captures are const and the flag must be
               // cleared after the first pass.
               bool announce = announceFirstPass;
               for (;;) {
                   co_await measurePass(nodes, ping, send, token);
                   // A pass cancelled on its way must not announce completion.
                   throwIfCancelled(token);
                   if (std::exchange(announce, false))
                       send(F::LatencyMeasuringCompleted{});
                   // Power mode is read anew after each pass and outranks the sheet: 60 s in low
                   // power even with the sheet open, otherwise 3 s with it open and 20 s without.
                   // The pause counts from the end of the pass, not its start.
                   const Clock::Duration pause = power.isLowPowerModeEnabled() ? F::lowPowerPause
                                               : sheetWasOpen                  ? F::sheetOpenPause
                                                                               : F::pause;
                   co_await clock.sleep(pause, token);
               }
           })
        .cancellable(F::measureLatenciesId, true);
}

} // namespace

QString ServerSelectorFeature::loadFailedText()
{
    //: VoiceOver announcement when the server list fails to load while its sheet is open. Spoken only.
    //% "Could not load servers"
    return qtTrId("server_selector.load_failed.a11y_announcement");
}

Effect<Action> ServerSelectorFeature::reduce(State& state, const Action& action, const Dependencies& deps)
{
    using E = Effect<Action>;
    return std::visit(Overloaded{
                          [&](const OnAppear&) -> E {
                              const NodesClient& nodes = deps.get<NodesClient>();
                              // A stale cache is shown as well, while the fetch below replaces it.
                              if (auto cached = nodes.cached()) {
                                  state.nodes = std::move(cached->nodes);
                                  state.recommendedNodeId = cached->recommendedNodeId;
                                  state.loadState = NodesLoadState::loaded();
                              } else {
                                  state.loadState = NodesLoadState::loading();
                              }
                              // A fetch time in the future (the clock was set back) counts as stale, so the
                              // list is not kept for ever.
                              E fetch = nodes.isCacheFresh() ? E::none() : fetchEffect(nodes);
                              // Cached nodes are measured without waiting for the fetch.
                              if (!state.vpnActive && !state.nodes.isEmpty())
                                  return E::merge({std::move(fetch), E::send(MeasureLatencies{})});
                              return fetch;
                          },
                          [&](const PullToRefresh&) -> E {
                              // A list already on show stays as it is during the refresh; the
                              // cache's freshness is not asked here.
                              if (state.nodes.isEmpty())
                                  state.loadState = NodesLoadState::loading();
                              return fetchEffect(deps.get<NodesClient>());
                          },
                          [&](const NodesFetched& fetched) -> E {
                              if (const auto* success = std::get_if<NodesFetched::Success>(&fetched.result)) {
                                  state.nodes = success->nodes;
                                  state.recommendedNodeId = success->recommendedNodeId;
                                  state.loadState = NodesLoadState::loaded();
                                  return requestMeasurement(state);
                              }
                              // With a list to show, a failed fetch changes nothing.
                              if (state.nodes.isEmpty())
                                  state.loadState = NodesLoadState::error(loadFailedText());
                              return E::none();
                          },
                          [&](const LatencyMeasured& measured) -> E {
                              // A ping without a result keeps the node's last known latency.
                              if (measured.duration)
                                  state.latencies[measured.id] = *measured.duration;
                              return E::none();
                          },
                          [&](const WindowVisibilityChanged& change) -> E {
                              state.isWindowVisible = change.visible;
                              if (change.visible)
                                  return requestMeasurement(state);
                              // Cleared here because the cancelled loop will not send
                              // LatencyMeasuringCompleted.
                              state.isMeasuringLatencies = false;
                              return E::cancel(measureLatenciesId);
                          },
                          [&](const PillTapped&) -> E {
                              if (state.isSheetPresented)
                                  return E::none();
                              state.isSheetPresented = true;
                              // The sheet's state is set first, so that the new loop takes the
                              // short pause.
                              return requestMeasurement(state);
                          },
                          [&](const SheetDismissed&) -> E {
                              if (!state.isSheetPresented)
                                  return E::none();
                              state.isSheetPresented = false;
                              return requestMeasurement(state);
                          },
                          [&](const NodeSelected& selected) -> E {
                              state.selectedNode = selected.node;
                              state.isSheetPresented = false;
                              return requestMeasurement(state);
                          },
                          [&](const MeasureLatencies&) -> E {
                              // Checked again here, since the state may have changed after the
                              // action was requested.
                              if (!state.isWindowVisible || state.vpnActive || state.nodes.isEmpty())
                                  return E::none();
                              bool announce = false;
                              // One node without a latency is enough to show measuring: with four
                              // of five known, the flag is set and the first pass announces its
                              // end. With all five known, the new values arrive quietly.
                              for (const Node& node : state.nodes) {
                                  if (!state.latencies.contains(node.id)) {
                                      state.isMeasuringLatencies = true;
                                      announce = true;
                                      break;
                                  }
                              }
                              return measurementEffect(state.nodes, state.isSheetPresented, announce, deps.get<PingClient>(),
                                                       deps.get<Clock>(), deps.get<PowerState>());
                          },
                          [&](const LatencyMeasuringCompleted&) -> E {
                              state.isMeasuringLatencies = false;
                              return E::none();
                          },
                      },
                      action);
}

} // namespace halvo
