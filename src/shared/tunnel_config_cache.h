#pragma once

#include "shared/app_group.h"
#include "shared/error_base.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace halvo {

// The sealed record of the one tunnel configuration the tunnel service holds: its byte format,
// the verifying reader, the staged and fully synced writer, and the operations the control
// service and the tunnel start run on it. Outcomes, never exceptions, leave these operations
// (only write() throws).
namespace TunnelConfigCache {

using ErrorNumber = std::optional<std::int32_t>;

inline constexpr char magic[4] = {'H', 'V', 'T', 'C'};
inline constexpr std::uint8_t version = 4;
inline constexpr int accountLength = 32;
inline constexpr int headerLength = 78;
inline const QString stagingFileName = QStringLiteral("tunnel-config-cache.staging");
inline const QStringList legacyFileNames = {QStringLiteral("tunnel-config-cache.previous"),
                                            QStringLiteral("tunnel-config-cache.used-token")};

struct Record {
    QByteArray config;
    bool killSwitch = false;
    QByteArray account;
    std::uint32_t putter = 0;
    friend bool operator==(const Record&, const Record&) = default;
};

// Why a start finds no runnable configuration; the text is what the service logs.
enum class Refusal { noContainer, absent, unreadable, unsupportedFormat, notRunnable };
QString text(Refusal refusal);

enum class PutRefusal { malformed, invalidConfig, writeFailed };
QString text(PutRefusal refusal);

// Cases shared by several outcomes.
struct Failed {
    ErrorNumber errorNumber;
    friend bool operator==(const Failed&, const Failed&) = default;
};
struct NotNeeded {
    friend bool operator==(NotNeeded, NotNeeded) = default;
};
struct Removed {
    friend bool operator==(Removed, Removed) = default;
};
struct NothingToRemove {
    friend bool operator==(NothingToRemove, NothingToRemove) = default;
};
struct KeptAnotherUsers {
    friend bool operator==(KeptAnotherUsers, KeptAnotherUsers) = default;
};
struct Set {
    friend bool operator==(Set, Set) = default;
};
struct NothingHeld {
    friend bool operator==(NothingHeld, NothingHeld) = default;
};
struct Cached {
    friend bool operator==(Cached, Cached) = default;
};
struct PutRefused {
    PutRefusal refusal;
    ErrorNumber errorNumber;
    friend bool operator==(const PutRefused&, const PutRefused&) = default;
};

using Discard = std::variant<Failed, NotNeeded, Removed>;
using PutOutcome = std::variant<PutRefused, Cached>;
using RevokeOutcome = std::variant<Failed, Removed, NothingToRemove, KeptAnotherUsers>;
using KillSwitchOutcome = std::variant<Failed, Set, NothingHeld>;

struct RunConfig {
    QByteArray config;
    friend bool operator==(const RunConfig&, const RunConfig&) = default;
};
struct Refused {
    Refusal refusal;
    Discard discard;
    friend bool operator==(const Refused&, const Refused&) = default;
};
using ReadOutcome = std::variant<RunConfig, Refused>;

struct StartDecision {
    ReadOutcome outcome;
    bool optionsIgnored = false;
    bool killSwitch = false;
    friend bool operator==(const StartDecision&, const StartDecision&) = default;
};

struct State {
    bool held = false;
    std::optional<QByteArray> account;
    bool putByCaller = false;
    friend bool operator==(const State&, const State&) = default;
};

enum class WriteFailureCase { posix, noContainer, emptyConfig, malformedAccount };

// The payload is the error number, for `posix` only.
struct WriteFailure : ErrorBase<WriteFailure, WriteFailureCase, std::int32_t> {
    using ErrorBase::ErrorBase;
    static constexpr const char* typeName = "TunnelConfigCache::WriteFailure";
    static constexpr CaseName<Case> caseNames[] = {{Case::posix, "posix"},
                                                   {Case::noContainer, "noContainer"},
                                                   {Case::emptyConfig, "emptyConfig"},
                                                   {Case::malformedAccount, "malformedAccount"}};
    static WriteFailure posix(std::int32_t e) { return WriteFailure(Case::posix, e); }
    std::int32_t errorNumber() const noexcept { return payload(); }
};

// The points of a durable write, in order; an observer sees each just before it happens.
enum class WriteStep {
    removeStaging,
    openStaging,
    setMode,
    writeBytes,
    syncFile,
    closeFile,
    rename,
    removeLegacy,
    openFolder,
    syncFolder,
    done
};
using WriteObserver = std::function<void(WriteStep)>;

QString recordURL(const QString& container);

QByteArray encode(const QByteArray& config, bool killSwitch, const QByteArray& account, std::uint32_t putter);
std::optional<Record> read(const QByteArray& bytes);
QByteArray sha256(const QByteArray& bytes);

void write(const QByteArray& config, bool killSwitch, const QByteArray& account, std::uint32_t putter,
           const ContainerDir& container = std::nullopt, const WriteObserver& observer = {});
PutOutcome put(const QByteArray& config, bool killSwitch, const QByteArray& account, std::uint32_t putter,
               const ContainerDir& container = std::nullopt);
RevokeOutcome revoke(std::uint32_t caller, const ContainerDir& container = std::nullopt);
KillSwitchOutcome setKillSwitch(bool on, const ContainerDir& container = std::nullopt);
State state(std::uint32_t caller, const ContainerDir& container = std::nullopt);
Discard discard(const ContainerDir& container = std::nullopt);
StartDecision startDecision(const std::optional<QVariantMap>& options, const ContainerDir& container = std::nullopt);

// The record file's bytes, or the error number of the failed read (ENOENT when there is none).
std::variant<QByteArray, int> readFile(const QString& path);

} // namespace TunnelConfigCache

} // namespace halvo
