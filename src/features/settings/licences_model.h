// What the licences screens show: the list's rows with their card positions, the
// introduction, and a component's text split into paragraphs when its screen opens.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace halvo {

class LicencesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)
    Q_PROPERTY(QVariantMap gplRow READ gplRow CONSTANT)
    Q_PROPERTY(QString introBody READ introBody CONSTANT)
    Q_PROPERTY(bool hasEngine READ hasEngine CONSTANT)
    Q_PROPERTY(QString engineSource READ engineSource CONSTANT)
    // Where the texts are read from; the shipped resources unless a test points elsewhere.
    Q_PROPERTY(QString textFolder READ textFolder WRITE setTextFolder)

public:
    explicit LicencesModel(QObject* parent = nullptr);

    QVariantList rows() const;
    QVariantMap gplRow() const;
    QString introBody() const;
    bool hasEngine() const;
    QString engineSource() const;
    QString textFolder() const { return folder_; }
    void setTextFolder(const QString& folder) { folder_ = folder; }

    // {name, repository, blocks, failed} of the row with this id (the list's or the GPL's).
    Q_INVOKABLE QVariantMap detail(const QString& id) const;

    // The screens' texts that only the QML asks for, by key, with their English defaults.
    static QStringList texts();

private:
    QString folder_;
};

} // namespace halvo
