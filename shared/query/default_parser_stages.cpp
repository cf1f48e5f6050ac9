#include "shared/query/date_stage.h"
#include "shared/query/parser_stage.h"

namespace zentu::query {

std::vector<ParserStage> defaultParserStages() {
  return {
      runStage1Date,
  };
}

}  // namespace zentu::query
