// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Counts kept per part of the library (0 public, 1 private) in the table media_part_counts, so
// that the library context reads a few hundred small rows instead of passing over every item:
// the items ('all', ''), those with a position ('gps', ''), and per value the items of each
// camera make, camera model, lens, file extension, capture time and media type ('make', 'model',
// 'lens', 'extension', 'date', 'type'), the place links of each location ('place'), the items of
// each country code ('country'), the faces of each face cluster ('face'), the items of each face
// cluster ('person', once however many of its faces an item holds), the items of each entity
// cluster ('entity') and of each trip ('trip'). Values are kept exactly as the items' columns hold
// them.
//
// Triggers keep the counts in the transaction of whatever connection writes the rows (the scan
// writes on a worker's connection), so a reader on any connection sees counts that match the
// rows it sees. A change of a private folder (added, removed, moved, made public or private)
// moves the items inside it between the parts, and their counts with them.

#include "app/models/library_part.h"
#include "app/models/sql_row.h"

#include <functional>
#include <vector>

namespace zentu {

class Connection;

// Creates the table and its triggers and counts the rows already there (one migration step).
void installPartCounts(Connection& db);
// Replaces the triggers (and the index their statements use) with this build's, keeping the
// counts: for a library whose triggers an earlier build made.
void reinstallPartCountTriggers(Connection& db);
// Runs `write`, a change of many items' capture times (and of nothing else the counts hold), with
// the triggers off, then counts the capture times anew: counting once costs far less than the
// triggers' work for each of a million rows.
void rewriteCaptureTimesCountingOnce(Connection& db, const std::function<void()>& write);

// Replaces the triggers with this build's and counts the entity cluster links already there (one
// migration step).
void installEntityLinkCounts(Connection& db);
// Replaces the triggers with this build's and counts the items of each person, country and trip
// already there (one migration step).
void installPeopleCountryAndTripCounts(Connection& db);
// Runs `write`, a replacement of the trips and their links (and of nothing else the counts hold),
// with the triggers off, then counts the links anew in one pass: trip detection deletes and
// inserts every link, and a trigger's work for each costs far more at a million items.
void rewriteTripsCountingOnce(Connection& db, const std::function<void()>& write);

// Runs `write`, a replacement of the entity clusters and their links (and of nothing else the
// counts hold), with the triggers off, then counts the links anew in one pass: a trigger's work
// for each of a million links, deleted and inserted again, costs far more.
void rewriteEntityLinksCountingOnce(Connection& db, const std::function<void()>& write);

// The parts whose kept counts make up `part`'s, as the two parameters of "part IN (?, ?)": the
// whole library is both parts.
std::vector<SqlValue> keptParts(LibraryPart part);

}  // namespace zentu
