#pragma once

#include <QProcess>
#include <QString>

namespace halvo::test {

// An X display of the test's own (an Xvfb without window manager or compositor), named in
// DISPLAY while it lives and gone with it. Made before the application when the application is
// to connect to it.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                       QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server_.waitForReadyRead(30000))
            return;
        name_ = u':' + QString::fromLatin1(server_.readLine().trimmed());
        qputenv("DISPLAY", name_.toLatin1());
    }
    ~PrivateDisplay()
    {
        server_.terminate();
        server_.waitForFinished(10000);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    bool isValid() const { return name_.size() > 1; }

private:
    QProcess server_;
    QString name_;
};

} // namespace halvo::test
