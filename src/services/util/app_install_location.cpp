/*
 * Decides where the running bundle should run from. The facts about it and about the installed
 * copy are gathered first, and decide then stops at the first rule that applies to them. It
 * changes nothing on disk, though its inside test looks at the file system to resolve symbolic
 * links. Carrying out the decision is left to the caller.
 */
#include "services/util/app_install_location.h"

#include "platform/installer.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace halvo::AppInstallLocation {

QString applicationsURL()
{
    static const QString url = QDir::homePath() + QStringLiteral("/Applications");
    return url;
}

Facts Facts::make(QString bundleURL, QString applicationsURL, bool isOnReadOnlyVolume, bool isTranslocated,
                  bool canWriteApplications, QString ownVersion, std::optional<QString> installedVersion, bool installedExists,
                  bool installedIsRunning, bool isDevelopmentBuild)
{
    Facts f;
    f.bundleURL = std::move(bundleURL);
    f.applicationsURL = std::move(applicationsURL);
    f.isOnReadOnlyVolume = isOnReadOnlyVolume;
    f.isTranslocated = isTranslocated;
    f.canWriteApplications = canWriteApplications;
    f.ownVersion = std::move(ownVersion);
    f.installedExists = installedExists || installedVersion.has_value();
    f.installedVersion = std::move(installedVersion);
    f.installedIsRunning = installedIsRunning;
    f.isDevelopmentBuild = isDevelopmentBuild;
    return f;
}

Facts Facts::current(const QString& bundle, const QString& applications, bool installedIsRunning, bool isDevelopmentBuild,
                     const Installer& installer)
{
    Facts f;
    f.bundleURL = bundle;
    f.applicationsURL = applications;
    f.isOnReadOnlyVolume = installer.isOnReadOnlyVolume(bundle);
    const QString candidate = applications + u'/' + appBundleName;
    f.isTranslocated = AppInstallLocation::isTranslocated(bundle);
    f.canWriteApplications = installer.canWrite(applications);
    const auto own = InstallerFiles::readBundleInfo(bundle);
    // Unreadable info or a missing build version counts as 0, so an installed copy with an
    // ordinary version wins in decide.
    f.ownVersion = own && own->buildVersion ? *own->buildVersion : QStringLiteral("0");
    // The version stays empty both when no info is found and when the info has no build version;
    // installedExists tells whether a copy is there all the same.
    if (const auto installed = InstallerFiles::readBundleInfo(candidate))
        f.installedVersion = installed->buildVersion;
    f.installedExists = installer.exists(candidate) || f.installedVersion.has_value();
    f.installedIsRunning = installedIsRunning;
    f.isDevelopmentBuild = isDevelopmentBuild;
    return f;
}

// The same path that current reads the installed copy from; the two must change together.
QString installedURL(const Facts& facts)
{
    return facts.applicationsURL + u'/' + appBundleName;
}

namespace {

QString resolved(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // The canonical path is empty when nothing exists there, so the tidied absolute path stands in
    // and a missing folder can still be compared.
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

// A signed 64-bit decimal: optional sign, digits only, no overflow; anything else is 0.
qint64 piece(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return 0;
    // Accumulate negatively so that the lowest value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c - u'0';
        // The division rounds toward zero, which gives the lowest value that can still take this
        // digit. At -922337203685477580 a digit 8 fits exactly, while a 9 would overflow and gives
        // 0.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return 0;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so negating it would overflow.
        if (value == std::numeric_limits<qint64>::min())
            return 0;
        return -value;
    }
    return value;
}

} // namespace

// True for a direct child only: /A/Halvo is inside /A, but /A/B/Halvo is not.
bool isInside(const QString& bundleURL, const QString& applicationsURL)
{
    return QFileInfo(resolved(bundleURL)).path() == resolved(applicationsURL);
}

// Compares part by part as numbers, with missing parts as 0: 1.10 is above 1.9, and 1.2 equals
// 1.2.0.
int compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(u'.', Qt::SkipEmptyParts);
    const QStringList right = b.split(u'.', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = i < left.size() ? piece(left[i]) : 0;
        const qint64 y = i < right.size() ? piece(right[i]) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool isTranslocated(const QString& path)
{
    return path.contains(QStringLiteral("/AppTranslocation/"));
}

Decision decide(const Facts& f)
{
    if (f.isDevelopmentBuild)
        return RunHere{};
    if (!f.isTranslocated && isInside(f.bundleURL, f.applicationsURL))
        return RunHere{};
    const bool eject = f.isTranslocated || f.isOnReadOnlyVolume;
    // An equal or newer installed copy is opened even if the folder is not writable or that copy
    // is running, since nothing is replaced. With own version 1.4, an installed 1.4 is opened and
    // a 1.3 goes on to the tests below, as does a copy without a version.
    if (f.installedVersion && compareVersions(*f.installedVersion, f.ownVersion) != -1)
        return OpenInstalled{eject};
    if (!f.canWriteApplications)
        return AskUser{AskReason::noWriteAccess};
    // A running copy matters only here, where it would be replaced.
    if (f.installedExists && f.installedIsRunning)
        return AskUser{AskReason::installedCopyRunning};
    return MoveAndRelaunch{f.installedExists, eject};
}

} // namespace halvo::AppInstallLocation
