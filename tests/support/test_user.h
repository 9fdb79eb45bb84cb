#pragma once

#include <QProcess>
#include <QString>

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace halvo::test {

// A user made for a test (as root, with useradd) and removed at its end; `uid` stays 0 where the
// machine cannot make one. The home folder is named, not made.
struct TestUser {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;

    TestUser(const QString& prefix, const QString& home) : name(prefix + QString::number(::getpid()))
    {
        if (QProcess::execute(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-d"), home, QStringLiteral("-s"),
                                                          QStringLiteral("/usr/sbin/nologin"), name})
            != 0)
            return;
        if (const passwd* entry = ::getpwnam(name.toLatin1().constData())) {
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
    }
    ~TestUser()
    {
        if (uid)
            QProcess::execute(QStringLiteral("userdel"), {name});
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;
};

} // namespace halvo::test
