#include "features/settings/licences_model.h"

#include "features/settings/licences.h"

#include <algorithm>

namespace halvo {

namespace {

QString positionName(CardPosition position)
{
    switch (position) {
    case CardPosition::first: return QStringLiteral("first");
    case CardPosition::middle: return QStringLiteral("middle");
    case CardPosition::last: return QStringLiteral("last");
    case CardPosition::only: break;
    }
    return QStringLiteral("only");
}

QVariantMap rowMap(const Licence& licence, CardPosition position)
{
    return {{QStringLiteral("id"), licence.id},
            {QStringLiteral("name"), licence.name},
            {QStringLiteral("licenceName"), licence.licenceName},
            {QStringLiteral("position"), positionName(position)}};
}

} // namespace

LicencesModel::LicencesModel(QObject* parent) : QObject(parent), folder_(Licences::resourceFolder())
{
}

QVariantList LicencesModel::rows() const
{
    const auto all = Licences::all();
    QVariantList out;
    const int count = int(all.size());
    for (int i = 0; i < count; ++i)
        out.push_back(rowMap(all[size_t(i)], Licences::cardPosition(i, count)));
    return out;
}

QVariantMap LicencesModel::gplRow() const
{
    return rowMap(Licences::gpl(), CardPosition::only);
}

QString LicencesModel::introBody() const
{
    if (hasEngine())
        //% "Halvo's VPN tunnel is built on %1 and the components below. Their notices and license texts are included here and work offline."
        return qtTrId("licences.intro.body").arg(Licences::engineIdentifier());
    // Without a shipped engine the sentence names only what ships.
    //% "Halvo is built on the components below. Their notices and license texts are included here and work offline."
    return qtTrId("licences.intro.body_no_engine");
}

bool LicencesModel::hasEngine() const
{
    return !Licences::engineIdentifier().isEmpty();
}

QString LicencesModel::engineSource() const
{
    const auto url = Licences::engineSourceURL();
    return url ? url->toString() : QString();
}

QStringList LicencesModel::texts()
{
    return {
        //% "Licenses"
        qtTrId("legal.licences"),
        //% "Built with open-source software"
        qtTrId("licences.intro.title"),
        //% "Our build of the engine is reduced: the protocols this app never uses are removed rather than merely disabled. Those changes are published in full at the address below, alongside the exact upstream version they are made against."
        qtTrId("licences.intro.modified_notice"),
        //% "Source code repository"
        qtTrId("licences.source.a11y_label"),
        //% "Not yet published."
        qtTrId("licences.source.not_published"),
        //% "This license text could not be loaded."
        qtTrId("licences.detail.load_failed"),
    };
}

QVariantMap LicencesModel::detail(const QString& id) const
{
    std::optional<Licence> found;
    if (id == Licences::gpl().id) {
        found = Licences::gpl();
    } else {
        for (const Licence& licence : Licences::catalogue()) {
            if (licence.id == id)
                found = licence;
        }
    }
    if (!found)
        return {{QStringLiteral("name"), QString()},
                {QStringLiteral("repository"), QString()},
                {QStringLiteral("blocks"), QStringList()},
                {QStringLiteral("failed"), true}};
    const QStringList blocks = Licences::blocks(*found, folder_);
    const bool failed = std::all_of(blocks.begin(), blocks.end(), [](const QString& b) { return b.isEmpty(); });
    return {{QStringLiteral("name"), found->name},
            {QStringLiteral("repository"), found->repository.value_or(QString())},
            {QStringLiteral("blocks"), failed ? QStringList() : blocks},
            {QStringLiteral("failed"), failed}};
}

} // namespace halvo
