// SPDX-License-Identifier: GPL-3.0-or-later
// Plain-language searches through zentu_mcp, the program's assistant server, as an assistant
// sends them: the server started on a library, then each search written to its input and its
// answer read back, timed from the request's write to the answer's read.
#pragma once

#include <string>
#include <vector>

namespace zentu::bench {

struct McpSearches {
  double startupMs = -1;      // start to the answer of "initialize"
  double firstSearchMs = -1;  // loads the search index and starts the text model
  std::vector<double> searchMs;  // the searches after the first
  int failures = 0;
  std::string firstFailure;
  double peakMiB = -1;  // the server's largest resident set
};

// Runs `queries` `rounds` times after one first search, through `program` started with
// `environment` (whose XDG_DATA_HOME holds the library).
McpSearches searchThroughMcp(const std::string& program, const std::vector<std::string>& environment,
                             const std::vector<std::string>& queries, int rounds);

}  // namespace zentu::bench
