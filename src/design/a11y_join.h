#pragma once

#include <QString>
#include <QStringList>

namespace halvo {

// Joins spoken facts the same way on every screen, by patterns translators control.
QString a11yListJoin(const QStringList& items);
QString a11yTitleAndBody(const QString& title, const QString& body);

} // namespace halvo
