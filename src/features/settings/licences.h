// The open-source components the program ships with: their records, the order the licences
// screen lists them in, and the loading of their texts from the gathered resources.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace halvo {

struct LicenceText {
    QString resource;
    QString sha256;
    bool operator==(const LicenceText&) const = default;
};

struct Licence {
    QString id;
    QString name;
    std::optional<QString> repository;
    QString licenceName;
    std::vector<LicenceText> texts;
    bool operator==(const Licence&) const = default;
};

enum class CardPosition { first, middle, last, only };

namespace Licences {

// The row of a shipped tunnel engine, which always leads the list.
inline constexpr auto engineId = "sing-box";

// The folder the gathered texts live in: "<resource>.txt" each.
QString resourceFolder();

// The gathered catalogue's rows; empty when the document is not one.
std::vector<Licence> parseCatalogue(const QByteArray& json);
// The rows of the shipped catalogue, read once.
const std::vector<Licence>& catalogue();
// The engine's row first, then the others by name, ignoring case.
std::vector<Licence> ordered(std::vector<Licence> rows);
std::vector<Licence> all();
const Licence& gpl();

std::optional<QUrl> engineSourceURL();
// "sing-box v1.14.4 (modified)" when an engine ships; empty otherwise.
QString engineIdentifier();

// The texts joined by a blank line; absent when any is missing, unreadable or not UTF-8.
std::optional<QString> loadText(const Licence& licence, const QString& folder = resourceFolder());
// The paragraphs of the text, empty ones included; one empty block when it did not load.
QStringList blocks(const Licence& licence, const QString& folder = resourceFolder());

CardPosition cardPosition(int index, int count);

} // namespace Licences
} // namespace halvo
