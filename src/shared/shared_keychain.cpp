#include "shared/shared_keychain.h"

#include "shared/build_settings.h"

#include <QStringDecoder>
#include <QThreadPool>

#include <future>
#include <mutex>

namespace halvo::SharedKeychain {

namespace {

std::mutex backendMutex;
std::shared_ptr<KeychainBackend> installedBackend;

// The shared access group, probed once per process. Whoever claims the probe first runs it (a
// pool thread when the start asked for it ahead), and every other caller waits for its result.
std::mutex groupMutex;
std::shared_future<QString> probedGroup;

QString probeGroup()
{
    const QString name = service();
    return probeAccessGroup(*backend(), name).value_or(fallbackAccessGroup(BuildSettings::live().teamIdentifier, name));
}

// The probe to run, when this caller is the first to ask for the group.
std::shared_ptr<std::packaged_task<QString()>> claimProbe(std::shared_future<QString>& group)
{
    std::lock_guard lock(groupMutex);
    std::shared_ptr<std::packaged_task<QString()>> probe;
    if (!probedGroup.valid()) {
        probe = std::make_shared<std::packaged_task<QString()>>(probeGroup);
        probedGroup = probe->get_future().share();
    }
    group = probedGroup;
    return probe;
}

} // namespace

QString service()
{
    static const QString name = BuildSettings::live().keychainService;
    return name;
}

QString accessibility()
{
    static const QString value = QStringLiteral("AfterFirstUnlockThisDeviceOnly");
    return value;
}

void installBackend(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard lock(backendMutex);
    installedBackend = std::move(backend);
}

std::shared_ptr<KeychainBackend> backend()
{
    std::lock_guard lock(backendMutex);
    if (!installedBackend)
        installedBackend = std::make_shared<UnavailableKeychainBackend>();
    return installedBackend;
}

std::optional<QString> sharedGroupFromProbedGroup(const QString& probedGroup, const QString& service)
{
    // A split at "." with at most one cut, empty pieces omitted (an omitted piece uses no cut):
    // the team identifier is the first non-empty piece, and something must follow its dot.
    qsizetype start = 0;
    while (start < probedGroup.size() && probedGroup[start] == u'.')
        ++start;
    const qsizetype dot = probedGroup.indexOf(u'.', start);
    if (start == probedGroup.size() || dot < 0 || dot + 1 == probedGroup.size())
        return std::nullopt;
    const QString team = probedGroup.mid(start, dot - start);
    return team + QLatin1Char('.') + service + QStringLiteral(".shared");
}

QString fallbackAccessGroup(const QString& teamIdentifier, const QString& service)
{
    return teamIdentifier + QLatin1Char('.') + service + QStringLiteral(".shared");
}

std::optional<QString> probeAccessGroup(KeychainBackend& backend, const QString& service)
{
    // No access group is named, so the item lands in the process's default group, whose name
    // starts with the team identifier.
    const KeychainItemQuery probe{service + QStringLiteral(".access-group-probe"), QStringLiteral("access-group-probe"),
                                  std::nullopt};
    backend.remove(probe);
    const KeychainBackend::AddResult added = backend.add(probe, QByteArray(), accessibility());
    backend.remove(probe);
    if (added.status != KeychainStatus::success || !added.accessGroup)
        return std::nullopt;
    return sharedGroupFromProbedGroup(*added.accessGroup, service);
}

void prepareAccessGroup()
{
    std::shared_future<QString> group;
    if (auto probe = claimProbe(group))
        QThreadPool::globalInstance()->start([probe] { (*probe)(); });
}

QString accessGroup()
{
    std::shared_future<QString> group;
    if (auto probe = claimProbe(group))
        (*probe)();
    return group.get();
}

std::optional<QByteArray> read(KeychainBackend& backend, const QString& service, const QString& account, const QString& accessGroup)
{
    const KeychainBackend::CopyResult result = backend.copyData({service, account, accessGroup});
    if (result.status == KeychainStatus::itemNotFound)
        return std::nullopt;
    if (result.status != KeychainStatus::success)
        throw SharedKeychainError::unexpectedStatus(result.status);
    if (!result.data)
        throw SharedKeychainError::unexpectedStatus(KeychainStatus::unreadableItem);
    return result.data;
}

std::optional<QByteArray> read(const QString& service, const QString& account, const QString& accessGroup)
{
    return read(*backend(), service, account, accessGroup);
}

std::optional<QString> readString(KeychainBackend& backend, const QString& service, const QString& account,
                                  const QString& accessGroup)
{
    const std::optional<QByteArray> bytes = read(backend, service, account, accessGroup);
    if (!bytes)
        return std::nullopt;
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        throw SharedKeychainError::unexpectedStatus(KeychainStatus::unreadableItem);
    return text;
}

std::optional<QString> readString(const QString& service, const QString& account, const QString& accessGroup)
{
    return readString(*backend(), service, account, accessGroup);
}

std::optional<QString> readActivationKey()
{
    return readString(service(), QString::fromLatin1(Account::activationKey), accessGroup());
}

} // namespace halvo::SharedKeychain
