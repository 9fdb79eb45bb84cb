#pragma once

#include <QString>

#include <string>

namespace halvo::test {

// A parameterised case's name from its row's label: letters and digits, the rest as "_".
template<typename Info>
std::string rowName(const Info& info)
{
    QString name = QString::fromUtf8(info.param.name);
    for (auto& c : name) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    }
    return name.toStdString();
}

} // namespace halvo::test
