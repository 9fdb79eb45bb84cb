// The diagnostics report: one run per appearance, its copy and the copied confirmation.
#include "features/settings/settings_effects.h"
#include "platform/device_info.h"
#include "platform/pasteboard.h"
#include "services/diagnostics/diagnostics_client.h"
#include "shared/halvo_log.h"
#include "store/overloaded.h"

#include <QTextBoundaryFinder>

namespace halvo {

namespace {

using F = SettingsFeature;
using Fx = F::Fx;

// The client cannot be stopped part-way; a run cancelled meanwhile delivers nothing.
QCoro::Task<void> collectBody(DiagnosticsClient client, QStringList header, Fx::Send send, std::stop_token token)
{
    const QString report = co_await client.collect(header);
    if (!token.stop_requested())
        send(F::DiagnosticsCollected{report});
}

// Characters as the user sees them.
qsizetype graphemeCount(const QString& text)
{
    // Each positive position is the end of one visible character, and -1 marks the end of the
    // text. An "e" with a separate combining accent followed by "x" gives boundaries 2 and 3, so
    // the count is 2 although the string holds 3 code units. Empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

// Builds the lines that collectBody passes to the client, in the fixed order app, system, device.
QStringList diagnosticsHeaderLines(const Dependencies& deps)
{
    const DeviceInfo& device = deps.get<DeviceInfo>();
    return {QStringLiteral("App: ") + deps.get<AppVersionInfo>().versionText(), QStringLiteral("OS: ") + device.osVersion(),
            QStringLiteral("Device: ") + device.model()};
}

// Returns nullopt for actions that are not about diagnostics, so the caller can tell them from
// handled ones.
std::optional<Fx> F::reduceDiagnostics(State& state, const Action& action, const Dependencies& deps)
{
    return std::visit(Overloaded{
                          [&](const DiagnosticsTapped&) -> std::optional<Fx> {
                              state.isPresentingDiagnostics = true;
                              return Fx::none();
                          },
                          [&](const DiagnosticsAppeared&) -> std::optional<Fx> {
                              // Removes the previous report before the new run starts. Until
                              // DiagnosticsCollected arrives there is nothing to copy, and
                              // CopyDiagnosticsTapped does nothing.
                              state.diagnosticsText.reset();
                              // Built while the action is reduced, so the effect captures finished
                              // strings and needs no reference to deps later.
                              const QStringList header = diagnosticsHeaderLines(deps);
                              DiagnosticsClient client = deps.get<DiagnosticsClient>();
                              return Fx::run([client, header](Fx::Send send, std::stop_token token) {
                                         return collectBody(client, header, std::move(send), token);
                                     })
                                  .cancellable(diagnosticsId, true);
                          },
                          [&](const DiagnosticsCollected& a) -> std::optional<Fx> {
                              // There is no check that the screen is still open; this relies on
                              // DiagnosticsDisappeared cancelling the run.
                              state.diagnosticsText = a.report;
                              return Fx::none();
                          },
                          [&](const CopyDiagnosticsTapped&) -> std::optional<Fx> {
                              if (!state.diagnosticsText)
                                  return Fx::none();
                              deps.get<Pasteboard>().copyUniversal(*state.diagnosticsText);
                              // Only the length is logged, not the report's text.
                              HalvoLog::notice(HalvoLog::category("diagnostics"),
                                               QStringLiteral("diagnostics: report copied to pasteboard (%1 chars)")
                                                   .arg(graphemeCount(*state.diagnosticsText)));
                              // Stays true until the timer below sends its expiry action or the
                              // screen disappears.
                              state.didCopyDiagnostics = true;
                              return settings_effects::confirmationTimer(deps.get<Clock>(), DiagnosticsCopyConfirmationExpired{},
                                                                         diagnosticsCopyConfirmationId);
                          },
                          [&](const DiagnosticsCopyConfirmationExpired&) -> std::optional<Fx> {
                              state.didCopyDiagnostics = false;
                              return Fx::none();
                          },
                          [&](const DiagnosticsDisappeared&) -> std::optional<Fx> {
                              state.isPresentingDiagnostics = false;
                              state.diagnosticsText.reset();
                              state.didCopyDiagnostics = false;
                              // Both effects are stopped along with the state reset. A run that
                              // finished later would otherwise put its report back into the
                              // cleared state, and the timer would send an expiry for a
                              // confirmation that is gone.
                              return Fx::cancel(std::vector<std::string>{diagnosticsId, diagnosticsCopyConfirmationId});
                          },
                          [&](const auto&) -> std::optional<Fx> { return std::nullopt; },
                      },
                      action);
}

} // namespace halvo
