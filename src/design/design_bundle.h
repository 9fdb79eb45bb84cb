#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace halvo {

// The design system's resources: the colour catalogue, the display fonts, the text faces, the
// symbol font and their licences, in a folder named "HalvoKit_HalvoDesignSystem.bundle". The build
// embeds it in the program's resources; an installation may also carry it on disk.
namespace DesignBundle {

inline constexpr auto name = "HalvoKit_HalvoDesignSystem.bundle";

// Folders that may hold the bundle, in the order they are tried: the embedded resources, the
// installation's shared data folder, the program's own folder.
QStringList candidateDirectories();

// The first candidate that holds the bundle, as the bundle's own path.
std::optional<QString> locate(const QStringList& candidates);

// The bundle among `candidates`; stops the process when there is none (a broken installation).
QString require(const QStringList& candidates);

// The located bundle, found once per process; stops the process when there is none.
const QString& path();

// The path of one resource inside the bundle.
QString resource(const QString& fileName);

} // namespace DesignBundle

} // namespace halvo
