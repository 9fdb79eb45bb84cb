#pragma once

#include "store/dump.h"

#include <QString>

#include <optional>
#include <variant>

namespace halvo {

struct Installer;

// Where this copy of the application should run: here, from the installed copy, from a fresh
// copy it moves into the target folder itself, or only after the user acts. A pure rule over one
// record of facts. A bundle is a folder "Halvo" holding "bin/halvo" and "bundle-info.json".
namespace AppInstallLocation {

inline const QString appBundleName = QStringLiteral("Halvo");
// "~/Applications".
QString applicationsURL();

enum class AskReason { noWriteAccess, installedCopyRunning };

struct Facts {
    QString bundleURL;
    QString applicationsURL;
    bool isOnReadOnlyVolume = false;
    bool isTranslocated = false;
    bool canWriteApplications = false;
    QString ownVersion = QStringLiteral("0");
    std::optional<QString> installedVersion;
    bool installedExists = false;
    bool installedIsRunning = false;
    bool isDevelopmentBuild = false;

    // Every field in order; something exists wherever a version was read.
    static Facts make(QString bundleURL, QString applicationsURL, bool isOnReadOnlyVolume, bool isTranslocated,
                      bool canWriteApplications, QString ownVersion, std::optional<QString> installedVersion, bool installedExists,
                      bool installedIsRunning, bool isDevelopmentBuild);

    // Reads the facts of the bundle at `bundle` against `applications`; changes nothing on disk.
    static Facts current(const QString& bundle, const QString& applications, bool installedIsRunning, bool isDevelopmentBuild,
                         const Installer& installer);

    bool operator==(const Facts&) const = default;
    friend void dumpValue(Dumper& d, const Facts& f)
    {
        d.record("Facts")
            .field("bundleURL", f.bundleURL)
            .field("applicationsURL", f.applicationsURL)
            .field("isOnReadOnlyVolume", f.isOnReadOnlyVolume)
            .field("isTranslocated", f.isTranslocated)
            .field("canWriteApplications", f.canWriteApplications)
            .field("ownVersion", f.ownVersion)
            .field("installedVersion", f.installedVersion)
            .field("installedExists", f.installedExists)
            .field("installedIsRunning", f.installedIsRunning)
            .field("isDevelopmentBuild", f.isDevelopmentBuild)
            .end();
    }
};

struct MoveAndRelaunch {
    bool replacing = false;
    bool ejectSource = false;
    bool operator==(const MoveAndRelaunch&) const = default;
    friend void dumpValue(Dumper& d, const MoveAndRelaunch& v)
    {
        d.record("moveAndRelaunch").field("replacing", v.replacing).field("ejectSource", v.ejectSource).end();
    }
};
struct OpenInstalled {
    bool ejectSource = false;
    bool operator==(const OpenInstalled&) const = default;
    friend void dumpValue(Dumper& d, const OpenInstalled& v)
    {
        d.record("openInstalled").field("ejectSource", v.ejectSource).end();
    }
};
struct AskUser {
    AskReason reason = AskReason::noWriteAccess;
    bool operator==(const AskUser&) const = default;
    friend void dumpValue(Dumper& d, const AskUser& v) { d.record("askUser").field("reason", v.reason).end(); }
};
struct RunHere {
    bool operator==(const RunHere&) const = default;
    friend void dumpValue(Dumper& d, const RunHere& v)
    {
        d.record("runHere").end();
        (void)v;
    }
};
using Decision = std::variant<MoveAndRelaunch, OpenInstalled, AskUser, RunHere>;

QString installedURL(const Facts& facts);
Decision decide(const Facts& facts);
bool isInside(const QString& bundleURL, const QString& applicationsURL);
int compareVersions(const QString& a, const QString& b);
// There is no translocation on Linux; the rule keeps its marker.
bool isTranslocated(const QString& path);

} // namespace AppInstallLocation

} // namespace halvo
