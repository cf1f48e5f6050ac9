// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/query/camera_stages.h"
#include "shared/query/date_stage.h"
#include "shared/query/device_kind_stage.h"
#include "shared/query/feeling_stages.h"
#include "shared/query/parser_stage.h"
#include "shared/query/people_stage.h"
#include "shared/query/place_stages.h"
#include "shared/query/presence_stage.h"
#include "shared/query/sort_stage.h"
#include "shared/query/trip_stages.h"

namespace zentu::query {

// The fixed order: each stage sees only the words earlier stages left. The camera stage comes
// before the people stage: a model's words ("5D Mark IV", "iPhone 13 Pro Max") are read as the
// model before a word of them can be read as a person's first name ("Mark", "Max"). The presence
// stage comes before it, so that the camera of "camera info" is its details; the kind-of-device
// stage after it, so that the phone of "Samsung phone" is the noun for the camera named.
std::vector<ParserStage> defaultParserStages() {
  return {
      runStageTripByShownName, runStage1Date,      runStageTripByWord,   runStage2Location,
      runStagePresence,        runStage3Camera,    runStageDeviceKind,   runStage2bPeople,
      runStage2cTrip,          runStageTripByOrder, runStage2dEntityClusters, runStage4Quality,
      runStage5FileType,       runStage6AspectRatio, runStage6p5Emotion, runStage6p6SpeechIntent,
      runStageColor,           runStageSort,
  };
}

}  // namespace zentu::query
