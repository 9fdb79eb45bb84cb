/*
 * Holds the state, the actions and the reducer's entry point for announcements. The state and the
 * actions are plain values with defaulted equality, and reduce is handed its dependencies, so a
 * step can be run and its result compared without a view. Fetched is the action that fetch sends
 * back; the others ask for something to be done.
 */
#pragma once

#include "announcement_cadence.h"
#include "announcement_content.h"
#include "models/announcement.h"
#include "store/dependencies.h"
#include "store/dump.h"
#include "store/effect.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

namespace halvo {

// The announcements the user sees: fetched on each visit, counted once per revision and visit,
// dismissed for good or until they resurface, one of them perhaps blocking the panel.
struct AnnouncementsFeature {
    static constexpr const char* fetchID = "announcements.fetch";

    struct State {
        std::vector<AnnouncementContent> items;
        // When set, it names an entry of items: reduceSnapshot picks it from there, endVisit
        // resets it when that entry goes, and dismiss refuses announcements flagged as blocking.
        std::optional<QString> blockingID;
        // The revisions whose impression was recorded since the last VisitEnded. An updated
        // announcement is a new revision and counts again.
        AnnouncementRevisions countedThisVisit;

        friend bool operator==(const State&, const State&) = default;
        friend void dumpValue(Dumper& d, const State& s);
    };

    struct Fetched {
        std::variant<AnnouncementsSnapshot, AnnouncementsError> result;
        friend bool operator==(const Fetched&, const Fetched&) = default;
    };
    struct DismissTapped {
        QString id;
        friend bool operator==(const DismissTapped&, const DismissTapped&) = default;
    };
    struct CtaTapped {
        // reduce runs the link policy on it before it is opened.
        QUrl url;
        friend bool operator==(const CtaTapped&, const CtaTapped&) = default;
    };
    struct Refresh {
        friend bool operator==(const Refresh&, const Refresh&) = default;
    };
    struct VisitEnded {
        friend bool operator==(const VisitEnded&, const VisitEnded&) = default;
    };
    using Action = std::variant<Fetched, DismissTapped, CtaTapped, Refresh, VisitEnded>;

    static Effect<Action> reduce(State& state, const Action& action, const Dependencies& deps);
};

void dumpValue(Dumper& d, const AnnouncementContent& content);
void dumpValue(Dumper& d, const AnnouncementRevision& revision);
void dumpValue(Dumper& d, const AnnouncementsSnapshot& snapshot);
void dumpValue(Dumper& d, const AnnouncementsError& error);
void dumpValue(Dumper& d, const AnnouncementsFeature::Fetched& fetched);
void dumpValue(Dumper& d, const AnnouncementsFeature::DismissTapped& action);
void dumpValue(Dumper& d, const AnnouncementsFeature::CtaTapped& action);

} // namespace halvo
