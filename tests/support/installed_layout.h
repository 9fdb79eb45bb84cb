#pragma once

#include <QByteArray>
#include <QString>

#include <map>

namespace halvo::test {

// This process's environment as on an installed system for as long as it lives: the tunnel service
// on the system bus, no shared folder named, and a data folder of the user's own choosing.
class InstalledLayout {
public:
    explicit InstalledLayout(const QString& dataHome)
    {
        for (const char* name : {"HALVO_APP_GROUP_DIR", "HALVO_TUNNEL_BUS", "XDG_DATA_HOME"})
            saved_[name] = qgetenv(name);
        qunsetenv("HALVO_APP_GROUP_DIR");
        qunsetenv("HALVO_TUNNEL_BUS");
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    }
    ~InstalledLayout()
    {
        for (const auto& [name, value] : saved_) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    InstalledLayout(const InstalledLayout&) = delete;
    InstalledLayout& operator=(const InstalledLayout&) = delete;

private:
    std::map<const char*, QByteArray> saved_;
};

} // namespace halvo::test
