#include "design/a11y_join.h"

#include <QCoreApplication>

namespace halvo {

QString a11yListJoin(const QStringList& items)
{
    if (items.isEmpty()) {
        return {};
    }
    QString joined = items.first();
    for (qsizetype i = 1; i < items.size(); ++i) {
        //: Joins two spoken facts about one thing for VoiceOver (for example a server name and its ping). Applied repeatedly for longer lists: use the language's list comma. Spoken only.
        //% "%1, %2"
        joined = qtTrId("common.a11y.list_join").arg(joined, items.at(i));
    }
    return joined;
}

QString a11yTitleAndBody(const QString& title, const QString& body)
{
    //: Joins a card's title and its body into one VoiceOver announcement. Use the language's sentence-ending mark after the title. Spoken only.
    //% "%1. %2"
    return qtTrId("common.a11y.title_and_body").arg(title, body);
}

} // namespace halvo
