// Texts of the catalogue mechanism's own test, compiled into a catalogue of their own.
#include <QCoreApplication>
#include <QString>

QString sampleGreeting()
{
    //% "Protection is on"
    //: Shown in the test catalogue only.
    return qtTrId("test.sample.protection_on");
}

QString sampleNodeUnavailable(const QString& node)
{
    //% "%1 is not available right now"
    //: %1 is a server node's name.
    return qtTrId("test.sample.node_unavailable").arg(node);
}
