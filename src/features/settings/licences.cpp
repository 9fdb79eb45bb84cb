/*
 * Reads the bundled licence catalogue and prepares its rows and texts for display. catalogue()
 * parses the JSON once and keeps the rows, all() returns a sorted copy, and gpl() builds its row
 * from a separate entry in the same JSON. For a chosen row, loadText joins the text files and
 * blocks splits the result into paragraphs. Malformed entries are skipped and unreadable files
 * give nullopt.
 */
#include "features/settings/licences.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>

namespace halvo::Licences {

namespace {

// A value that is not an object reads as an empty one and so yields nullopt. A missing hash does
// not reject the entry; it stays an empty string.
std::optional<LicenceText> parseText(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    const QString resource = o.value(QLatin1String("resource")).toString();
    if (resource.isEmpty())
        return std::nullopt;
    return LicenceText{resource, o.value(QLatin1String("sha256")).toString()};
}

std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll cannot report a failure itself, so the error state is what tells a broken read from
    // a complete one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens during the conversion to QString, so hasError() means something only after
    // this line. It catches malformed UTF-8 that QString::fromUtf8 would silently replace.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray shippedCatalogue()
{
    QFile file(QStringLiteral(":/halvo/licences/catalogue.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString resourceFolder()
{
    return QStringLiteral(":/halvo/licences/Licences");
}

std::vector<Licence> parseCatalogue(const QByteArray& json)
{
    std::vector<Licence> rows;
    // Invalid JSON or a missing key turns into an empty array at some step, so the result is then
    // an empty list.
    const QJsonArray components = QJsonDocument::fromJson(json).object().value(QLatin1String("components")).toArray();
    for (const QJsonValue& value : components) {
        const QJsonObject o = value.toObject();
        Licence row;
        row.id = o.value(QLatin1String("id")).toString();
        row.name = o.value(QLatin1String("name")).toString();
        row.licenceName = o.value(QLatin1String("licence")).toString();
        // Keeps a missing repository as nullopt, apart from one that is present but empty.
        if (o.contains(QLatin1String("repository")))
            row.repository = o.value(QLatin1String("repository")).toString();
        for (const QJsonValue& text : o.value(QLatin1String("texts")).toArray()) {
            if (auto parsed = parseText(text))
                row.texts.push_back(*parsed);
        }
        // A row without an id, name or text cannot be shown or opened.
        if (row.id.isEmpty() || row.name.isEmpty() || row.texts.empty())
            continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::vector<Licence>& catalogue()
{
    static const std::vector<Licence> rows = parseCatalogue(shippedCatalogue());
    return rows;
}

std::vector<Licence> ordered(std::vector<Licence> rows)
{
    const QString engine = QLatin1String(engineId);
    // The engine comes first, then names regardless of case; the stable sort keeps catalogue order
    // for equal names.
    std::stable_sort(rows.begin(), rows.end(), [&engine](const Licence& a, const Licence& b) {
        const bool aEngine = a.id == engine;
        const bool bEngine = b.id == engine;
        if (aEngine != bEngine)
            return aEngine;
        return a.name.toLower() < b.name.toLower();
    });
    return rows;
}

std::vector<Licence> all()
{
    return ordered(catalogue());
}

// Built on the first call and then kept, subtitle included, so translations must be installed
// before that call.
const Licence& gpl()
{
    static const Licence row = [] {
        //% "The full license text"
        const QString subtitle = qtTrId("licences.gpl.subtitle");
        const auto text = parseText(QJsonDocument::fromJson(shippedCatalogue()).object().value(QLatin1String("gpl")));
        return Licence{QStringLiteral("gpl-3.0"),
                       QStringLiteral("GNU General Public License, version 3"),
                       std::nullopt,
                       subtitle,
                       {LicenceText{QStringLiteral("gpl-3.0"), text ? text->sha256 : QString()}}};
    }();
    return row;
}

std::optional<QUrl> engineSourceURL()
{
    static const std::optional<QUrl> url = []() -> std::optional<QUrl> {
        const QUrl parsed(QStringLiteral(HALVO_ENGINE_SOURCE_URL));
        if (parsed.isValid() && parsed.scheme() == QLatin1String("https"))
            return parsed;
        return std::nullopt;
    }();
    return url;
}

QString engineIdentifier()
{
    return QStringLiteral(HALVO_ENGINE_IDENTIFIER);
}

// One unreadable file fails the whole licence, so a partial text is never returned. Files holding
// "a\n" and "b\n" give "a\n\nb".
std::optional<QString> loadText(const Licence& licence, const QString& folder)
{
    QStringList kept;
    for (const LicenceText& text : licence.texts) {
        auto body = readUtf8(folder + QLatin1Char('/') + text.resource + QStringLiteral(".txt"));
        if (!body)
            return std::nullopt;
        // Files end with a line feed; the join supplies the paragraph break itself.
        if (body->endsWith(QLatin1Char('\n')))
            body->chop(1);
        kept.push_back(*body);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QStringLiteral("\n\n"));
}

// If loading fails, the list holds one empty string, since splitting an empty string still yields
// one part.
QStringList blocks(const Licence& licence, const QString& folder)
{
    return loadText(licence, folder).value_or(QString()).split(QStringLiteral("\n\n"));
}

// For a count of 3, indexes 0, 1 and 2 give first, middle and last; a count below 2 gives only,
// whatever the index.
CardPosition cardPosition(int index, int count)
{
    if (count < 2)
        return CardPosition::only;
    if (index == 0)
        return CardPosition::first;
    return index == count - 1 ? CardPosition::last : CardPosition::middle;
}

} // namespace halvo::Licences
