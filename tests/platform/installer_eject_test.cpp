// The eject of the volume a bundle was opened from, against a stand-in of UDisks2 on a private
// bus: a loop-backed image is unmounted and its loop device deleted (the table's loop device for
// an image with partitions), a removable drive unmounted and ejected, a fixed disk left alone.
#include "platform/installer.h"
#include "support/test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// Both the path that is asked for the managed objects and the start of each device and drive path.
const QString root = QStringLiteral("/org/freedesktop/UDisks2");
const QString fsInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");

// Answers GetManagedObjects with a loop image, a partitioned loop image, a removable drive and a
// fixed disk, and records every other call as "<path> <interface>.<member>".
class FakeUDisks : public QDBusVirtualObject {
public:
    QStringList calls;
    // The whole answer to GetManagedObjects: object path, then interface name, then properties.
    // The constructor fills it and nothing changes it afterwards.
    ManagedObjects objects;

    FakeUDisks()
    {
        // QtDBus can put these nested maps into a reply only once they are registered, so this
        // comes before any call can arrive.
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        mount(QStringLiteral("loop0"), "/media/u/Halvo", true, {});
        // An image with a partition table: the file system is on loop1p1, the loop device is loop1.
        mount(QStringLiteral("loop1p1"), "/media/u/Halvo1", false, {});
        // This adds an interface to the entry mount() has just stored. mount() replaces the whole
        // entry, so it has to run first.
        objects[QDBusObjectPath(root + QStringLiteral("/block_devices/loop1p1"))]
               [QStringLiteral("org.freedesktop.UDisks2.Partition")] = {
                   {QStringLiteral("Table"), QVariant::fromValue(QDBusObjectPath(root + QStringLiteral("/block_devices/loop1")))}};
        // The Loop interface is on this object and not on the partition, which leads here only
        // through its Table property. The drive "/" is how UDisks2 says there is none.
        objects[QDBusObjectPath(root + QStringLiteral("/block_devices/loop1"))] = {
            {QStringLiteral("org.freedesktop.UDisks2.Block"),
             {{QStringLiteral("Drive"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))}}},
            {QStringLiteral("org.freedesktop.UDisks2.Loop"), {}},
            {QStringLiteral("org.freedesktop.UDisks2.PartitionTable"), {}}};
        // A partition of a fixed disk is no image.
        mount(QStringLiteral("sda3"), "/srv", false, QStringLiteral("/org/freedesktop/UDisks2/drives/disk"));
        // The table named here has no object of its own in the answer, and the drive is a fixed
        // one, so a Partition interface alone must not make this an image.
        objects[QDBusObjectPath(root + QStringLiteral("/block_devices/sda3"))]
               [QStringLiteral("org.freedesktop.UDisks2.Partition")] = {
                   {QStringLiteral("Table"), QVariant::fromValue(QDBusObjectPath(root + QStringLiteral("/block_devices/sda")))}};
        mount(QStringLiteral("sdb1"), "/media/u/STICK", false, QStringLiteral("/org/freedesktop/UDisks2/drives/stick"));
        mount(QStringLiteral("sda2"), "/data", false, QStringLiteral("/org/freedesktop/UDisks2/drives/disk"));
        // Whether a disk can go is a property of the drive, not of the block device. Both flags
        // are true for the stick and both false for the disk, so these cases do not tell the two
        // flags apart.
        objects[QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/drives/stick"))][QStringLiteral(
            "org.freedesktop.UDisks2.Drive")] = {{QStringLiteral("Removable"), true}, {QStringLiteral("Ejectable"), true}};
        objects[QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/drives/disk"))][QStringLiteral(
            "org.freedesktop.UDisks2.Drive")] = {{QStringLiteral("Removable"), false}, {QStringLiteral("Ejectable"), false}};
    }

    // Stores one mounted block device, replacing any entry it had. An empty drive becomes "/",
    // because a D-Bus object path cannot be empty.
    void mount(const QString& device, const QByteArray& point, bool loop, const QString& drive)
    {
        InterfaceMap interfaces;
        // UDisks2 gives mount points as byte strings that end in a zero byte, so "/media/u/Halvo"
        // goes out as 15 bytes and the reader has to drop the last.
        interfaces[fsInterface] = {{QStringLiteral("MountPoints"), QVariant::fromValue(QByteArrayList{point + '\0'})}};
        interfaces[QStringLiteral("org.freedesktop.UDisks2.Block")] = {
            {QStringLiteral("Drive"), QVariant::fromValue(QDBusObjectPath(drive.isEmpty() ? QStringLiteral("/") : drive))}};
        if (loop)
            interfaces[QStringLiteral("org.freedesktop.UDisks2.Loop")] = {};
        objects[QDBusObjectPath(root + QStringLiteral("/block_devices/") + device)] = interfaces;
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // The lookup is answered without being recorded, so calls holds just what was done to a
        // disk, and an empty list means that no disk was touched.
        if (message.member() == u"GetManagedObjects") {
            connection.send(message.createReply(QVariant::fromValue(objects)));
            return true;
        }
        calls << message.path() + u' ' + message.interface() + u'.' + message.member();
        connection.send(message.createReply());
        return true;
    }
};

// The installer and the volume are taken by value, so the coroutine keeps its own copies while it
// is suspended. The outcome is a plain pointer and has to stay valid until the coroutine has
// written to it.
QCoro::Task<void> ejectInto(Installer installer, QString volume, QString* outcome)
{
    // Success and failure both end up as text in the outcome, which lets the caller wait on one
    // string and compare it.
    try {
        co_await installer.eject(volume);
        *outcome = QStringLiteral("ejected");
    } catch (const InstallerError& e) {
        *outcome = e.description;
    }
}

} // namespace

TEST(InstallerEject, OnlyARemovableDiskIsUnmountedAndEjected)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    FakeUDisks udisks;
    // SubPath makes this one object answer for the device and drive paths below the root as well;
    // the recorded message path tells them apart.
    ASSERT_TRUE(bus.registerVirtualObject(root, &udisks, QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.UDisks2")));
    // The session bus stands in for the system bus.
    const Installer installer = Installer::over(bus, bus, QStringLiteral("app.halvo.Halvo"));

    // Runs one eject and returns its text. Clearing the calls first keeps each check to its own
    // run, and an eject that does not finish within 200 turns returns an empty string, which
    // matches no expectation.
    const auto eject = [&](const char* volume) {
        QString outcome;
        udisks.calls.clear();
        // QCoro starts the coroutine at once and lets it run on after the returned task is
        // dropped, so the outcome is what shows that it is done.
        ejectInto(installer, QString::fromUtf8(volume), &outcome);
        for (int i = 0; i < 200 && outcome.isEmpty(); ++i)
            test::drainEvents();
        return outcome;
    };

    // The lists compare in order, so the unmounting has to come before the loop device is deleted.
    EXPECT_EQ(eject("/media/u/Halvo"), QStringLiteral("ejected"));
    EXPECT_EQ(udisks.calls, QStringList({root + QStringLiteral("/block_devices/loop0 org.freedesktop.UDisks2.Filesystem.Unmount"),
                                         root + QStringLiteral("/block_devices/loop0 org.freedesktop.UDisks2.Loop.Delete")}));

    // The file system is unmounted on the partition, but Delete goes to loop1, found through the
    // partition's table.
    EXPECT_EQ(eject("/media/u/Halvo1"), QStringLiteral("ejected"));
    EXPECT_EQ(udisks.calls, QStringList({root + QStringLiteral("/block_devices/loop1p1 org.freedesktop.UDisks2.Filesystem.Unmount"),
                                         root + QStringLiteral("/block_devices/loop1 org.freedesktop.UDisks2.Loop.Delete")}));

    // Unmount goes to the block device and Eject to the drive it belongs to.
    EXPECT_EQ(eject("/media/u/STICK"), QStringLiteral("ejected"));
    EXPECT_EQ(udisks.calls, QStringList({root + QStringLiteral("/block_devices/sdb1 org.freedesktop.UDisks2.Filesystem.Unmount"),
                                         root + QStringLiteral("/drives/stick org.freedesktop.UDisks2.Drive.Eject")}));

    // One fixed file system has a Partition interface and the other has none. Both have to be
    // refused before the first call, or the user would lose a mounted disk.
    for (const char* fixed : {"/data", "/srv"}) {
        EXPECT_EQ(eject(fixed), QStringLiteral("The disk is not removable")) << fixed;
        EXPECT_TRUE(udisks.calls.isEmpty()) << "a fixed disk is not even unmounted";
    }

    // No object lists this mount point, which gets a message of its own, distinct from that for a
    // fixed disk.
    EXPECT_EQ(eject("/media/u/Other"), QStringLiteral("No disk is mounted there"));
    EXPECT_TRUE(udisks.calls.isEmpty());

    bus.unregisterService(QStringLiteral("org.freedesktop.UDisks2"));
    // The object also answered for the paths below the root, so the whole tree is taken down.
    bus.unregisterObject(root, QDBusConnection::UnregisterTree);
}
