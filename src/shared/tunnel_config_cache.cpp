/*
 * Keeps one tunnel configuration on disk as a record with a fixed header and a SHA-256 digest, and
 * answers who put it and whether it can run. put, setKillSwitch and startDecision all depend on
 * the same pair: write seals and replaces the whole file, read accepts it only if every header
 * field and the digest agree. The state lives in the file alone, so each operation resolves the
 * container and reads afresh. Errors while reading the file are kept apart from invalid contents,
 * because only the latter may lead to removal.
 */
#include "shared/tunnel_config_cache.h"

#include "shared/shared_file.h"
#include "shared/sing_box_config.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo::TunnelConfigCache {

namespace {

QByteArray path(const QString& container, const QString& name)
{
    return QFile::encodeName(QDir(container).filePath(name));
}

// Calling an empty std::function would throw, and the observer is optional.
void notify(const WriteObserver& observer, WriteStep step)
{
    if (observer)
        observer(step);
}

// Creates the folder and any missing parents; 0 or the error number.
int makeFolders(const QString& folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QString prefix;
    const QStringList parts = clean.split(u'/', Qt::SkipEmptyParts);
    for (const auto& part : parts) {
        // For /a/b this tries /a, then /a/b. Folders that exist already answer EEXIST and are
        // passed over.
        prefix += u'/' + part;
        const QByteArray encoded = QFile::encodeName(prefix);
        if (::mkdir(encoded.constData(), 0777) == 0)
            continue;
        // An existing entry that is not a folder fails at the next step with ENOTDIR.
        if (errno == EEXIST)
            continue;
        // The caller takes 0 for success, so a failure without an error number is turned into EIO.
        return errno ? errno : EIO;
    }
    return 0;
}

// Flushes to the medium; Linux has no stronger call than fsync.
int fullSync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int removeFile(const QByteArray& file)
{
    // A file that is already gone counts as removed, which lets discard run over names that may
    // never have existed.
    return ::unlink(file.constData()) == 0 || errno == ENOENT ? 0 : errno;
}

void putBigEndian(char* out, std::uint32_t value)
{
    // The highest byte goes first, so the layout does not depend on the processor: 258 is stored
    // as 0, 0, 1, 2.
    out[0] = static_cast<char>(value >> 24);
    out[1] = static_cast<char>(value >> 16);
    out[2] = static_cast<char>(value >> 8);
    out[3] = static_cast<char>(value);
}

std::uint32_t getBigEndian(const char* in)
{
    // Read as unsigned, since a plain char may be signed and a byte such as 0xFF would then spread
    // its sign over the higher bits.
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

bool wellFormedPut(const QByteArray& config, const QByteArray& account)
{
    return !config.isEmpty() && account.size() == accountLength;
}

} // namespace

QString text(Refusal refusal)
{
    switch (refusal) {
    case Refusal::noContainer: return QStringLiteral("no App Group container");
    case Refusal::absent: return QStringLiteral("no cached config");
    case Refusal::unreadable: return QStringLiteral("cached config unreadable");
    case Refusal::unsupportedFormat: return QStringLiteral("cached config in an unknown format or corrupt");
    case Refusal::notRunnable: return QStringLiteral("cached config is not a JSON object, the TUN stack cannot be set");
    }
    return {};
}

QString text(PutRefusal refusal)
{
    switch (refusal) {
    case PutRefusal::malformed: return QStringLiteral("put malformed (an empty config, or an account that is not a hash)");
    case PutRefusal::invalidConfig: return QStringLiteral("put config is not a JSON object");
    case PutRefusal::writeFailed: return QStringLiteral("config cache write failed");
    }
    return {};
}

QString recordURL(const QString& container)
{
    return QDir(container).filePath(AppGroup::tunnelConfigCacheFileName);
}

QByteArray sha256(const QByteArray& bytes)
{
    // libcrypto uses the processor's SHA instructions: a 64 KiB record hashes in tens of
    // microseconds instead of hundreds.
    QByteArray digest(32, Qt::Uninitialized);
    unsigned int length = 0;
    // A missing digest ends the process through qFatal, so callers need no failure path and no
    // record is ever sealed or accepted without a hash.
    if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), reinterpret_cast<unsigned char*>(digest.data()), &length,
                   EVP_sha256(), nullptr)
            != 1
        || length != 32)
        qFatal("SHA-256 is not available");
    return digest;
}

QByteArray encode(const QByteArray& config, bool killSwitch, const QByteArray& account, std::uint32_t putter)
{
    QByteArray out;
    out.reserve(config.size() + headerLength);
    char word[4];
    // The offsets are fixed: magic at 0, version at 4, kill switch at 5, putter at 6, account at
    // 10, config size at 42, digest at 46, config at 78. read uses the same numbers, so a change
    // here needs a change there and a new version.
    out.append(magic, 4);
    out.append(static_cast<char>(version));
    out.append(static_cast<char>(killSwitch ? 1 : 0));
    putBigEndian(word, putter);
    out.append(word, 4);
    // Appended without a length, so it must be exactly accountLength bytes or every later field
    // shifts. write checks this before it calls encode.
    out.append(account);
    const auto size = static_cast<unsigned long long>(config.size());
    // A size beyond 32 bits is capped, not wrapped. The stored number then differs from the real
    // length and read refuses the record.
    putBigEndian(word, size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size));
    out.append(word, 4);
    // The digest covers the config only, not the header fields in front of it.
    out.append(sha256(config));
    out.append(config);
    return out;
}

std::optional<Record> read(const QByteArray& bytes)
{
    // The shortest valid record has 79 bytes, a full header and one byte of config. This test must
    // come first, as the fixed offsets below are read without further checks.
    if (bytes.size() < headerLength + 1)
        return std::nullopt;
    const char* data = bytes.constData();
    if (std::memcmp(data, magic, 4) != 0 || static_cast<unsigned char>(data[4]) != version)
        return std::nullopt;
    const auto kill = static_cast<unsigned char>(data[5]);
    // Only 0 and 1 are ever written, so any other value marks the record as invalid rather than as
    // switched on.
    if (kill > 1)
        return std::nullopt;
    const QByteArray config = bytes.mid(headerLength);
    // Catches both a truncated file and trailing bytes: with 500 in the header, a file of 578
    // bytes passes and one of 577 or 579 does not.
    if (getBigEndian(data + 42) != static_cast<unsigned long long>(config.size()))
        return std::nullopt;
    // fromRawData wraps the stored digest without copying it, which is fine as bytes outlives the
    // comparison.
    if (sha256(config) != QByteArray::fromRawData(data + 46, 32))
        return std::nullopt;
    return Record{config, kill == 1, bytes.mid(10, accountLength), getBigEndian(data + 6)};
}

std::variant<QByteArray, int> readFile(const QString& file)
{
    const QByteArray encoded = QFile::encodeName(file);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    auto bytes = SharedFile::readAll(fd);
    ::close(fd);
    return bytes;
}

void write(const QByteArray& config, bool killSwitch, const QByteArray& account, std::uint32_t putter,
           const ContainerDir& container, const WriteObserver& observer)
{
    // These checks run before the disk is touched, so a rejected call leaves the held record as it
    // was.
    if (config.isEmpty())
        throw WriteFailure(WriteFailure::Case::emptyConfig);
    if (account.size() != accountLength)
        throw WriteFailure(WriteFailure::Case::malformedAccount);
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        throw WriteFailure(WriteFailure::Case::noContainer);
    if (const int e = makeFolders(*dir))
        throw WriteFailure::posix(e);

    const QByteArray bytes = encode(config, killSwitch, account, putter);
    const QByteArray staging = path(*dir, stagingFileName);
    const QByteArray target = path(*dir, AppGroup::tunnelConfigCacheFileName);

    // A staging file left by an interrupted write would make the exclusive open below fail.
    notify(observer, WriteStep::removeStaging);
    ::unlink(staging.constData());
    notify(observer, WriteStep::openStaging);
    // Created exclusively and never through a link, so nothing planted at the name is written.
    const int fd = ::open(staging.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw WriteFailure::posix(errno);

    int failure = 0;
    notify(observer, WriteStep::setMode);
    // The mode given to open is filtered by the umask; this sets exactly 0600 whatever the umask
    // is.
    if (::fchmod(fd, 0600) != 0 && errno != 0)
        failure = errno;
    if (!failure) {
        notify(observer, WriteStep::writeBytes);
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = errno;
                break;
            }
            // A write may take fewer bytes than offered, so the loop goes on from where it
            // stopped; EINTR repeats the same offset.
            offset += n;
        }
    }
    if (!failure) {
        notify(observer, WriteStep::syncFile);
        // Synced before the rename, so that after a crash the target name holds either the old
        // record or the complete new one.
        failure = fullSync(fd);
    }
    notify(observer, WriteStep::closeFile);
    // The descriptor is closed on failure too, and the first error is kept over a later one from
    // close.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (failure) {
        ::unlink(staging.constData());
        throw WriteFailure::posix(failure);
    }
    notify(observer, WriteStep::rename);
    if (::rename(staging.constData(), target.constData()) != 0) {
        // Saved before the unlink, which may overwrite errno.
        const int e = errno;
        ::unlink(staging.constData());
        throw WriteFailure::posix(e);
    }
    // The new record is in place from here on. Errors from removing the legacy files are ignored,
    // as they do not affect it.
    notify(observer, WriteStep::removeLegacy);
    for (const auto& legacy : legacyFileNames)
        ::unlink(path(*dir, legacy).constData());

    notify(observer, WriteStep::openFolder);
    const QByteArray folder = QFile::encodeName(*dir);
    // The rename is an entry in the folder, so the folder itself must be synced for it to survive
    // a power loss. A throw from these last steps does not bring the old record back.
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        throw WriteFailure::posix(errno);
    notify(observer, WriteStep::syncFolder);
    const int synced = fullSync(dfd);
    ::close(dfd);
    if (synced)
        throw WriteFailure::posix(synced);
    notify(observer, WriteStep::done);
}

PutOutcome put(const QByteArray& config, bool killSwitch, const QByteArray& account, std::uint32_t putter,
               const ContainerDir& container)
{
    if (!wellFormedPut(config, account))
        return PutRefused{PutRefusal::malformed, std::nullopt};
    try {
        // Checked before writing, so a config that could not be rewritten at the start never
        // replaces a usable one.
        SingBoxGVisorStack::check(config);
    } catch (const SingBoxRewriteFailure&) {
        return PutRefused{PutRefusal::invalidConfig, std::nullopt};
    }
    try {
        write(config, killSwitch, account, putter, container);
    } catch (const WriteFailure& failure) {
        // Only the posix case carries an error number; the others are reported without one.
        if (failure.kind() == WriteFailure::Case::posix)
            return PutRefused{PutRefusal::writeFailed, failure.errorNumber()};
        return PutRefused{PutRefusal::writeFailed, std::nullopt};
    }
    return Cached{};
}

Discard discard(const ContainerDir& container)
{
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        return NotNeeded{};
    std::optional<Discard> result;
    QStringList names{AppGroup::tunnelConfigCacheFileName};
    names += legacyFileNames;
    for (const auto& name : names) {
        const int e = removeFile(path(*dir, name));
        // The first error is kept and the loop goes on, so one stubborn file does not save the
        // others from removal.
        if (e && !result)
            result = Failed{e};
    }
    return result ? *result : Discard{Removed{}};
}

RevokeOutcome revoke(std::uint32_t caller, const ContainerDir& container)
{
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        return NothingToRemove{};
    const auto file = readFile(recordURL(*dir));
    if (const int* e = std::get_if<int>(&file)) {
        if (*e == ENOENT)
            return NothingToRemove{};
        // A passing error says nothing about whose record it is: keep it.
        return Failed{*e};
    }
    // Only a valid record of another putter is protected. Contents that fail verification name no
    // owner, so they fall through and are discarded for whoever asks.
    if (const auto record = read(std::get<QByteArray>(file)); record && record->putter != caller)
        return KeptAnotherUsers{};
    const Discard discarded = discard(dir);
    if (const auto* failed = std::get_if<Failed>(&discarded))
        return *failed;
    return Removed{};
}

KillSwitchOutcome setKillSwitch(bool on, const ContainerDir& container)
{
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        return NothingHeld{};
    const auto file = readFile(recordURL(*dir));
    if (const int* e = std::get_if<int>(&file)) {
        if (*e == ENOENT)
            return NothingHeld{};
        // A passing error does not make a valid record invalid: keep it.
        return Failed{*e};
    }
    const auto record = read(std::get<QByteArray>(file));
    if (!record)
        return NothingHeld{};
    // An unchanged setting skips the whole durable write.
    if (record->killSwitch == on)
        return Set{};
    try {
        // The switch is part of the sealed record, so the file is rewritten in full. The original
        // putter is passed on; the caller who flips the switch does not become the owner.
        write(record->config, on, record->account, record->putter, dir);
    } catch (const WriteFailure& failure) {
        if (failure.kind() == WriteFailure::Case::posix)
            return Failed{failure.errorNumber()};
        return Failed{std::nullopt};
    }
    return Set{};
}

State state(std::uint32_t caller, const ContainerDir& container)
{
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        return {};
    const auto file = readFile(recordURL(*dir));
    const auto* bytes = std::get_if<QByteArray>(&file);
    if (!bytes)
        return {};
    const auto record = read(*bytes);
    if (!record)
        return {};
    // The account is handed out only to the user who put the record. Others learn that something
    // is held, but not for which account.
    if (record->putter == caller)
        return State{true, record->account, true};
    return State{true, std::nullopt, false};
}

StartDecision startDecision(const std::optional<QVariantMap>& options, const ContainerDir& container)
{
    // Starts out as a refusal for want of a container, which the paths below replace. Start
    // options are never used, only their presence is noted.
    StartDecision decision{Refused{Refusal::noContainer, NotNeeded{}}, options && !options->isEmpty(), false};
    const auto dir = AppGroup::resolve(container);
    if (!dir)
        return decision;
    const auto file = readFile(recordURL(*dir));
    if (const int* e = std::get_if<int>(&file)) {
        // Nothing is discarded here: after a failed read the record may still be good at the next
        // start.
        decision.outcome = Refused{*e == ENOENT ? Refusal::absent : Refusal::unreadable, NotNeeded{}};
        return decision;
    }
    const auto record = read(std::get<QByteArray>(file));
    if (!record) {
        // Contents that were read but do not verify will not get better, so they are removed and
        // the result of the removal travels with the refusal.
        decision.outcome = Refused{Refusal::unsupportedFormat, discard(dir)};
        return decision;
    }
    if (!record->killSwitch) {
        decision.outcome = RunConfig{record->config};
        return decision;
    }
    try {
        // The flag is set only after the rewrite has succeeded. If forceGVisor throws, the
        // decision turns into a refusal with killSwitch still false.
        decision.outcome = RunConfig{SingBoxGVisorStack::forceGVisor(record->config)};
        decision.killSwitch = true;
    } catch (const SingBoxRewriteFailure&) {
        decision.outcome = Refused{Refusal::notRunnable, discard(dir)};
    }
    return decision;
}

} // namespace halvo::TunnelConfigCache
